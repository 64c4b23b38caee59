// Test support: runs a program argv-style with an environment of the test's choice, feeds
// its standard input and collects its output and exit status; or starts it in the
// background. Header-only; for tests.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace UigateTest {

struct RunResult_t {
  int status = -1;  // exit status; -1 when killed or not started
  std::string out, err;
};

// The entries of the test's own environment a child needs (sanitizer options, PATH).
inline std::vector<std::string> InheritedEnv() {
  std::vector<std::string> env;
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

struct SpawnOptions_t {
  long maxFileSize = -1;  // RLIMIT_FSIZE of the child (-1: unchanged)
  int stdinFd = -1;       // given as the child's standard input (-1: a pipe)
  std::string outputFile;  // the child's standard output and error go there ("": pipes)
  std::string errorFile;   // only its standard error goes there ("": a pipe)
};

// Starts argv[0] with env; the pipes' test ends are returned (-1 where not made).
inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int& in, int& out,
                   int& err, const SpawnOptions_t& opts = SpawnOptions_t()) {
  int pin[2] = {-1, -1}, pout[2], perr[2];
  if ((opts.stdinFd < 0 && pipe2(pin, O_CLOEXEC) != 0) || pipe2(pout, O_CLOEXEC) != 0 || pipe2(perr, O_CLOEXEC) != 0)
    return -1;
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(opts.stdinFd >= 0 ? opts.stdinFd : pin[0], 0);
    dup2(pout[1], 1);
    dup2(perr[1], 2);
    if (!opts.outputFile.empty()) {
      int fd = open(opts.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (!opts.errorFile.empty()) dup2(open(opts.errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600), 2);
    if (opts.maxFileSize >= 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
      rlimit lim{static_cast<rlim_t>(opts.maxFileSize), static_cast<rlim_t>(opts.maxFileSize)};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  if (pin[0] >= 0) close(pin[0]);
  close(pout[1]);
  close(perr[1]);
  in = pin[1];
  out = pout[0];
  err = perr[0];
  return pid;
}

inline int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs to the end: input written (then closed), output and errors collected.
inline RunResult_t Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& input = std::string(), const SpawnOptions_t& opts = SpawnOptions_t()) {
  RunResult_t r;
  int in, out, err;
  pid_t pid = Spawn(argv, env, in, out, err, opts);
  if (pid < 0) return r;
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  if (in >= 0 && input.empty()) {
    close(in);
    in = -1;
  }
  while (out >= 0 || err >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out >= 0) fds[n++] = {out, POLLIN, 0};
    if (err >= 0) fds[n++] = {err, POLLIN, 0};
    if (in >= 0) fds[n++] = {in, POLLOUT, 0};
    if (poll(fds, n, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in) {
        ssize_t w = write(in, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == input.size()) {
          close(in);
          in = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = read(fds[i].fd, buf, sizeof(buf));
      std::string& dest = fds[i].fd == out ? r.out : r.err;
      if (got > 0) {
        dest.append(buf, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        (fds[i].fd == out ? out : err) = -1;
      }
    }
  }
  if (in >= 0) close(in);
  r.status = WaitExit(pid);
  return r;
}

}  // namespace UigateTest
