// The framework server and its service objects, built and used in the order and with the
// calls kestreld makes at start-up, on the simulated board: adapters eth0/eth1 from the
// system configuration, host commands recorded, the network name step, services, versions.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "CSchedule.h"
#include "TempRoot.h"
#include "talon/CAuth.h"
#include "talon/CDateTime.h"
#include "talon/CDebugLogConfig.h"
#include "talon/CHardware.h"
#include "talon/CImageUpdate.h"
#include "talon/CNetworkServices.h"
#include "talon/CNetworkSettings.h"
#include "talon/COem.h"
#include "talon/COpS.h"
#include "talon/CProfile.h"
#include "talon/CSecurity.h"
#include "talon/CSensors.h"
#include "talon/CServerOpts.h"
#include "talon/CSshTunnels.h"
#include "talon/CSyslog.h"
#include "talon/CTalonClient.h"
#include "talon/CTalonServer.h"
#include "talon/CTxnS.h"
#include "talon/CUtility.h"
#include "talon/CVersions.h"
#include "talon/MallardAgent.h"
#include "talon/TalonPaths.h"

using namespace Talon;

namespace {

// Runs the start-up order inside the test process, against files written under a temporary root,
// and checks the outcome in three places: engine variables, the argument lists held by the shared
// CommandRunner, and small callback objects such as this one. The first test keeps one server
// through the whole sequence, so its later checks rely on state left by earlier steps. The second
// uses a fresh server for TACACS+ users, and the third needs no server, only profile files and
// path settings. Each test builds its TempRoot first, because that turns simulation on and empties
// the command record.
struct Resource {
  CParam Get() {
    CParam p;
    p["deviceType"] = "KESTREL52";
    return p;
  }
};

// Keeps the names in call order and drops the action, so comparing the whole vector checks which
// interfaces were reported and also how often.
struct SyncRecorder {
  std::vector<std::string> names;
  void Sync(std::string name, CNetworkSettings::NetworkSynAction_e) { names.push_back(name); }
};

// Matches a complete argument list, so a missing, extra or reordered argument counts as not found.
// It says nothing about how often or in what order commands came.
bool Recorded(const std::vector<std::string>& argv) {
  for (const auto& r : SysEnv::CommandRunner::Instance().Recorded()) {
    if (r == argv) return true;
  }
  return false;
}

}  // namespace

TEST(StartupSequenceTest, ServerAndServicesAsKestreldBuildsThem) {
  TempRoot root;
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before any object below can read it.
  std::ofstream(root.File("/tmp/systemconfig.json"))
      << R"({"Boards": {"1": {"Configuration": {"MAC": "00:50:c2:aa:00:10", "MAC1": "00:50:c2:aa:00:11"}}},
            "Unit": {"ProductID": "VERRINLIVEDEC", "UnitSerial": "K52-0001"}})";
  std::ofstream(root.File("/usr/share/oem/oem.json")) << R"({"headerModel": "KESTREL52", "enterpriseNumber": "9999"})";
  std::string socket = root.Path() + "/k.sock";
  std::vector<std::string> args{"kestreld", "-f", "--socket", socket};
  std::vector<char*> argv;
  // The pointers refer to the strings inside args, so args must stay alive and unchanged while
  // argv is used. The count passed on is 4, without the closing null entry, as for main.
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  CServerOpts opts(static_cast<int>(args.size()), argv.data(), "", "");
  CDebugLogConfig logConfig(opts.GetDebugLogConfig());
  EXPECT_FALSE(logConfig.IsLoaded());  // no file: the fallback set-up
  XP::CSchedule schedule;
  CTalonServer server(opts);
  CServerDataEngine& engine = server.GetDataEngine();
  COem oem(engine);
  // The eth1:1 string is the alias whose ifconfig call is looked for after eth1 is applied.
  CNetworkSettings network(server, schedule, "10.0.0.61", {}, {"eth1:1 192.168.37.95 netmask 255.255.255.0"}, false);
  CSyslog syslog(engine, oem.GetValue("headerModel"), oem.GetValue("enterpriseNumber"));
  CAuth auth(engine);
  CHardware hardware(engine);
  CImageUpdate update(engine);
  CSecurity security(engine);
  CUtility utility(engine);
  CSensors sensors(engine, true, false);
  // One state object is handed to both the agent and the tunnels built later, so it has to exist
  // before either.
  auto tunnelState = std::make_shared<CSshTunnelsImpl>();
  CNetworkServices services(server);
  MallardAgent agent(server, schedule, tunnelState);
  Resource resource;
  agent.SetResourceCallback(XP::INTERNAL::GetFunctorFactory(&Resource::Get).Bind<&Resource::Get>(&resource));
  EXPECT_EQ(agent.GetResource()["deviceType"].ToString(), "KESTREL52");

  EXPECT_TRUE(security.GenerateSelfSignedCertificate(true, false));
  // The command is recorded, not run, so this proves the arguments only. Both file paths are
  // expected after SysEnv::Path has mapped them.
  EXPECT_TRUE(Recorded({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        SysEnv::Path(CSecurity::KeyFile()), "-out", SysEnv::Path(CSecurity::CertificateFile()),
                        "-days", "3650", "-subj", "/CN=kestrel"}));
  services.AddService("HTTP", CNetworkServices::PROTOCOL_TCP, 80, CNetworkServices::ENABLE_ON,
                      CNetworkServices::ENABLE_ON, CNetworkServices::FILTER_CHAIN_INPUT);
  // The enum arguments are cast integers here, so this call depends on the enumerators' numeric
  // values, not on their names.
  services.AddService("HTTPS", static_cast<CNetworkServices::Protocol_e>(6), 443,
                      static_cast<CNetworkServices::Enable_e>(2), static_cast<CNetworkServices::Enable_e>(2),
                      static_cast<CNetworkServices::FilterChain_e>(1));
  // Kept in a variable because the same functor is needed again to detach the handler at the end.
  auto toSyslog = XP::INTERNAL::GetFunctorFactory(&CSyslog::AddManEvent).Bind<&CSyslog::AddManEvent>(&syslog);
  server.GetEventLog() += toSyslog;
  std::unique_ptr<CSshTunnels> tunnels(new CSshTunnels(server, schedule, tunnelState));
  ASSERT_TRUE(server.StartServer());
  CVersions::AddVersion("Talon", "Talon", "trunk.r9060", "");
  CVersions::AddVersion("TalonSVN", "Talon SVN#", "b'9060'", "");
  EXPECT_EQ(CVersions::ToParam()["TalonSVN"]["version"].ToString(), "b'9060'");
  std::unique_ptr<CDateTime> dateTime(new CDateTime(engine, 1700000000));
  // The value comes from ProductID in the system configuration written at the top.
  CRet product = engine.GetVar(DB_AUTH_USER, "updateProductId", COid(0), true);
  ASSERT_EQ(product.Val().ToString(), "VERRINLIVEDEC");
  dateTime->SetNtpUpdateUserIntervalMs(120000);
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "datetimeNtpInterval", COid(0), true).Val().ToString(), "120000");
  // Only the length is compared, as the time itself moves on; 19 characters fit a form such as
  // 2023-11-14 22:13:20.
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "datetimeNow", COid(0), true).Val().ToString().size(), 19u);

  // The adapters are the board's two, in table order, with the configured MACs.
  CRet names = engine.GetVars(DB_AUTH_USER, CParam("networkadapterName"));
  const CParam& byInst = names.Val()["networkadapterName"];
  ASSERT_EQ(byInst.Length(), 2u);
  // An adapter's instance is its MAC with each hex octet in decimal: 00:50:c2:aa:00:10 gives
  // .0.80.194.170.0.16.
  EXPECT_EQ(byInst.GetKey(0), ".0.80.194.170.0.16");
  EXPECT_EQ(byInst[0].ToString(), "eth0");
  EXPECT_EQ(byInst[1].ToString(), "eth1");
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "networkadapterIpAddress", byInst.GetKey(0), true).Val().ToString(), "10.0.0.61");

  // The network name step of kestreld: rename, first-start defaults of eth1, applied at once.
  SyncRecorder sync;
  // Both synchronizers are added before the apply below, so that the recorder sees its
  // notification.
  network.AddNetworkSynchronizer(
      XP::INTERNAL::GetFunctorFactory(&SyncRecorder::Sync).Bind<&SyncRecorder::Sync>(&sync));
  network.AddNetworkSynchronizer(
      XP::INTERNAL::GetFunctorFactory(&CNetworkServices::SynchronizeNetworkInterfaces)
          .Bind<&CNetworkServices::SynchronizeNetworkInterfaces>(&services));
  COid eth1(byInst.GetKey(1));
  // The variables ending in New hold requested values; the address in use changes only when the
  // apply step succeeds.
  for (auto& kv : std::vector<std::pair<const char*, const char*>>{{"networkadapterAlias", "Network 2"},
                                                                     {"networkadapterModeNew", "2"},
                                                                     {"networkadapterIpAddressNew", "10.0.0.72"},
                                                                     {"networkadapterSubnetMaskNew", "255.255.255.0"},
                                                                     {"networkadapterGatewayNew", "0.0.0.0"}}) {
    engine.UpdateVar(kv.first, eth1, kv.second, false, CParam(PARAM_OBJECT), true);
  }
  CTxnS txn(DB_AUTH_USER);
  COpS apply("networkadapterApplyNew", eth1, CParam("1"));
  // The operation goes straight to the network object, with no client or SendOp in between.
  network.ExecuteOp(apply, txn, engine);
  EXPECT_TRUE(Recorded({"ifconfig", "eth1", "10.0.0.72", "netmask", "255.255.255.0", "up"}));
  EXPECT_TRUE(Recorded({"ifconfig", "eth1:1", "192.168.37.95", "netmask", "255.255.255.0"}));
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "networkadapterIpAddress", eth1, true).Val().ToString(), "10.0.0.72");
  // Exactly one entry: eth1 was reported once and eth0 not at all.
  EXPECT_EQ(sync.names, std::vector<std::string>{"eth1"});

  // An address the interface refuses is not published, and nobody is told it changed.
  SysEnv::CommandRunner::Instance().SetAnswer("ifconfig", [](const SysEnv::CommandRunner::Argv&) {
    SysEnv::CommandResult r;
    r.status = 1;
    return r;
  });
  engine.UpdateVar("networkadapterIpAddressNew", eth1, "10.0.0.73", false, CParam(PARAM_OBJECT), true);
  EXPECT_FALSE(network.Apply(eth1, engine));
  // The runner is shared by the whole process, so the forced failure must be removed here.
  // Otherwise the next refusal could come from it and not from the address check.
  SysEnv::CommandRunner::Instance().ClearAnswers();
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "networkadapterIpAddress", eth1, true).Val().ToString(), "10.0.0.72");
  EXPECT_EQ(sync.names, std::vector<std::string>{"eth1"});

  // Outside input that is not an address never reaches a command.
  SysEnv::CommandRunner::Instance().ClearRecorded();
  // A value starting with a dash could be taken as an option by a command. The record was emptied
  // just before, so the empty list below covers this attempt alone.
  engine.UpdateVar("networkadapterIpAddressNew", eth1, "-rf", false, CParam(PARAM_OBJECT), true);
  EXPECT_FALSE(network.Apply(eth1, engine));
  EXPECT_TRUE(SysEnv::CommandRunner::Instance().Recorded().empty());

  // One service row per service, one adapter row per service and adapter.
  CRet svc = engine.GetVars(DB_AUTH_USER, CParam("networkserviceadapterState.%"));
  // Two services on two adapters give 2 x 2 = 4 rows.
  EXPECT_EQ(svc.Val()["networkserviceadapterState"].Length(), 4u);
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "networkserviceState", COid::Str2Oid("HTTPS", true), true).Val().ToString(),
            "0");

  // Up to here every call went directly to the engine or a service object; from here a client
  // reads the same data through the socket.
  ASSERT_TRUE(server.StartListening());
  CTalonClient client("talon.uigate", 5000, socket);
  EXPECT_EQ(client.ReadVar("talon.uigate", "networkadapterAlias", eth1, true).Val().ToString(), "Network 2");
  // Counted after the read was answered, so the client's connection is certain to be established.
  EXPECT_EQ(server.GetConnectionCount(), 1u);

  // The syslog object was built after the server and is therefore destroyed before it. Detaching
  // here keeps the event log from holding a handler bound to an object that is gone.
  server.GetEventLog() -= toSyslog;
}

TEST(StartupSequenceTest, TacacsUsersComeAndGoWithoutTheirPasswords) {
  TempRoot root;
  std::vector<std::string> args{"kestreld"};
  char* argv[] = {&args[0][0], nullptr};
  CServerOpts opts(1, argv, "", "");
  CTalonServer server(opts, "");
  CServerDataEngine& engine = server.GetDataEngine();
  CAuth auth(engine);
  // The parameter is the user name and password joined by a colon; success creates a users row
  // whose instance is formed from the name.
  ASSERT_TRUE(engine.SendOp("talon.uigate", "tacacsAuthenticateUser", ".1", CParam("tina:s3cret")).Success());
  COid row = COid::Format("v", "tina");
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "usersLoginType", row, true).Val().ToString(), "2");
  // Reading the action variable back gives an empty string, so the password just sent is not kept
  // there.
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "tacacsAuthenticateUser", COid(1), true).Val().ToString(), "");
  EXPECT_EQ(engine.UserLevel("tina"), 2);
  // A web user may not send the internal action.
  EXPECT_FALSE(engine.SendOp("tina", "tacacsAuthenticateUser", ".1", CParam("eve:x")).Success());
  ASSERT_TRUE(engine.SendOp("talon.uigate", "tacacsLogoutUser", ".1", CParam(row.OidStr() + ":" + row.OidStr()))
                  .Success());
  // With the row gone the level falls from 2 to 0.
  EXPECT_EQ(engine.UserLevel("tina"), 0);
  // The state is a plain setting: a write keeps its value.
  ASSERT_TRUE(engine.SendOp("talon.uigate", "tacacsState", ".1", CParam("1")).Success());
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "tacacsState", COid(1), true).Val().ToString(), "1");
  // The rows are inserted past the transaction check, so the action refuses the internal
  // names itself: a TACACS+ server accepting one must not make it a web user.
  for (const char* reserved : {"talon.uigate", "talon.server", "talon.fp"}) {
    SCOPED_TRACE(reserved);
    // The result is deliberately left unchecked; what counts is that neither a users row nor a
    // permissions entry exists afterwards.
    engine.SendOp("talon.uigate", "tacacsAuthenticateUser", ".1", CParam(std::string(reserved) + ":"));
    EXPECT_FALSE(engine.GetVar(DB_AUTH_USER, "usersUsername", COid::Format("v", reserved), true).Success());
    EXPECT_FALSE(engine.GetGroups(DB_AUTH_USER, CParam("UserPermissions"), COid(), 0)
                     .Val()["UserPermissions"]
                     .KeyExists(COid::Format("v", reserved).OidStr()));
  }
}

TEST(StartupSequenceTest, ProfilesAndPaths) {
  TempRoot root;
  std::ofstream(root.File(PROFILES_DIR + "studio.pfl")) << "x";
  // The extension is added only when absent, so both spellings give the same file name.
  EXPECT_EQ(CProfile::GetProfileWithExt("studio"), "studio.pfl");
  EXPECT_EQ(CProfile::GetProfileWithExt("studio.pfl"), "studio.pfl");
  // An empty name, a name with no file and names containing a path separator all give an empty
  // string.
  for (const char* bad : {"", "missing", "../studio", "a/studio", "a\\studio"}) {
    EXPECT_EQ(CProfile::GetProfileWithExt(bad), "") << bad;
  }
  EXPECT_EQ(SYSTEM_CONFIG_FILE.Str(), "/tmp/systemconfig.json");
  SESS_DIR.Override("/tmp/other/");
  // Joining text gives the path without the temporary root; only Resolved puts the root in front.
  EXPECT_EQ(SESS_DIR + "abc.sess", "/tmp/other/abc.sess");
  EXPECT_EQ(SESS_DIR.Resolved(), root.Path() + "/tmp/other/");
  // The override lives in a global object, so it is undone before other tests in the same process
  // can see it.
  SESS_DIR.Reset();
  EXPECT_EQ(std::string(SESS_DIR), "/tmp/sessions/");
}
