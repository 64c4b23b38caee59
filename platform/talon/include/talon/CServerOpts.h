// Command-line options of a framework server program (kestreld).
//
//   -f, --foreground         stay attached to the terminal (no daemon, no pid file)
//   -p, --pidfile <path>     pid file (default "/var/run/<name>.pid")
//   -d, --debuglog <path>    log4cpp configuration (default "/var/config/<name>-log4cpp.init")
//   -s, --socket <path>      client socket of the framework server (default TalonSocketPath())
//   -a, --admin-file <path>  first-run administrator file (see CTalonServer)
// Paths are system paths, resolved under the path root when used. Unknown options are
// reported on standard error and ignored. Built on the main thread; read-only afterwards.
#pragma once

#include <string>

namespace Talon {

class CServerOpts {
 public:
  // name: the program's name for the defaults (empty: the name of argv[0]);
  // description: one line for the usage text.
  CServerOpts(int argc, char** argv, const std::string& name, const std::string& description);

  bool IsForeground() const { return m_foreground; }
  const std::string& GetPidFile() const { return m_pidFile; }
  const std::string& GetDebugLogConfig() const { return m_debugLog; }
  const std::string& GetSocketPath() const { return m_socketPath; }
  const std::string& GetAdminFile() const { return m_adminFile; }
  const std::string& GetName() const { return m_name; }
  // False when the command line held an option without its argument or an unknown option.
  bool IsValid() const { return m_valid; }
  std::string Usage() const;

  void SetForeground(bool foreground) { m_foreground = foreground; }
  void SetSocketPath(const std::string& path) { m_socketPath = path; }
  void SetAdminFile(const std::string& path) { m_adminFile = path; }

 private:
  std::string m_name;
  std::string m_description;
  bool m_foreground = false;
  bool m_valid = true;
  std::string m_pidFile;
  std::string m_debugLog;
  std::string m_socketPath;
  std::string m_adminFile;
};

}  // namespace Talon
