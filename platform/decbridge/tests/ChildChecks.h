// For test bodies that run in a forked child (a network namespace of the test's own), where
// gtest's assertions do not reach the parent: checks that print and count their failures,
// the child's result being the count; and ffmpeg sending a test stream to a group.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "TestStreams.h"

extern char** environ;

namespace ChildChecks {

inline int& Failures() {
  static int failures = 0;
  return failures;
}

// ffmpeg sends a test stream to group:port on loopback as it is (PIDs and tables kept);
// rate "-re" paces it at its own rate, a number at that many times it. Its exit status.
inline int SendWithFfmpeg(const std::string& name, const std::string& group, unsigned port, const std::string& rate) {
  std::string url = "udp://" + group + ":" + std::to_string(port) + "?pkt_size=1316&localaddr=127.0.0.1";
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"};
  if (rate == "-re") {
    args.push_back("-re");
  } else {
    args.push_back("-readrate");
    args.push_back(rate);
  }
  for (const std::string& a : {std::string("-i"), TestStreams::Path(name), std::string("-map"), std::string("0"),
                               std::string("-c"), std::string("copy"), std::string("-f"), std::string("mpegts"), url})
    args.push_back(a);
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ChildChecks

#define CHECK(cond)                                                                 \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++ChildChecks::Failures();                                                    \
    }                                                                               \
  } while (0)
#define CHECK_EQ(a, b)                                                                                           \
  do {                                                                                                           \
    long long x_ = static_cast<long long>(a), y_ = static_cast<long long>(b);                                    \
    if (x_ != y_) {                                                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s == %s (%lld, %lld)\n", __FILE__, __LINE__, #a, #b, x_, y_); \
      ++ChildChecks::Failures();                                                                                 \
    }                                                                                                            \
  } while (0)
