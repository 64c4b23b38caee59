// The nginx configuration of the web API, written from its template (uigate.conf.in) by
// whoever starts nginx in front of uigate: the tests, the simulated run, the benchmark.
// Stateless; any thread.
#pragma once

#include <string>

namespace UigateNginx {

struct Settings_t {
  std::string dir;           // the run's directory: pid, logs, temporary files
  int port = 8080;           // on 127.0.0.1
  std::string socket;        // uigate's FastCGI socket
  unsigned connections = 1024;  // worker_connections
  unsigned rate = 50;           // API requests per second of one client address
  unsigned burst = 100;         // and the burst above that rate
  unsigned perAddress = 32;     // API requests of one client address served at once
  std::string fastcgiExtra;  // more fastcgi_param lines of the API location
  std::string serverExtra;   // more directives of the server block
};

// The template at templatePath with every placeholder replaced; "" when it cannot be read.
std::string Config(const std::string& templatePath, const Settings_t& settings);
// Writes Config() to path (mode 0600), makes settings.dir private (0700) and its logs
// (error.log, access.log) 0600 before nginx opens them (it makes files as its umask says);
// false when any of that fails.
bool WriteConfig(const std::string& templatePath, const Settings_t& settings, const std::string& path);

}  // namespace UigateNginx
