// Test support: a network namespace of the test's own, so traffic on fixed groups and ports
// (227.11.22.33:1234, the simulated adapters) never meets the host's or another test's.
// As root a plain network namespace is made; otherwise a user namespace maps us to root in
// it first. Never a named `ip netns` (that mounts on the host). Header-only; for tests.
//
//   EnterFreshNetNamespace: moves the calling process. A user namespace needs a process that
//     has started no thread yet, so call it first thing (a test main, or a forked child).
//   RunInFreshNetNamespace: runs a body in a forked child that enters a fresh namespace;
//     gives the body's result, or kNetNamespaceRefused when no namespace could be made.
//   PeerNamespace: from inside such a namespace, a second one held by a child process, with
//     a veth pair between the two, commands run in it (nsenter) and threads moved into it.
//
// Usage in a test:
//   int rc = SysEnv::Testing::RunInFreshNetNamespace([&] { ...; return failures; });
//   if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace";
//   EXPECT_EQ(rc, 0);
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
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
#include <thread>
#include <vector>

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

// Runs argv (PATH searched) and waits for it; its exit status, 127 when it could not start.
inline int RunCommand(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), ::environ) != 0) return 127;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A second network namespace, held by a child process for the object's lifetime; made from
// inside the test's own namespace (so in the same user namespace). Usage:
//   PeerNamespace peer;
//   if (!peer.IsReady() || !peer.AddVethPair("eth0", "peer0")) return kNetNamespaceRefused;
//   peer.Run({"ip", "addr", "add", "10.1.0.2/24", "dev", "peer0"});
//   peer.RunThread([&] { ...sockets made here live in the peer's namespace... });
class PeerNamespace {
 public:
  PeerNamespace() {
    int ready[2];
    if (::pipe2(m_Hold, O_CLOEXEC) != 0) return;
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    std::fflush(nullptr);
    m_Pid = ::fork();
    if (m_Pid == 0) {
      ::close(m_Hold[1]);  // the holder ends when the owner closes its end
      ::close(ready[0]);
      char ok = ::unshare(CLONE_NEWNET) == 0 && BringInterfaceUp("lo") ? 1 : 0;
      (void)!::write(ready[1], &ok, 1);
      char c;
      while (::read(m_Hold[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    if (m_Pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok) {
      m_NetNs = ::open(("/proc/" + std::to_string(m_Pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    }
    ::close(ready[0]);
  }
  ~PeerNamespace() {
    if (m_NetNs >= 0) ::close(m_NetNs);
    if (m_Hold[1] >= 0) ::close(m_Hold[1]);
    if (m_Pid > 0) {
      int status;
      while (::waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (m_Hold[0] >= 0) ::close(m_Hold[0]);
  }
  PeerNamespace(const PeerNamespace&) = delete;
  PeerNamespace& operator=(const PeerNamespace&) = delete;

  bool IsReady() const { return m_NetNs >= 0; }
  pid_t Pid() const { return m_Pid; }

  // A veth pair: local in the calling namespace, peer in this one; both brought up.
  bool AddVethPair(const std::string& local, const std::string& peer) {
    if (RunCommand({"ip", "link", "add", local, "type", "veth", "peer", "name", peer, "netns",
                    std::to_string(m_Pid)}) != 0)
      return false;
    return BringInterfaceUp(local.c_str()) && Run({"ip", "link", "set", peer, "up"}) == 0;
  }

  // Runs argv inside this namespace and waits for it.
  int Run(const std::vector<std::string>& argv) const {
    std::vector<std::string> full = {"nsenter", "-t", std::to_string(m_Pid), "-n"};
    full.insert(full.end(), argv.begin(), argv.end());
    return RunCommand(full);
  }
  // Starts argv inside this namespace without waiting; its pid or -1.
  pid_t Spawn(const std::vector<std::string>& argv) const {
    std::vector<std::string> full = {"nsenter", "-t", std::to_string(m_Pid), "-n"};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (const std::string& a : full) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), ::environ) == 0 ? pid : -1;
  }

  // Runs body on a thread moved into this namespace (sockets it makes belong here); waits.
  bool RunThread(const std::function<void()>& body) const {
    bool entered = false;
    std::thread t([&] {
      entered = ::setns(m_NetNs, CLONE_NEWNET) == 0;
      if (entered) body();
    });
    t.join();
    return entered;
  }

 private:
  pid_t m_Pid = -1;
  int m_Hold[2] = {-1, -1};
  int m_NetNs = -1;
};

}  // namespace Testing
}  // namespace SysEnv
