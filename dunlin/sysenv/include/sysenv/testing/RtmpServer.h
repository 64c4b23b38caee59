// Test support: nginx with its RTMP module (libnginx-mod-rtmp) listening on a free port of
// 127.0.0.1 with a "live" application, run from a folder of the caller's (its configuration,
// pid file and logs there; the module loaded by absolute path, since -p moves relative
// ones), and ffmpeg publishing a file to it in real time. Header-only; for the RTMP input's
// tests and the launcher's RTMP run.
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
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sysenv/testing/HaveProgram.h"
#include "sysenv/testing/LoopbackPort.h"

namespace SysEnv {
namespace Testing {

class RtmpServer {
 public:
  static constexpr const char* kModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

  // nginx, its RTMP module and ffmpeg are installed.
  static bool Available() {
    return ::access(kModule, R_OK) == 0 && !ProgramPath("nginx").empty() && !ProgramPath("ffmpeg").empty();
  }

  RtmpServer() = default;
  ~RtmpServer() { Stop(); }
  RtmpServer(const RtmpServer&) = delete;
  RtmpServer& operator=(const RtmpServer&) = delete;

  // Starts nginx under dir and waits until it accepts; false with the reason in error.
  bool Start(const std::string& dir, std::string& error) {
    if (::access(kModule, R_OK) != 0) {
      error = std::string("no RTMP module for nginx (") + kModule + ", libnginx-mod-rtmp)";
      return false;
    }
    ::mkdir(dir.c_str(), 0755);
    ::mkdir((dir + "/logs").c_str(), 0755);
    m_Port = FreeLoopbackPort();
    std::ofstream conf(dir + "/nginx.conf");
    conf << "load_module " << kModule << ";\n"
         << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/logs/error.log warn;\n"
         << "events { worker_connections 64; }\n"
         << "rtmp { access_log off;\n  server { listen 127.0.0.1:" << m_Port << ";\n"
         << "  application live { live on; record off; } } }\n";
    conf.close();
    m_Nginx = Spawn({"nginx", "-p", dir, "-e", dir + "/logs/error.log", "-c", dir + "/nginx.conf"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_Nginx > 0 && !Accepts(m_Port) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (m_Nginx <= 0 || !Accepts(m_Port)) {
      error = "nginx with the RTMP module did not listen (see " + dir + "/logs/error.log)";
      Stop();
      return false;
    }
    return true;
  }
  void Stop() { End(m_Nginx); }

  unsigned short Port() const { return m_Port; }
  // rtmp://127.0.0.1:<port>/live/<stream>
  std::string Url(const std::string& stream) const {
    return "rtmp://127.0.0.1:" + std::to_string(m_Port) + "/live/" + stream;
  }

  // ffmpeg publishing file (FLV, copied as it is) to url in real time, in a loop unless told
  // otherwise: its process id (-1 when it could not start); End stops it.
  static pid_t Publish(const std::string& file, const std::string& url, bool loop = true) {
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "quiet", "-re"};
    if (loop) args.insert(args.end(), {"-stream_loop", "-1"});
    args.insert(args.end(), {"-i", file, "-c", "copy", "-f", "flv", url});
    return Spawn(args);
  }

  // A program with standard input, output and error on /dev/null.
  static pid_t Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // SIGTERM and wait; pid becomes -1.
  static void End(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }

  // A TCP connection to 127.0.0.1:port is accepted.
  static bool Accepts(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

 private:
  pid_t m_Nginx = -1;
  unsigned short m_Port = 0;
};

}  // namespace Testing
}  // namespace SysEnv
