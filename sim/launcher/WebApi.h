// The web API of a run: the first administrator of the run's root, uigate under spawn-fcgi
// on a socket under the root, nginx in front of it on 127.0.0.1 only (configuration, pid,
// logs and temporary files under "<root>/var/run/nginx"), and the check that logs in
// through nginx, reads a variable and logs out.
//
// The first administrator: while the launcher keeps no password for the root
// ("<root>/sim/web-password", mode 0600), it writes the framework's first-run file
// ("/var/config/talon/admin.json" under the root, mode 0600) with the user "admin" and a new
// random password; kestreld hashes it and deletes the file. The password is printed at
// every start.
//
// The launcher spawns and stops the two programs (UigateCommand, NginxCommand); this class
// says what to run and waits for them. Threads: the launcher's.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Launcher {

class WebApi {
 public:
  static constexpr int kDefaultPort = 8080;

  WebApi(const std::string& root, const std::string& build, int port);

  // Before kestreld starts: the first-run file when no password is kept yet. False with a
  // reason in error.
  bool PrepareFirstRun(std::string& error);
  // After kestreld's start: the password is known (the framework took the first-run file,
  // or an earlier run's); false, with the reason printed, when it is not.
  bool ConfirmFirstRun();

  // uigate under "spawn-fcgi -n", with its environment; nginx (after WriteNginxConfig).
  std::vector<std::string> UigateCommand() const;
  std::vector<std::string> UigateEnv() const;
  bool WriteNginxConfig(std::string& error) const;
  // More of nginx's configuration after the API's locations (the HLS push server).
  void SetServerExtra(const std::string& text) { m_ServerExtra = text; }
  std::vector<std::string> NginxCommand() const;
  // Waits until uigate's socket is there / nginx takes connections (or gone() says the
  // program ended); false on a time-out.
  bool WaitUigate(const std::function<bool()>& gone) const;
  bool WaitNginx(const std::function<bool()>& gone) const;

  // Prints where the API is, the password and the curl lines that log in and read
  // "unitSerialNumber"; with run, does both through nginx and logs out (true when all
  // three answered as they should).
  bool Check(bool run) const;

  std::string Url() const;
  std::string PasswordFile() const { return m_root + "/sim/web-password"; }
  std::string NginxDir() const { return m_root + "/var/run/nginx"; }
  std::string UigateLog() const { return m_root + "/var/log/uigate.log"; }

 private:
  std::string Curl(const std::vector<std::string>& args, const std::string& name) const;

  std::string m_root, m_build;
  int m_port;
  std::string m_ServerExtra;
  std::string m_password;
  bool m_firstRun = false;  // the first-run file was written by this run
};

// The absolute path of a program found in PATH or the system directories ("" when none).
std::string FindProgram(const std::string& name);

}  // namespace Launcher
