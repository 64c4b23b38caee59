// Helpers of the HLS tests: an nginx origin on a loopback port serving a folder (its access
// log kept), the unit's push locations (web/nginx/hls-push.conf.in) in nginx, and a packet
// collector. Peers are run by argv; a peer still running when its object goes is stopped.
#pragma once

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "sysenv/testing/HaveProgram.h"
#include "sysenv/testing/LoopbackPort.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "sysenv/testing/TempDir.h"
#include "vireo/TsPacket.h"

namespace HlsTest {

inline bool PortOpen(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

inline bool HaveTools() {
  return SysEnv::Testing::HaveProgram("nginx") && SysEnv::Testing::HaveProgram("ffmpeg");
}

inline std::vector<std::string> Resolved(std::vector<std::string> args) {
  if (!args.empty() && !SysEnv::Testing::ProgramPath(args[0]).empty())
    args[0] = SysEnv::Testing::ProgramPath(args[0]);
  return args;
}

inline pid_t Spawn(const std::vector<std::string>& args, const std::string& dir) {
  return SysEnv::Testing::SpawnInRoot(Resolved(args), dir, dir + "/spawn.out", dir + "/spawn.err");
}

// Runs a program to its end; its exit status.
inline int Run(const std::vector<std::string>& args, const std::string& dir, int ms = 120000) {
  return SysEnv::Testing::RunInRoot(Resolved(args), dir, ms).status;
}

// A small MPEG-2 video test stream of seconds, a key frame every gop frames (25 a second),
// written to path; true when ffmpeg made it.
inline bool MakeSource(const std::string& path, int seconds, int gop, const std::string& dir) {
  return Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t",
              std::to_string(seconds), "-c:v", "mpeg2video", "-g", std::to_string(gop), "-f", "mpegts", path},
             dir) == 0;
}

class Origin {
 public:
  Origin() : m_Dir("khls") {
    m_Port = SysEnv::Testing::FreeLoopbackPort();
    const std::string d = m_Dir.Path();
    m_Dir.Write("www/.keep", "");
    m_Dir.Write("tmp/.keep", "");
    m_Dir.Write("nginx.conf",
                "daemon off; master_process off; worker_processes 1; pid " + d + "/nginx.pid;\n"
                "error_log " + d + "/error.log;\n"
                "events { worker_connections 64; }\n"
                "http {\n access_log " + d + "/access.log;\n"
                " client_body_temp_path " + d + "/tmp; proxy_temp_path " + d + "/tmp;\n"
                " fastcgi_temp_path " + d + "/tmp; uwsgi_temp_path " + d + "/tmp; scgi_temp_path " + d + "/tmp;\n"
                " types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }\n"
                " server { listen 127.0.0.1:" + std::to_string(m_Port) + "; root " + d + "/www;\n"
                "  location / { } }\n}\n");
    m_Pid = Spawn({"nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"}, d);
    SysEnv::Testing::WaitUntil([this] { return PortOpen(m_Port); }, 5000);
  }
  ~Origin() {
    if (m_Pid > 0) SysEnv::Testing::StopSpawned(m_Pid);
  }
  Origin(const Origin&) = delete;
  Origin& operator=(const Origin&) = delete;

  bool Ok() const { return m_Pid > 0 && PortOpen(m_Port); }
  std::string Www() const { return m_Dir.Path() + "/www"; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_Port) + "/" + path; }
  std::string AccessLog() const { return SysEnv::Testing::Slurp(m_Dir.Path() + "/access.log"); }
  const SysEnv::Testing::TempDir& Dir() const { return m_Dir; }

 private:
  SysEnv::Testing::TempDir m_Dir;
  uint16_t m_Port = 0;
  pid_t m_Pid = -1;
};

inline std::string Replaced(std::string text, const std::string& name, const std::string& value) {
  for (size_t p; (p = text.find(name)) != std::string::npos;) text.replace(p, name.size(), value);
  return text;
}

// nginx with the push locations on listen ("address:port") over media's two push folders,
// inside the template's frame (the API's server block, closed by the last brace).
class PushServer {
 public:
  PushServer(const std::string& nginxDir, const std::string& listen, const std::string& media) : m_Dir("khp") {
    const std::string d = m_Dir.Path();
    std::string extra = SysEnv::Testing::Slurp(nginxDir + "/hls-push.conf.in");
    if (extra.empty()) return;
    extra = Replaced(Replaced(extra, "@PUSH_LISTEN@", listen), "@MEDIA@", media);
    m_Dir.Write("tmp/.keep", "");
    m_Dir.Write("nginx.conf", "daemon off; master_process off; worker_processes 1; pid " + d + "/nginx.pid;\n"
                              "error_log " + d + "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
                              " access_log " + d + "/access.log;\n client_body_temp_path " + d + "/tmp;\n"
                              " proxy_temp_path " + d + "/tmp; fastcgi_temp_path " + d + "/tmp; uwsgi_temp_path " +
                                  d + "/tmp; scgi_temp_path " + d + "/tmp;\n"
                              " server { listen 127.0.0.1:" + std::to_string(SysEnv::Testing::FreeLoopbackPort()) +
                                  "; location = /api { return 204; }\n" + extra + "\n }\n}\n");
    m_Pid = Spawn({"nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"}, d);
  }
  ~PushServer() {
    if (m_Pid > 0) SysEnv::Testing::StopSpawned(m_Pid);
  }
  PushServer(const PushServer&) = delete;
  PushServer& operator=(const PushServer&) = delete;

  // True once port (of listen, on loopback) answers within 5 s.
  bool WaitReady(uint16_t port) const {
    return m_Pid > 0 && SysEnv::Testing::WaitUntil([port] { return PortOpen(port); }, 5000);
  }
  std::string ErrorLog() const { return SysEnv::Testing::Slurp(m_Dir.Path() + "/error.log"); }

 private:
  SysEnv::Testing::TempDir m_Dir;
  pid_t m_Pid = -1;
};

// Every packet handed over, as bytes, with the time of the first and last.
class Collector {
 public:
  void Packet(const Vireo::TsPacket& packet) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Bytes.append(reinterpret_cast<const char*>(packet.GetBytes()), Vireo::TsPacket::SIZE);
  }
  std::string Bytes() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Bytes;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Bytes.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Bytes.clear();
  }

 private:
  std::mutex m_Lock;
  std::string m_Bytes;
};

inline std::string ReadFile(const std::string& path) { return SysEnv::Testing::Slurp(path); }

}  // namespace HlsTest
