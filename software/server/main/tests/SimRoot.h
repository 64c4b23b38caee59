// A simulated unit in a short temporary root for the server's tests: the unit's files, the
// board's device nodes, the spare serial port's pty at "<root>/dev/ttyUL0", and the panel
// model with serialmux on its pty, each a process of its own, stopped at the end.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simboard/Layout.h"
#include "simunit/SimUnit.h"
#include "sysenv/SysPath.h"

extern char** environ;

namespace ServerTest {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool WaitUntil(const std::function<bool()>& ready, int ms = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A TCP port of loopback that nothing listens on now (for the run's web server: several
// runs share the host).
inline std::string FreeTcpPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return std::to_string(port);
}

// Starts args[0] with KESTREL_ROOT=root (plus extra), its output to outFile when given.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& root,
                   const std::vector<std::string>& extra = {}, const std::string& outFile = "") {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KESTREL_ROOT=", 13) != 0 && std::strncmp(*e, "KESTREL_SIMULATED=", 18) != 0)
      env.push_back(*e);
  env.push_back("KESTREL_ROOT=" + root);
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!outFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits up to ms for the process to end; its exit status, or -1 (killed after the wait,
// or ended by a signal).
inline int WaitExit(pid_t pid, int ms) {
  int status = 0;
  if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int Stop(pid_t pid, int ms = 30000) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  return WaitExit(pid, ms);
}

class SimRoot {
 public:
  // unit files, layout; eth1:1 up as after boot when virtualUp.
  SimRoot(SimUnit::Unit_e unit, bool virtualUp) {
    char dir[] = "/tmp/ksXXXXXX";
    if (!mkdtemp(dir)) return;
    m_root = dir;
    SysEnv::SetRoot(m_root);
    SysEnv::SetSimulated(true);
    m_ok = SimUnit::Install(unit, m_root) && SimBoard::CreateLayout(SimBoard::LayoutOptions());
    std::error_code ec;
    if (virtualUp) std::filesystem::create_directories(m_root + "/sys/class/net/eth1:1", ec);
    std::filesystem::create_directories(m_root + "/var/run", ec);
    m_ok = m_ok && MakeSparePort();
  }
  ~SimRoot() {
    StopPanel();
    if (m_slave >= 0) close(m_slave);
    if (m_master >= 0) close(m_master);
    SysEnv::SetRoot("");
    if (!m_root.empty()) std::filesystem::remove_all(m_root);
  }
  SimRoot(const SimRoot&) = delete;
  SimRoot& operator=(const SimRoot&) = delete;

  bool Ok() const { return m_ok; }
  const std::string& Path() const { return m_root; }
  std::string File(const std::string& systemPath) const { return m_root + systemPath; }

  // The panel model, then serialmux on its pty, listening before anything connects.
  bool StartPanel() {
    struct stat st;
    m_model = Spawn({FPMODEL_BINARY}, m_root);
    if (m_model <= 0 || !WaitUntil([&] { return lstat(File("/dev/ttyPS1").c_str(), &st) == 0; })) return false;
    m_mux = Spawn({SERIALMUX_BINARY, "-f", "-d", "ttyPS1", "-b", "115200"}, m_root);
    return m_mux > 0 &&
           WaitUntil([&] { return stat(File("/var/run/serialmux.ttyPS1.socket").c_str(), &st) == 0; });
  }
  int StopPanel() {
    int status = 0;
    if (m_mux > 0) status |= Stop(m_mux);
    if (m_model > 0) status |= Stop(m_model);
    m_mux = m_model = -1;
    return status;
  }
  std::string PanelStatus() const { return Slurp(File("/var/run/fpmodel.status")); }

 private:
  bool MakeSparePort() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return false;
    const std::string slave = ptsname(m_master);
    m_slave = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return m_slave >= 0 && symlink(slave.c_str(), File("/dev/ttyUL0").c_str()) == 0;
  }

  std::string m_root;
  bool m_ok = false;
  int m_master = -1, m_slave = -1;
  pid_t m_model = -1, m_mux = -1;
};

}  // namespace ServerTest
