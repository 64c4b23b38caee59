// Framework server of the web API tests: the real data model, the framework's
// authentication service and a fixed set of users and alarms.
//   uigate_testserver <root>
// Listens at the default socket under <root>, prints "READY" when clients may connect,
// and runs until its standard input closes. Lines on its standard input are commands,
// each answered "OK" (or "ERROR"):
//   prepare <row> <system path> <file name>   offers a file on a "FileTransfer" row
//   refuse-inband 1|0                         the in-band operations are refused or not
//
// Users (name / password / level): admin / adminpw / 3, oper / operpw / 2, viewer /
// viewerpw / 1 (no permission row), nobody / nobodypw / 0, and the TACACS+ user tacuser
// (login type 2, level 2, no password here). "tacacsState" is 1. Alarms (kAlarms) of
// states 1 and 2, each with its system condition but ".7.3". "unitSerialNumber" is
// "K-TEST-1". The in-band operations ("updateconfigStoreFile", "unitAddDevices" at ".0")
// are appended to <root>/inband-ops.log as "label inst value" lines.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "sysenv/SysPath.h"
#include "talon/CAuth.h"
#include "talon/CDBImage.h"
#include "talon/COpS.h"
#include "talon/CTxnS.h"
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

// What the unit does with an in-band file, as the tests see it: a line in a log, or a
// refusal while refusing is on.
class InbandOps : public ITalonHandler {
 public:
  explicit InbandOps(const std::string& root) : m_log(root + "/inband-ops.log") {}
  std::atomic<bool> refuse{false};
  CRet ValidateOpDependency(CDBImage& image, ValidateCondition_e, ActionOnInvalid_e) override {
    for (const COpS& op : image.Txn().Ops())
      if (refuse && IsInband(op.Label())) return CRet("In-band file refused.", false);
    return CRet(true);
  }
  void ExecuteOp(COpS& op, CTxnS&, CServerDataEngine&) override {
    if (IsInband(op.Label())) std::ofstream(m_log, std::ios::app) << op.Label() << " " << op.Inst().OidStr() << " "
                                                                   << op.Value().ToString() << "\n";
  }

 private:
  static bool IsInband(const std::string& label) { return label == "updateconfigStoreFile" || label == "unitAddDevices"; }
  std::string m_log;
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
  InbandOps inband(argv[1]);
  CParam unit(PARAM_OBJECT);
  unit["unitSerialNumber"] = "K-TEST-1";
  engine.CreateGroup("Unit", COid(0), &inband, unit);
  engine.CreateGroup("Update", COid(0), &inband);
  engine.RegOpDependencyValidator(inband);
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
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command, row, path, name;
    words >> command;
    bool ok = true;
    if (command == "prepare" && (words >> row >> path >> name)) {
      server.GetFileTransfer().PrepareDownload(row, path, name);
    } else if (command == "refuse-inband") {
      int on = 0;
      words >> on;
      inband.refuse = on != 0;
    } else {
      ok = false;
    }
    std::cout << (ok ? "OK" : "ERROR") << std::endl;
  }
  return 0;
}
