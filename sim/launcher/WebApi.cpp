// The web API of a run (see WebApi.h).
#include "WebApi.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "NginxConf.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "talon/CParam.h"

namespace Launcher {

namespace {

const char* const kAdminFile = "/var/config/talon/admin.json";
const char* const kAdminUser = "admin";

// Replaces path with a new file of mode 0600 holding text.
bool WritePrivate(const std::string& path, const std::string& text) {
  ::unlink(path.c_str());
  // The file is always a new one, so mode 0600 applies from its creation. O_EXCL makes the open
  // fail if something has appeared at the path since the unlink, instead of writing into it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the test so that the descriptor is released even after a failed or short
  // write.
  return ::close(fd) == 0 && ok;
}

// The alphabet omits characters that are easily confused, such as l, I, O, 0 and 1, leaving 57. A
// byte of 60 gives index 3, the letter d. When the system gives no random bytes the result is
// empty, which PrepareFirstRun treats as a failure.
std::string RandomPassword() {
  static const char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  unsigned char bytes[20];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return std::string();
  std::string text;
  for (unsigned char b : bytes) text += kAlphabet[b % (sizeof kAlphabet - 1)];
  return text;
}

// A successful connect shows that something listens on the loopback port; no data is sent.
bool Connects(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string FindProgram(const std::string& name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Added because an ordinary user's PATH often lacks the sbin directories. They come last, so a
  // program found through PATH wins.
  dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream list(dirs);
  for (std::string dir; std::getline(list, dir, ':');) {
    const std::string path = dir + "/" + name;
    // Empty and relative entries are skipped, so the result is an absolute path that does not
    // depend on the working directory.
    if (!dir.empty() && dir[0] == '/' && ::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

WebApi::WebApi(const std::string& root, const std::string& build, int port)
    : m_root(root), m_build(build), m_port(port) {}

bool WebApi::PrepareFirstRun(std::string& error) {
  std::ifstream kept(PasswordFile());
  std::getline(kept, m_password);
  // A password kept from an earlier run is used again. m_firstRun then stays false and no
  // administrator file is written.
  if (!m_password.empty()) return true;
  m_password = RandomPassword();
  std::error_code ec;
  std::filesystem::create_directories(m_root + "/sim", ec);
  std::filesystem::create_directories(m_root + "/var/config/talon", ec);
  Talon::CParam admin(Talon::PARAM_OBJECT);
  admin["user"] = kAdminUser;
  admin["password"] = m_password;
  // An empty password stops the chain before either file is touched. The password is written
  // without a newline, which matters because curl later sends the file's content as it is.
  if (m_password.empty() || !WritePrivate(PasswordFile(), m_password) ||
      !WritePrivate(m_root + kAdminFile, admin.Serialize(false))) {
    error = "cannot write the first administrator of " + m_root;
    return false;
  }
  // Lets ConfirmFirstRun tell an administrator file written by this object from one that was there
  // for another reason.
  m_firstRun = true;
  return true;
}

// Call it only once the unit has had time to take the administrator file. Called too early, it
// would find the file still there and discard a password that was about to become valid.
bool WebApi::ConfirmFirstRun() {
  const std::string adminFile = m_root + kAdminFile;
  if (m_firstRun && ::access(adminFile.c_str(), F_OK) == 0) {
    // The root had web users already: the file was not taken and its password is no one's.
    ::unlink(adminFile.c_str());
    ::unlink(PasswordFile().c_str());
    m_password.clear();
    std::printf("kestrel-sim: the web users of %s were made before; the launcher knows none of their passwords\n",
                m_root.c_str());
  }
  return !m_password.empty();
}

// Building the command also removes the old socket, so call it just before the start: WaitUigate
// takes the presence of that path as the sign that the new process is up.
std::vector<std::string> WebApi::UigateCommand() const {
  const std::string socket = m_root + "/var/run/uigate.sock";
  ::unlink(socket.c_str());
  // With -n spawn-fcgi does not fork, so the process started is the one that becomes uigate and
  // its end can be noticed. The socket is created with mode 0600.
  return {FindProgram("spawn-fcgi"), "-n", "-s", socket, "-M", "0600", "--", m_build + "/web/uigate"};
}

std::vector<std::string> WebApi::UigateEnv() const {
  return {"KESTREL_ROOT=" + m_root, "KESTREL_SIMULATED=1"};
}

bool WebApi::WriteNginxConfig(std::string& error) const {
  std::error_code ec;
  std::filesystem::create_directories(NginxDir(), ec);
  UigateNginx::Settings_t settings;
  settings.dir = NginxDir();
  settings.port = m_port;
  settings.socket = m_root + "/var/run/uigate.sock";
  settings.serverExtra = m_ServerExtra;
  // Uses the same lookup as the command builders, so a missing program is reported here and not as
  // an empty argv[0] at the start.
  if (FindProgram("nginx").empty() || FindProgram("spawn-fcgi").empty()) {
    error = "nginx or spawn-fcgi is not installed";
    return false;
  }
  if (!UigateNginx::WriteConfig(UIGATE_NGINX_TEMPLATE, settings, NginxDir() + "/nginx.conf")) {
    error = "cannot write " + NginxDir() + "/nginx.conf";
    return false;
  }
  return true;
}

std::vector<std::string> WebApi::NginxCommand() const {
  // Giving the error log on the command line also catches messages nginx writes before it has read
  // its configuration.
  return {FindProgram("nginx"), "-p", NginxDir(), "-c", NginxDir() + "/nginx.conf", "-e", NginxDir() + "/error.log"};
}

bool WebApi::WaitUigate(const std::function<bool()>& gone) const {
  const std::string socket = m_root + "/var/run/uigate.sock";
  struct stat st;
  bool ended = false;
  // The wait ends early when the process is gone, and ended then turns that into a failure: if it
  // exits after one second the wait itself succeeds, but the result is false. Otherwise the limit
  // is 10 seconds.
  return SysEnv::Testing::WaitUntil([&] { return (ended = gone()) || ::stat(socket.c_str(), &st) == 0; }, 10000) &&
         !ended;
}

bool WebApi::WaitNginx(const std::function<bool()>& gone) const {
  bool ended = false;
  // Works as in WaitUigate, but a TCP connection is the sign of readiness.
  return SysEnv::Testing::WaitUntil([&] { return (ended = gone()) || Connects(m_port); }, 10000) && !ended;
}

std::string WebApi::Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/api"; }

std::string WebApi::Curl(const std::vector<std::string>& args, const std::string& name) const {
  // curl gives up after 30 seconds, before the 40 second wait below, so normally it ends by
  // itself.
  std::vector<std::string> argv{FindProgram("curl"), "-s", "--max-time", "30"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(Url());
  const std::string out = m_root + "/tmp/web-" + name + ".out";
  const pid_t pid = SysEnv::Testing::SpawnInRoot(argv, m_root, out, m_root + "/tmp/web-" + name + ".err");
  SysEnv::Testing::WaitSpawned(pid, 40000);
  // The exit status is not looked at; a failed request shows as a reply that lacks the fields
  // Check looks for.
  return Slurp(out);
}

bool WebApi::Check(bool run) const {
  std::printf("  web API %s (nginx log: %s/error.log, uigate log: %s)\n", Url().c_str(), NginxDir().c_str(),
              UigateLog().c_str());
  std::printf("  user %s, password %s (kept in %s)\n", kAdminUser, m_password.c_str(), PasswordFile().c_str());
  std::printf("  log in:  curl -s --data-urlencode action=talon.login --data-urlencode user=%s "
              "--data-urlencode pass@%s %s\n",
              kAdminUser, PasswordFile().c_str(), Url().c_str());
  std::printf("  read:    curl -s --data-urlencode action=talon.vars --data-urlencode sid=<sid> "
              "--data-urlencode 'params={\"filter\": \"unitSerialNumber\"}' %s\n",
              Url().c_str());
  // Without run, printing the login details and the sample commands is all that is done.
  if (!run) return true;
  if (FindProgram("curl").empty()) {
    std::printf("kestrel-sim: curl is not installed: the web API was not checked\n");
    return false;
  }
  // With pass@ and a file name, curl reads and encodes the password itself, so it does not appear
  // among the process arguments.
  const Talon::CParam login(Curl({"--data-urlencode", "action=talon.login", "--data-urlencode",
                                  std::string("user=") + kAdminUser, "--data-urlencode", "pass@" + PasswordFile()},
                                 "login"),
                            true);
  // The session id is needed by both later requests, so the check ends here without one.
  const std::string sid = login["val"]["sid"].ToString();
  if (sid.empty()) {
    std::printf("kestrel-sim: the web login as %s failed: %s\n", kAdminUser, login.Serialize(false).c_str());
    return false;
  }
  const std::string read = Curl({"--data-urlencode", "action=talon.vars", "--data-urlencode", "sid=" + sid,
                                 "--data-urlencode", R"(params={"filter": "unitSerialNumber"})"},
                                "read");
  const Talon::CParam vars(read, true);
  // A scalar is returned under instance .0, so the presence of that key shows that the value was
  // read.
  const bool readOk = vars["unitSerialNumber"].KeyExists(".0");
  std::printf("  web read as %s: %s\n", kAdminUser, read.c_str());
  // Done even when the read failed, so that the check does not leave its session open.
  const Talon::CParam logout(
      Curl({"--data-urlencode", "action=talon.logout", "--data-urlencode", "sid=" + sid}, "logout"), true);
  const bool loggedOut = logout["success"].ToBool(false);
  if (!readOk) std::printf("kestrel-sim: the web API did not read unitSerialNumber\n");
  if (!loggedOut) std::printf("kestrel-sim: the web logout failed: %s\n", logout.Serialize(false).c_str());
  return readOk && loggedOut;
}

}  // namespace Launcher
