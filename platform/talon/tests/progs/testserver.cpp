// Helper program of the two-process tests: a framework server over the demo model.
//   talon_testserver <root> <socket path> [admin file]
// Prints "READY" when clients may connect and runs until its standard input closes.
#include <unistd.h>

#include <cstdio>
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
  std::cout << "READY" << std::endl;
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}
