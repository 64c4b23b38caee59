// uigate_bench_setup: the web API benchmark's set-up steps.
//   uigate_bench_setup sessions <root> <count> <user>   writes count live sessions of user as
//       the web API stores them (no login, so no key derivation each) and prints their ids
//   uigate_bench_setup nginx-conf <dir> <port> <uigate socket> <connections> <server-extra file>
//       writes <dir>/nginx.conf from the web API's template
//   uigate_bench_setup free-port                         prints a free TCP port of 127.0.0.1

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "CSessionManager.h"
#include "NginxConf.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/LoopbackPort.h"

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "sessions" && argc == 5) {
    SysEnv::SetRoot(argv[2]);
    Talon::CSessionManager sessions;
    // Saved as they are, not through a login: the sessions of one user would end each other.
    for (long i = 0, n = std::atol(argv[3]); i < n; ++i) {
      const std::string sid = Talon::CSessionManager::GenerateSid(Talon::CSessionManager::kSidLength);
      Talon::CParam session(Talon::PARAM_OBJECT);
      session["user"] = argv[4];
      session["sid"] = sid;
      session["created"] = static_cast<unsigned long long>(Talon::CSessionManager::GetTimestamp());
      session["accessed"] = session["created"];
      if (sid.empty() || !sessions.SaveSession(session)) return 1;
      std::printf("%s\n", sid.c_str());
    }
    return 0;
  }
  if (what == "nginx-conf" && argc == 7) {
    UigateNginx::Settings_t settings;
    settings.dir = argv[2];
    settings.port = std::atoi(argv[3]);
    settings.socket = argv[4];
    settings.connections = static_cast<unsigned>(std::atoi(argv[5]));
    // The load comes from one address: the per-address limits would measure themselves.
    settings.rate = 1000000;
    settings.burst = 1000000;
    settings.perAddress = settings.connections;
    std::ifstream extra(argv[6]);
    std::stringstream text;
    text << extra.rdbuf();
    settings.serverExtra = text.str();
    return UigateNginx::WriteConfig(UIGATE_NGINX_TEMPLATE, settings, settings.dir + "/nginx.conf") ? 0 : 1;
  }
  if (what == "free-port") {
    const unsigned short port = SysEnv::Testing::FreeLoopbackPort();
    if (port == 0) return 1;
    std::printf("%d\n", port);
    return 0;
  }
  std::fprintf(stderr, "usage: %s sessions <root> <count> <user> | nginx-conf <dir> <port> <socket> <connections> "
                       "<extra file> | free-port\n", argv[0]);
  return 2;
}
