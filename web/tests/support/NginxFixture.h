// Test support: uigate behind a real nginx, both inside one temporary directory.
//
//   NginxFixture web;
//   if (!web.Start(dir, env, uigateArgs)) GTEST_SKIP() << web.ErrorLog();
//   curl http://127.0.0.1:<web.Port()>/api ...
//
// nginx runs from the configuration template (web/nginx/uigate.conf.in, NginxConf.h)
// written into the directory, in the foreground without a master process (nothing changes user; pid, logs
// and temporary files stay inside), on a free port of 127.0.0.1; uigate runs under
// "spawn-fcgi -n" on a socket in the directory, with the environment given.
// Header-only; for tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NginxConf.h"
#include "ProcessRun.h"
#include "sysenv/testing/LoopbackPort.h"

namespace UigateTest {

class NginxFixture {
 public:
  ~NginxFixture() { Stop(); }

  // extraFastcgi: more fastcgi_param lines. False when either program did not start.
  bool Start(const std::string& dir, const std::vector<std::string>& uigateEnv, const std::vector<std::string>& uigateArgs,
             const std::string& extraFastcgi = std::string()) {
    m_dir = dir;
    m_socket = dir + "/uigate.sock";
    std::vector<std::string> argv = {SPAWN_FCGI_BINARY, "-n", "-s", m_socket, "-M", "0600", "--", UIGATE_BINARY};
    argv.insert(argv.end(), uigateArgs.begin(), uigateArgs.end());
    SpawnOptions_t opts;
    opts.outputFile = dir + "/uigate.log";
    int in, out, err;
    m_uigate = Spawn(argv, uigateEnv, in, out, err, opts);
    if (m_uigate < 0) return false;
    close(in);
    close(out);
    close(err);
    if (!WaitFor([this] { return access(m_socket.c_str(), F_OK) == 0; })) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      m_port = SysEnv::Testing::FreeLoopbackPort();
      if (!WriteConfig(extraFastcgi)) return false;
      int nin, nout, nerr;
      SpawnOptions_t nopts;
      nopts.outputFile = dir + "/nginx.out";
      m_nginx = Spawn({NGINX_BINARY, "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"}, InheritedEnv(),
                      nin, nout, nerr, nopts);
      close(nin);
      close(nout);
      close(nerr);
      if (m_nginx < 0) return false;
      bool gone = false;  // it stopped (its error log says why): the port may have been taken
      if (WaitFor([&] { return (gone = gone || Exited(m_nginx)) || Connects(); }) && !gone) return true;
      if (!gone) {
        kill(m_nginx, SIGKILL);
        WaitExit(m_nginx);
      }
      m_nginx = -1;
    }
    return false;
  }

  // Stops nginx, then uigate (SIGTERM); uigate's exit status (-1 when it was not running).
  int Stop() {
    if (m_nginx > 0) {
      kill(m_nginx, SIGTERM);
      WaitExit(m_nginx);
      m_nginx = -1;
    }
    int status = -1;
    if (m_uigate > 0) {
      kill(m_uigate, SIGTERM);
      status = WaitExit(m_uigate);
      m_uigate = -1;
    }
    return status;
  }

  int Port() const { return m_port; }
  std::string Url(const std::string& query = std::string()) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/api" + (query.empty() ? "" : "?" + query);
  }
  pid_t UigatePid() const { return m_uigate; }
  std::string ErrorLog() const { return ReadFile(m_dir + "/error.log") + ReadFile(m_dir + "/nginx.out"); }
  std::string UigateLog() const { return ReadFile(m_dir + "/uigate.log"); }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  template <class F>
  static bool WaitFor(F ready) {
    for (int i = 0; i < 500; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // True once the child has ended (it is reaped).
  static bool Exited(pid_t pid) {
    int status;
    return pid <= 0 || waitpid(pid, &status, WNOHANG) == pid;
  }

  bool Connects() const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(m_port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    return ok;
  }

  bool WriteConfig(const std::string& extraFastcgi) const {
    UigateNginx::Settings_t settings;
    settings.dir = m_dir;
    settings.port = m_port;
    settings.socket = m_socket;
    settings.fastcgiExtra = extraFastcgi;
    return UigateNginx::WriteConfig(UIGATE_NGINX_TEMPLATE, settings, m_dir + "/nginx.conf");
  }

  std::string m_dir, m_socket;
  int m_port = 0;
  pid_t m_nginx = -1, m_uigate = -1;
};

}  // namespace UigateTest
