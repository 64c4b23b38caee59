// Helper program of the two-process tests: a framework server over the demo model.
//   talon_testserver <root> <socket path> [admin file]
// Prints "READY" when clients may connect and runs until its standard input closes.
// With TALON_TEST_SPARE_FDS=n in its environment it may open only n descriptors more than
// it holds when it starts listening (the descriptor-exhaustion test).
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "../server/DemoModel.h"
#include "sysenv/SysPath.h"
#include "talon/CServerOpts.h"
#include "talon/CTalonServer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <root> <socket> [admin file]\n", argv[0]);
    return 2;
  }
  SysEnv::SetRoot(argv[1]);
  char* args[] = {argv[0], nullptr};
  Talon::CServerOpts opts(1, args, "testserver", "");
  opts.SetSocketPath(argv[2]);
  if (argc > 3) opts.SetAdminFile(argv[3]);
  Demo::DeclareModel();
  Talon::CTalonServer server(opts);
  Demo::Handler handler(server.GetDataEngine());
  if (!server.StartServer()) return 1;
  // A web operator (level 2) for the permission tests (the administrator comes from the admin file).
  Talon::CParam oper(Talon::PARAM_OBJECT);
  oper["usersUsername"] = "oper";
  oper["usersLoginType"] = 1;
  server.GetDataEngine().InsertRow("Users", Talon::COid(0), Talon::COid::Format("v", "oper"), oper);
  Talon::CParam perm(Talon::PARAM_OBJECT);
  perm["userpermissionsUsername"] = "oper";
  perm["userpermissionsLevel"] = 2;
  server.GetDataEngine().InsertRow("UserPermissions", Talon::COid(0), Talon::COid::Format("v", "oper"), perm);
  // A web user without a permission row may only read.
  Talon::CParam viewer(Talon::PARAM_OBJECT);
  viewer["usersUsername"] = "viewer";
  server.GetDataEngine().InsertRow("Users", Talon::COid(0), Talon::COid::Format("v", "viewer"), viewer);
  if (!server.StartListening()) return 1;
  if (const char* spare = getenv("TALON_TEST_SPARE_FDS")) {
    rlim_t open = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
      while (readdir(d)) ++open;  // ".", ".." and the directory's own descriptor make up for
      closedir(d);                // the limit counting from 0
      open -= 3;
    }
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = open + static_cast<rlim_t>(std::atoi(spare));
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 1;
  }
  std::cout << "READY" << std::endl;
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}
