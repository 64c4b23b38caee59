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
#include "sysenv/testing/LoopbackPort.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "sysenv/testing/TempRoot.h"

namespace ServerTest {

using SysEnv::Testing::Slurp;

inline bool WaitUntil(const std::function<bool()>& ready, int ms = 20000) {
  return SysEnv::Testing::WaitUntil(ready, ms);
}

// A TCP port of loopback that nothing listens on now (for the run's web server: several
// runs share the host).
inline std::string FreeTcpPort() { return std::to_string(SysEnv::Testing::FreeLoopbackPort()); }

// Starts args[0] with KESTREL_ROOT=root (plus extra, and without the caller's
// KESTREL_SIMULATED), both its output streams to outFile when given.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& root,
                   const std::vector<std::string>& extra = {}, const std::string& outFile = "") {
  std::vector<std::string> env{"KESTREL_SIMULATED"};
  env.insert(env.end(), extra.begin(), extra.end());
  return SysEnv::Testing::SpawnInRoot(args, root, outFile, outFile, env);
}

// Waits up to ms for the process to end; its exit status, or -1 (killed after the wait,
// or ended by a signal).
inline int WaitExit(pid_t pid, int ms) { return SysEnv::Testing::WaitSpawned(pid, ms); }

inline int Stop(pid_t pid, int ms = 30000) { return SysEnv::Testing::StopSpawned(pid, ms); }

class SimRoot {
 public:
  // unit files, layout; eth1:1 up as after boot when virtualUp.
  SimRoot(SimUnit::Unit_e unit, bool virtualUp) : m_tmp("ks"), m_root(m_tmp.Path()) {
    if (!m_tmp.Ok()) return;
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

  SysEnv::Testing::TempRoot m_tmp;  // the path root while the unit lives
  std::string m_root;
  bool m_ok = false;
  int m_master = -1, m_slave = -1;
  pid_t m_model = -1, m_mux = -1;
};

}  // namespace ServerTest
