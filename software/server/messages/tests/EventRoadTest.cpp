// The whole road in a unit's root, wired as kestreld wires it: a status write, the rule that
// raises the condition, the builder's text and the instance name in the event log and its
// file, the alarm rows, and the syslog datagram with the unit's OEM header.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <algorithm>
#include <cctype>

#include "Bind.h"
#include "MsgFixture.h"
#include "simunit/SimUnit.h"
#include "sysenv/SysPath.h"
#include "talon/CLogActions.h"
#include "talon/COem.h"
#include "talon/CServerOpts.h"
#include "talon/CSyslog.h"
#include "talon/CTalonServer.h"

using namespace Talon;

namespace {

// The SRT input's status and conditions at its input id 6, with a rule as the input's model
// file would declare it; an MPEG-over-IP stream's condition at .1.2, written by its owner.
void DeclareRoadModel() {
  MsgTest::DeclareFixtureModel();
  // The static makes the model load once per process, although SetUp calls this for every test.
  // Errors 2 to 5 raise the connection condition and its context carries the state along. The NAK
  // condition has no rule, so a test can write it directly.
  static bool done = CVarSpecFactory::LoadModel(CParam(R"({"groups": {
    "RoadSrtInput": {"kind": "list", "vars": {
      "srtinputConnectionError": {"kind": "status", "type": "int", "default": "1"},
      "srtinputConnectionState": {"kind": "status", "type": "int", "default": "1"},
      "srtinputConnectionErrCond": {"kind": "condition", "type": "int",
                                    "raisedWhen": {"srtinputConnectionError": [2, 3, 4, 5]},
                                    "context": ["srtinputConnectionState"]},
      "srtinputNakErrCond": {"kind": "condition", "type": "int"}}},
    "RoadMpegIpRx": {"kind": "list", "vars": {"mpegiprxTsSyncLossCond": {"kind": "condition", "type": "int"}}}}})",
                                                       true));
  ASSERT_TRUE(done);
}

// An argument list as main would get it, with the closing null. The cast is needed because argv
// elements are not const.
char* s_argv[] = {const_cast<char*>("kestreld"), nullptr};

// Builds a full simulated unit in a temporary root for each test, so that files, rows and log
// entries of one test can't reach the next.
class EventRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeclareRoadModel();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a literal.
    char tmpl[] = "/tmp/mrtXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    // The unit's files must be in place and the root set before the options and the server are
    // made, so that they start from this root.
    ASSERT_TRUE(SimUnit::Install(SimUnit::Full, m_root));
    SysEnv::SetRoot(m_root);

    m_opts.reset(new CServerOpts(1, s_argv, "", ""));
    m_server.reset(new CTalonServer(*m_opts, ""));
    CServerDataEngine& e = m_server->GetDataEngine();
    // The syslog header is made from two OEM values, so the OEM object has to exist before the
    // CSyslog.
    m_oem.reset(new COem(e));
    m_syslog.reset(new CSyslog(e, m_oem->GetValue("headerModel"), m_oem->GetValue("enterpriseNumber")));
    // Syslog is attached before the server starts, so an entry logged during the start would show
    // up as a datagram as well.
    m_server->GetEventLog() += ToSyslog();
    ASSERT_TRUE(m_server->StartServer());

    for (const char* list : {"FxInputSrc", "FxMpegIp", "FxMpegIpNic", "RoadSrtInput", "RoadMpegIpRx"})
      e.CreateList(list, COid(0), nullptr);
    Set("inputsrcLabel", ".6", "SRT");
    // The row is made without values and so takes the model's defaults: error 1 and state 1, a
    // connection with nothing to report.
    e.InsertRow("RoadSrtInput", COid(0), COid(6));
    e.InsertRow("RoadMpegIpRx", COid(0), COid(".1.2"));
    // The destination ends in a quote character on purpose: it has to come out escaped in the JSON
    // part of the syslog line.
    Set("mpegiprcvDestinationIp", ".1.2", "239.1.1.1\"");
    Set("mpegiprcvPort", ".1.2", "5000");
    Set("mpegiprcvStreamMode", ".1.2", "1");
    Set("mpegiprxNic", ".1.2", "1");
    Set("mpegipnicIpAddr", ".1.1", "192.168.1.20");

    // The unit's syslog socket.
    m_log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = SysEnv::Path("/dev/log");
    std::filesystem::create_directories(m_root + "/dev");
    // Strictly less leaves room for the terminating zero that strcpy adds.
    ASSERT_LT(path.size(), sizeof a.sun_path);
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(bind(m_log, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  void TearDown() override {
    // Detached while both the log and the CSyslog still exist. The server may be null if SetUp
    // stopped early.
    if (m_server) m_server->GetEventLog() -= ToSyslog();
    m_server.reset();
    if (m_log >= 0) close(m_log);
    SysEnv::SetRoot("");
    // With an error code the removal reports a failure here instead of throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  // A new functor is made on each call, so removing it relies on two functors bound to the same
  // object and method comparing equal.
  CManagedEventLog::Functor_t ToSyslog() {
    return XP::INTERNAL::GetFunctorFactory(&CSyslog::AddManEvent).Bind<&CSyslog::AddManEvent>(m_syslog.get());
  }
  // A status as its owner publishes it (the row is made where missing).
  void Set(const std::string& label, const std::string& inst, const std::string& value) {
    CServerDataEngine& e = m_server->GetDataEngine();
    // The list's name comes from the variable's own spec, so callers give only label and instance.
    // A failed read is taken to mean that the row is missing.
    const std::string list = CVarSpecFactory::GetVarSpec(label).Group();
    if (!e.GetVar(DB_AUTH_USER, label, COid(inst), true).Success()) e.InsertRow(list, COid(0), COid(inst));
    e.UpdateVar(label, COid(inst), value);
  }
  std::string Get(const std::string& label, const COid& inst) {
    return m_server->GetDataEngine().GetVar(DB_AUTH_USER, label, inst, true).Val().ToString();
  }
  // The next datagram on the syslog socket; "" when none is waiting.
  std::string Datagram() {
    // recv drops what doesn't fit, so the buffer must hold at least CSyslog::kMaxDatagram bytes or
    // the size check on the long line would fail. Since the call doesn't wait, the tests count on
    // the line being sent before Set returns.
    char buf[4096];
    ssize_t n = recv(m_log, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  CParam Entries() { return m_server->GetEventLog().GetEntries(); }

  std::string m_root;
  int m_log = -1;
  std::unique_ptr<CServerOpts> m_opts;
  std::unique_ptr<CTalonServer> m_server;
  std::unique_ptr<COem> m_oem;
  std::unique_ptr<CSyslog> m_syslog;
};

// "<pri>Mmm dd HH:MM:SS kestreld: " followed by text, exactly.
::testing::AssertionResult IsSyslogLine(const std::string& line, const std::string& pri, const std::string& text) {
  const std::string shape = "Aaa 00 00:00:00";  // A upper, a lower, 0 digit (the day's tens may be blank)
  // The length is checked here so that the loop and the later substr stay inside the line.
  bool ok = line.compare(0, pri.size(), pri) == 0 && line.size() >= pri.size() + shape.size();
  for (size_t i = 0; ok && i < shape.size(); ++i) {
    // The character tests are undefined for negative values, so the byte is made unsigned first.
    const unsigned char c = static_cast<unsigned char>(line[pri.size() + i]);
    switch (shape[i]) {
      case 'A': ok = std::isupper(c); break;
      case 'a': ok = std::islower(c); break;
      // Position 4 is the tens digit of the day, blank in a date such as "Jan  1".
      case '0': ok = std::isdigit(c) || (i == 4 && c == ' '); break;
      default: ok = c == static_cast<unsigned char>(shape[i]);
    }
  }
  ok = ok && line.substr(pri.size() + shape.size()) == " kestreld: " + text;
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "line: " << line;
}

}  // namespace

TEST_F(EventRoadTest, AStatusRaisesAndClearsTheConditionIntoTheLogAndSyslog) {
  ASSERT_TRUE(m_server->StartListening());
  EXPECT_EQ(Entries().Length(), 0u);  // a healthy unit logs nothing at start
  EXPECT_EQ(Datagram(), "");

  // The state goes first because the write of the error is what raises the condition, and the rule
  // takes the state along at that moment.
  Set("srtinputConnectionState", ".6", "2");
  Set("srtinputConnectionError", ".6", "4");
  EXPECT_EQ(Get("srtinputConnectionErrCond", COid(6)), "2");
  CParam entries = Entries();
  ASSERT_EQ(entries.Length(), 1u);
  EXPECT_EQ(entries[0]["msg"].ToString(), "SRT Receive Connection Error: The remote stream rejected the connection.");
  EXPECT_EQ(entries[0]["location"].ToString(), "Input SRT");
  EXPECT_EQ(entries[0]["transition"].ToInt32(), 3);
  EXPECT_NE(CLogActions::GetEventLog(1).find(
                "\tRAISED\tInput SRT\tSRT Receive Connection Error: The remote stream rejected the connection.\n"),
            std::string::npos)
      << CLogActions::GetEventLog(1);
  // An alarm row's instance is the condition's own OID followed by the instance it was raised at,
  // here 6.
  const COid alarm = COid::Str2Oid("srtinputConnectionErrCond", true) + COid(6);
  EXPECT_EQ(Get("alarmState", alarm), "3");
  EXPECT_EQ(Get("syscondName", alarm), "SRT Receive Connection Error: The remote stream rejected the connection.");
  EXPECT_EQ(Get("syscondLoc", alarm), "Input SRT");
  const std::string raised = Datagram();
  // The priority is facility times 8 plus severity: 132 is 16 * 8 + 4, a warning. The cleared line
  // below has 133, severity 5, a notice.
  EXPECT_TRUE(IsSyslogLine(raised, "<132>",
                          "Kestrel 52[32473] Input SRT: SRT Receive Connection Error: The remote stream rejected the "
                          "connection."));

  // Error 1 ("None"): the rule clears the condition.
  Set("srtinputConnectionError", ".6", "1");
  // The alarm row stays after the clear and its state goes from 3 to 2.
  EXPECT_EQ(Get("alarmState", alarm), "2");
  const std::string cleared = Datagram();
  EXPECT_TRUE(IsSyslogLine(cleared, "<133>", "Kestrel 52[32473] Input SRT: SRT Receive Connection OK"));
  EXPECT_EQ(Entries().Length(), 2u);

  // A value no builder words: no entry, no line.
  Set("srtinputNakErrCond", ".6", "3");
  EXPECT_EQ(Entries().Length(), 2u);
  EXPECT_EQ(Datagram(), "");
}

TEST_F(EventRoadTest, AClientsLabelNeitherForgesNorFloodsTheLog) {
  ASSERT_TRUE(m_server->StartListening());
  // The label holds a line break, a made-up syslog header and enough text to overrun a datagram.
  Set("inputsrcLabel", ".6", "SRT\n<132>Jan  1 00:00:00 kestreld: forged" + std::string(5000, 'x'));
  Set("srtinputConnectionError", ".6", "2");
  const std::string line = Datagram();
  // The line is cut exactly at the limit, and the line break has become a space, so the made-up
  // header stays inside the text.
  EXPECT_EQ(line.size(), CSyslog::kMaxDatagram);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find("Input SRT <132>Jan  1 00:00:00 kestreld: forgedxxx"), std::string::npos) << line;
  EXPECT_EQ(Datagram(), "");  // one datagram
  // The event-log file keeps one line per entry, whole.
  const std::string file = CLogActions::GetEventLog(0);
  // The file replaces the line break too but doesn't shorten the label: all 5000 characters must
  // be there.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1);
  EXPECT_NE(file.find("\tInput SRT <132>Jan  1 00:00:00 kestreld: forged" + std::string(5000, 'x') + "\tSRT Receive"),
            std::string::npos);
}

TEST_F(EventRoadTest, AReceiveConditionsLineCarriesTheReceiveDetails) {
  ASSERT_TRUE(m_server->StartListening());
  Set("mpegiprxTsSyncLossCond", ".1.2", "2");
  CParam entries = Entries();
  ASSERT_EQ(entries.Length(), 1u);
  // The name ends in "NIC " because it uses mpegipreceiveNic, which SetUp leaves unset;
  // mpegiprxNic serves the details only.
  EXPECT_EQ(entries[0]["location"].ToString(), "Decoder 1 MPEG/IP Stream 2 NIC ");
  const std::string line = Datagram();
  // The details follow the text after one space, with mode 1 already worded as Multicast and the
  // quote in the destination escaped.
  EXPECT_NE(line.find(R"(Decoder 1 MPEG/IP Stream 2 NIC : TS Sync Loss Error {"MpegIpNic":{"mpegipnicIpAddr":)"
                      R"("192.168.1.20"},"MpegIpRx":{"mpegiprcvDestinationIp":"239.1.1.1\"","mpegiprcvPort":"5000",)"
                      R"("mpegiprcvStreamMode":"Multicast"}})"),
            std::string::npos)
      << line;
}
