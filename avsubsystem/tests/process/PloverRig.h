// plover as a process with a scripted controller: a temporary root whose "dev/ttyUL2" and
// "soc/dev/ttyAMA2" socat joins, the controller's end of the link (the controller's build of
// the link library) on the first, and plover in "<root>/soc" with its files: the version
// file, the property file of the A/V library, a process entry for Samba, and a log
// configuration writing "<root>/soc/var/log/plover.log". Usable from a forked child (no
// gtest assertions inside).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/CUartAdapter.h"
#include "link/iCommOpHandler.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/SpawnInRoot.h"

namespace PloverTest {

using Clock = std::chrono::steady_clock;

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return "";
}

// Polls every 20 ms until the predicate holds (true) or ms passed.
template <typename Predicate>
bool Within(int ms, Predicate predicate) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!predicate()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One operation from plover, with its arrival.
struct Received {
  Clock::time_point at;
  unsigned opId;
  int type;
  std::vector<unsigned char> index;
  std::vector<unsigned char> data;
  std::string Text() const { return std::string(data.begin(), data.end()); }
  unsigned long long Number() const {
    unsigned long long v = 0;
    for (unsigned char b : data) v = (v << 8) | b;
    return v;
  }
};

class Recorder : public iCommOpHandler {
 public:
  void HandleCommOp(XP::CSharedPtr<SsOp> op) override {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Ops.push_back({Clock::now(), op->GetOpId(), static_cast<int>(op->GetOpType()), op->GetIndexList(),
                     op->GetRawData()});
  }
  std::vector<Received> Ops() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Ops;
  }

 private:
  std::mutex m_Lock;
  std::vector<Received> m_Ops;
};

struct SocFiles {
  std::string version = "version=2.3.4\nbuild=plover-test\n";  // empty: no version file
  std::string bootCompleted = "1";
  bool samba = true;
};

class PloverRig {
 public:
  PloverRig() = default;
  PloverRig(const PloverRig&) = delete;
  PloverRig& operator=(const PloverRig&) = delete;
  ~PloverRig() {
    if (m_Plover > 0) SysEnv::Testing::StopSpawned(m_Plover, 10000);
    m_Uart.reset();
    if (m_Socat > 0) {
      kill(m_Socat, SIGTERM);
      waitpid(m_Socat, nullptr, 0);
    }
    SysEnv::SetRoot("");
    std::error_code ignored;
    if (!m_Root.empty() && !m_Keep) std::filesystem::remove_all(m_Root, ignored);
  }

  // Lays out the root, joins the line and starts plover; false with a reason.
  bool Start(const SocFiles& files, const std::string& plover, std::string& why) {
    const std::string socat = FindProgram("socat");
    if (socat.empty()) {
      why = "socat is not installed";
      return false;
    }
    char dir[] = "/tmp/ploverXXXXXX";
    if (mkdtemp(dir) == nullptr) {
      why = "no temporary directory";
      return false;
    }
    m_Root = dir;
    SysEnv::SetRoot(m_Root);
    for (const char* d : {"/dev", "/soc/dev", "/soc/data/var/run", "/soc/system/vendor/etc", "/soc/var/log",
                          "/soc/proc/1", "/soc/proc/42"})
      std::filesystem::create_directories(m_Root + d);
    if (!files.version.empty()) std::ofstream(Soc("/system/vendor/etc/version")) << files.version;
    SetBootCompleted(files.bootCompleted);
    std::ofstream(Soc("/proc/1/comm")) << "init\n";
    if (files.samba) std::ofstream(Soc("/proc/42/comm")) << "smbd\n";
    std::ofstream(Soc("/system/vendor/etc/plover-log4cpp.init"))
        << "appender root basic file " << LogFile() << "\npriority root DEBUG\n";

    m_Socat = fork();
    if (m_Socat == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int fd = open((m_Root + "/socat.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(socat.c_str(), "socat", "-d", "-d", ("pty,raw,echo=0,link=" + m_Root + "/dev/ttyUL2").c_str(),
            ("pty,raw,echo=0,link=" + Soc("/dev/ttyAMA2")).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    struct stat st;
    if (!SysEnv::Testing::WaitUntil([&] {
          return lstat((m_Root + "/dev/ttyUL2").c_str(), &st) == 0 && lstat(Soc("/dev/ttyAMA2").c_str(), &st) == 0;
        })) {
      why = "socat did not make the line: " + Slurp(m_Root + "/socat.log");
      return false;
    }
    m_Uart.reset(new CUartAdapter("/dev/ttyUL2"));
    m_Uart->RegisterOpHandler(&m_Recorder);
    if (!m_Uart->StartReceiveOps()) {
      why = "the controller's end of the line does not open";
      return false;
    }
    m_Started = Clock::now();
    m_Plover = SysEnv::Testing::SpawnInRoot({plover}, m_Root + "/soc", Output(), Output() + ".err");
    if (m_Plover <= 0) {
      why = "plover does not start";
      return false;
    }
    return true;
  }

  void SetBootCompleted(const std::string& value) {
    std::ofstream(Soc("/data/decbridge.properties.new")) << "sys.boot_completed=" << value << "\n";
    std::filesystem::rename(Soc("/data/decbridge.properties.new"), Soc("/data/decbridge.properties"));
  }

  bool Send(unsigned opId, const std::vector<unsigned char>& data, const std::vector<unsigned char>& index = {0}) {
    SsOp op(Set, opId);
    op.SetDataU8(data.data(), static_cast<unsigned>(data.size()));
    op.SetIndexList(index);
    return m_Uart->SendOperation(op);
  }
  bool SendText(unsigned opId, const std::string& text) { return Send(opId, std::vector<unsigned char>(text.begin(), text.end())); }
  bool SendU16(unsigned opId, unsigned value) {
    return Send(opId, {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)});
  }
  bool EndTransaction() {
    SsOp op(TransactionEnd, 0);
    return m_Uart->SendOperation(op);
  }

  std::vector<Received> Ops() { return m_Recorder.Ops(); }
  // Operations of one op id, in order.
  std::vector<Received> Ops(unsigned opId) {
    std::vector<Received> out;
    for (const Received& r : Ops())
      if (r.opId == opId) out.push_back(r);
    return out;
  }
  // The last value of an op id, if any arrived.
  bool Last(unsigned opId, Received& out) {
    const std::vector<Received> ops = Ops(opId);
    if (ops.empty()) return false;
    out = ops.back();
    return true;
  }

  // SIGTERM; the exit status, -1 when it did not end within ms or ended on a signal.
  int Stop(int ms = 20000) {
    const int status = SysEnv::Testing::StopSpawned(m_Plover, ms);
    m_Plover = -1;
    return status;
  }

  std::string Soc(const std::string& path) const { return m_Root + "/soc" + path; }
  std::string LogFile() const { return m_Root + "/soc/var/log/plover.log"; }
  std::string Log() const { return Slurp(LogFile()); }
  std::string Output() const { return m_Root + "/plover.out"; }
  // Standard output and error of plover.
  std::string Printed() const { return Slurp(Output()) + Slurp(Output() + ".err"); }
  Clock::time_point Started() const { return m_Started; }
  const std::string& Root() const { return m_Root; }
  void Keep() { m_Keep = true; }

 private:
  std::string m_Root;
  pid_t m_Socat = -1;
  pid_t m_Plover = -1;
  Recorder m_Recorder;
  std::unique_ptr<CUartAdapter> m_Uart;
  Clock::time_point m_Started;
  bool m_Keep = false;
};

// Lines of the log holding text, with the time each was first seen by a watcher polling it.
class LogWatch {
 public:
  LogWatch(const PloverRig& rig, const std::string& text) : m_Rig(rig), m_Text(text) {}
  // Looks at the log once; new lines get the current time.
  size_t Update() {
    size_t count = 0;
    const std::string log = m_Rig.Log();
    for (size_t at = log.find(m_Text); at != std::string::npos; at = log.find(m_Text, at + 1)) ++count;
    while (m_Seen.size() < count) m_Seen.push_back(Clock::now());
    return count;
  }
  // Polls until count lines were seen or ms passed.
  bool WaitFor(size_t count, int ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Update() < count) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  const std::vector<Clock::time_point>& Seen() const { return m_Seen; }

 private:
  const PloverRig& m_Rig;
  std::string m_Text;
  std::vector<Clock::time_point> m_Seen;
};

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline bool HasSanitizerReport(const std::string& text) {
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    if (text.find(report) != std::string::npos) return true;
  return false;
}

}  // namespace PloverTest
