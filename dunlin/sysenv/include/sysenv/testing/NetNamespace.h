// Test support: a network namespace of the test's own, so traffic on fixed groups and ports
// (227.11.22.33:1234, the simulated adapters) never meets the host's or another test's.
// As root a plain network namespace is made; otherwise a user namespace maps us to root in
// it first. Never a named `ip netns` (that mounts on the host). Header-only; for tests.
//
//   EnterFreshNetNamespace: moves the calling process. A user namespace needs a process that
//     has started no thread yet, so call it first thing (a test main, or a forked child).
//   RunInFreshNetNamespace: runs a body in a forked child that enters a fresh namespace;
//     gives the body's result, or kNetNamespaceRefused when no namespace could be made.
//
// Usage in a test:
//   int rc = SysEnv::Testing::RunInFreshNetNamespace([&] { ...; return failures; });
//   if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace";
//   EXPECT_EQ(rc, 0);
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace SysEnv {
namespace Testing {

constexpr int kNetNamespaceRefused = 77;

namespace Detail {
inline bool WriteFile(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}
}  // namespace Detail

// Brings an interface of the current namespace up (loopback after entering).
inline bool BringInterfaceUp(const char* name, std::string* why = nullptr) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    if (why) *why = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  }
  if (!ok && why) *why = std::string(name) + " up: " + std::strerror(errno);
  ::close(s);
  return ok;
}

// Moves the calling process into a fresh network namespace with loopback up.
inline bool EnterFreshNetNamespace(std::string* why = nullptr) {
  if (::unshare(CLONE_NEWNET) != 0) {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      if (why) *why = std::string("unshare: ") + std::strerror(errno);
      return false;
    }
    Detail::WriteFile("/proc/self/setgroups", "deny");
    if (!Detail::WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !Detail::WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      if (why) *why = "user namespace maps refused";
      return false;
    }
  }
  return BringInterfaceUp("lo", why);
}

inline int RunInFreshNetNamespace(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return kNetNamespaceRefused;
  if (pid == 0) {
    std::string why;
    if (!EnterFreshNetNamespace(&why)) {
      std::fprintf(stderr, "network namespace refused: %s\n", why.c_str());
      ::_exit(kNetNamespaceRefused);
    }
    int rc = body();
    std::fflush(nullptr);
    ::_exit(rc == kNetNamespaceRefused ? 1 : rc);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace Testing
}  // namespace SysEnv
