// The unit's logs on the simulated board: the local syslog socket "<root>/dev/log", whose
// datagrams (kestreld's managed events) are kept one per line in "<root>/var/log/syslog",
// and the start check's look at them and at the OEM values the syslog header comes from.
//
// Threads: SyslogSink runs one reader thread of its own (signals blocked) between Start and
// Stop; the rest runs on the caller's thread.
#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace Talon {
class CTalonClient;
}

namespace Launcher {

class SyslogSink {
 public:
  // A datagram longer than this is cut (the unit sends at most 1024 bytes).
  static constexpr size_t kMaxDatagram = 2048;

  SyslogSink() = default;
  ~SyslogSink() { Stop(); }
  SyslogSink(const SyslogSink&) = delete;
  SyslogSink& operator=(const SyslogSink&) = delete;

  // Binds "<root>/dev/log" (replacing what is there) and starts reading; false with a
  // reason in error.
  bool Start(const std::string& root, std::string& error);
  // Stops reading and removes the socket, so the unit's next start finds none until Start.
  void Stop();

  static std::string File(const std::string& root) { return root + "/var/log/syslog"; }
  // The newest n lines of the file, oldest first.
  static std::vector<std::string> LastLines(const std::string& root, size_t n);

 private:
  void Run();

  std::string m_socketPath;
  std::string m_file;
  int m_fd = -1;
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
};

// Reads the OEM values of the syslog header ("headerModel", "enterpriseNumber") through the
// framework client and prints them with the newest syslog lines; false when a value the
// unit's "/usr/share/oem/oem.json" holds reads otherwise.
bool CheckOemAndSyslog(const std::string& root, Talon::CTalonClient& client);

}  // namespace Launcher
