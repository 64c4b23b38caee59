// Framework server of the web API tests: the real data model, the framework's
// authentication service and a fixed set of users and alarms.
//   uigate_testserver <root>
// Listens at the default socket under <root>, prints "READY" when clients may connect,
// and runs until its standard input closes.
//
// Users (name / password / level): admin / adminpw / 3, oper / operpw / 2, viewer /
// viewerpw / 1 (no permission row), nobody / nobodypw / 0, and the TACACS+ user tacuser
// (login type 2, level 2, no password here). "tacacsState" is 1. Alarms (kAlarms) of
// states 1 and 2, each with its system condition but ".7.3".
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "sysenv/SysPath.h"
#include "talon/CAuth.h"
#include "talon/CServerOpts.h"
#include "talon/CTalonServer.h"
#include "talon/Crypto.h"

using namespace Talon;

namespace {

struct User_t {
  const char* name;
  const char* password;  // nullptr: a TACACS+ user (no hash)
  int level;             // -1: no permission row
};
const User_t kUsers[] = {
    {"admin", "adminpw", 3}, {"oper", "operpw", 2}, {"viewer", "viewerpw", -1}, {"nobody", "nobodypw", 0},
    {"tacuser", nullptr, 2},
};

struct Alarm_t {
  const char* inst;
  int state;
  const char* time;
  const char* name;  // nullptr: no system condition
  const char* location;
};
const Alarm_t kAlarms[] = {
    {".7.1", 1, "1700000001", "Input lost", "Input 1"},
    {".7.2", 2, "1700000002", "Service missing", "Decoder"},
    {".7.3", 2, "1700000003", nullptr, nullptr},
    {".7.4", 1, "1700000004", "Fan failure", "Chassis"},
};

void AddUser(CServerDataEngine& engine, const User_t& u) {
  COid row = COid::Format("v", u.name);
  CParam values(PARAM_OBJECT);
  values["usersUsername"] = u.name;
  values["usersLoginType"] = u.password ? "1" : "2";
  if (u.password) {
    std::string salt = Crypto::GenerateSalt();
    values["usersPasswordSalt"] = salt;
    values["usersPasswordHash"] = Crypto::HashSha256(u.password, salt);
  }
  engine.InsertRow("Users", COid(0), row, values);
  if (u.level < 0) return;
  CParam perm(PARAM_OBJECT);
  perm["userpermissionsUsername"] = u.name;
  perm["userpermissionsLevel"] = u.level;
  engine.InsertRow("UserPermissions", COid(0), row, perm);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <root>\n", argv[0]);
    return 2;
  }
  SysEnv::SetRoot(argv[1]);
  char* args[] = {argv[0], nullptr};
  CServerOpts opts(1, args, "uigate_testserver", "");
  CTalonServer server(opts, "");
  CServerDataEngine& engine = server.GetDataEngine();
  CAuth auth(engine);
  if (!server.StartServer()) return 1;
  for (const auto& u : kUsers) AddUser(engine, u);
  engine.UpdateVar("tacacsState", COid(1), "1");
  for (const auto& a : kAlarms) {
    CParam alarm(PARAM_OBJECT);
    alarm["alarmState"] = a.state;
    alarm["alarmTime"] = a.time;
    engine.InsertRow("ManagedAlarms", COid(0), COid(a.inst), alarm);
    if (!a.name) continue;
    CParam cond(PARAM_OBJECT);
    cond["syscondName"] = a.name;
    cond["syscondLoc"] = a.location;
    engine.InsertRow("SysConditions", COid(0), COid(a.inst), cond);
  }
  if (!server.StartListening()) return 1;
  std::cout << "READY" << std::endl;
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}
