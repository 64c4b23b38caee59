// The nginx configuration of the web API (see NginxConf.h).
#include "NginxConf.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace UigateNginx {

namespace {

// The search resumes after the inserted value, so a value that contains its own key is not
// expanded again and the loop ends.
void Replace(std::string& text, const std::string& key, const std::string& value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
}

}  // namespace

std::string Config(const std::string& templatePath, const Settings_t& settings) {
  std::ifstream in(templatePath);
  std::stringstream text;
  text << in.rdbuf();
  std::string conf = text.str();
  Replace(conf, "@DIR@", settings.dir);
  Replace(conf, "@PORT@", std::to_string(settings.port));
  Replace(conf, "@FCGI_SOCKET@", settings.socket);
  Replace(conf, "@CONNECTIONS@", std::to_string(settings.connections));
  // Computed in unsigned arithmetic from the connection setting: the default 1024 gives 2 * 1024 +
  // 64 = 2112.
  Replace(conf, "@FILES@", std::to_string(2 * settings.connections + 64));
  Replace(conf, "@RATE@", std::to_string(settings.rate));
  Replace(conf, "@BURST@", std::to_string(settings.burst));
  Replace(conf, "@PER_ADDRESS@", std::to_string(settings.perAddress));
  // The effective user's name goes in, or "nobody" when that user id has no passwd entry.
  const passwd* user = ::getpwuid(::geteuid());
  Replace(conf, "@USER@", user ? user->pw_name : "nobody");
  // The free-form extras go in last, so a placeholder such as @PORT@ inside them stays as written.
  Replace(conf, "@FASTCGI_EXTRA@", settings.fastcgiExtra);
  Replace(conf, "@SERVER_EXTRA@", settings.serverExtra);
  return conf;
}

bool WriteConfig(const std::string& templatePath, const Settings_t& settings, const std::string& path) {
  const std::string conf = Config(templatePath, settings);
  // An empty result means there is no template text, and it stops here before the directory is
  // touched. The directory must already exist, since chmod does not create it.
  if (conf.empty() || ::chmod(settings.dir.c_str(), 0700) != 0) return false;
  for (const char* name : {"/error.log", "/access.log"}) {
    // The mode given to open applies only when the file is created, so the fchmod below also
    // tightens a log left by an earlier run. O_APPEND without O_TRUNC keeps that log's content.
    int log = ::open((settings.dir + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (log < 0) return false;
    const bool ok = ::fchmod(log, 0600) == 0;
    if (::close(log) != 0 || !ok) return false;
  }
  ::unlink(path.c_str());
  // O_EXCL after the unlink ensures a newly created file, so 0600 applies and no old content or
  // mode survives.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, conf.data(), conf.size()) == static_cast<ssize_t>(conf.size());
  // close comes first in the condition so that the descriptor is released even after a short
  // write, which counts as failure.
  return ::close(fd) == 0 && ok;
}

}  // namespace UigateNginx
