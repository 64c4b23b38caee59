// HisiReceiveUpgradeFile: the SoC's end of the package transfer. A TCP server (port 8888)
// that writes what one connection from the controller delivers into "/cache/update.zip",
// which the A/V library installs when the controller asks for it. The stream is the
// package's bytes ended by the sender's close; a package counts only when its stream ended
// in order, so it is written under a temporary name and renamed into place, flushed, at
// the end: a cut or reset transfer leaves the previous file as it was. A transfer that fails,
// also one whose file cannot be made, ends only that connection: the receiver keeps listening.
//
// Settings (key=value file "/system/vendor/etc/hisiupgrade.conf"): controllerAddress, the
// one peer accepted (default 192.168.37.95); listenAddress (default all local addresses)
// and port (default 8888), which move only on the simulated board and in tests.
//
// Threads: the receiver's own "ReceiveFile" alone touches the sockets and the files; it
// waits in bounded polls and reads the stop flag between them, so the destructor returns
// within a poll's time whatever the thread was waiting for.
#pragma once

#include <atomic>
#include <string>

#include "CThread.h"

namespace log4cpp {
class Category;
}

class HisiReceiveUpgradeFile {
 public:
  struct Settings_t {
    static constexpr const char* kFile = "/system/vendor/etc/hisiupgrade.conf";
    std::string controllerAddress = "192.168.37.95";
    std::string listenAddress = "0.0.0.0";
    unsigned short port = 8888;                    // 0: any free port (tests)
    std::string target = "/cache/update.zip";      // a system path, resolved under the root
    unsigned idleMs = 30000;                       // a connection silent this long is dropped
    unsigned pollMs = 200;                         // the longest wait between two stop checks

    // The file's values over the defaults; a value that does not parse keeps its default
    // and logs an error line.
    static Settings_t Load(log4cpp::Category& log);
  };

  static constexpr int kBacklog = 128;
  static constexpr size_t kReadChunk = 1536;
  static constexpr size_t kWriteBatch = 64 * 1024;

  HisiReceiveUpgradeFile();
  explicit HisiReceiveUpgradeFile(const Settings_t& settings);
  ~HisiReceiveUpgradeFile();
  HisiReceiveUpgradeFile(const HisiReceiveUpgradeFile&) = delete;
  HisiReceiveUpgradeFile& operator=(const HisiReceiveUpgradeFile&) = delete;

  // The thread body: returns (false) only when the receiver gives up or is stopped.
  bool ReceiveUpgradeFileProcess();
  // The port listened on once listening; 0 before, or when the receiver gave up.
  unsigned short GetPort() const { return m_port.load(); }

 private:
  enum Result_e { RECEIVED, FAILED };
  Result_e Receive(int connection);
  // Waits until fd is readable; false on a stop or when idleMs passed (idle true).
  bool WaitReadable(int fd, unsigned limitMs, bool& idle);

  log4cpp::Category& m_log;
  Settings_t m_settings;
  std::atomic<bool> m_stop{false};
  std::atomic<unsigned short> m_port{0};
  XP::CThread m_thread;
};
