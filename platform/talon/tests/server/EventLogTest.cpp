// Managed event log: builders found by key, entries, alarms and system conditions, the
// delegate to syslog, the event-log file other programs read.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "DemoModel.h"
#include "TempRoot.h"
#include "talon/CLogActions.h"
#include "talon/CServerOpts.h"
#include "talon/CSyslog.h"
#include "talon/CTalonFunctorFactory.h"
#include "talon/CTalonServer.h"

using namespace Talon;

namespace {

// Two-state builder as the unit's message builders are: 1 cleared, 2 raised, else no text.
class DemoCondMsgBuilder : public CTalonFunctor {
 public:
  // The extra data given to UpdateVar arrives here as "extData", so the text can name a reason
  // that the value itself does not hold.
  CRet Execute(const CParam& p, CDataEngine&) override {
    CRet r;
    int v = p["newVal"].ToInt32(0);
    if (v == 1) {
      r.Val()["msg"] = "Demo OK";
      r.Val()["transition"] = CManagedEventLog::MSG_TRANSITION_CLEARED;
    } else if (v == 2) {
      r.Val()["msg"] = "Demo failed: " + p["extData"]["why"].ToString();
      r.Val()["transition"] = CManagedEventLog::MSG_TRANSITION_RAISED;
    } else {
      // Failure tells the log that there is no text, and it then makes no entry, as the test shows
      // with the value 7.
      r.Success(false);
    }
    return r;
  }
};
class DemoInstFunctor : public CTalonFunctor {
 public:
  // Provides the location part of an entry: instance .0 becomes "Demo unit .0".
  CRet Execute(const CParam& p, CDataEngine&) override {
    CRet r;
    r.Val() = "Demo unit " + p["inst"].ToString();
    return r;
  }
};
// The first key ends in the variable's label, the second in the area name that SetUp passes to
// SetArea. A changed name on either side would break the link.
CTalonFunctorCreator<DemoCondMsgBuilder> s_builder("kestrel.logmsg.demoCond");
CTalonFunctorCreator<DemoInstFunctor> s_inst("kestrel.demo");

char* s_argv[] = {const_cast<char*>("kestreld"), nullptr};

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

class EventLogTest : public ::testing::Test {
 protected:
  // The order matters: the handler creates its groups from the declared model inside the server's
  // engine, and the syslog delegate is attached before the server starts.
  void SetUp() override {
    Demo::DeclareModel();
    m_server.reset(new CTalonServer(m_opts, ""));
    m_handler.reset(new Demo::Handler(m_server->GetDataEngine()));
    m_server->GetEventLog().SetArea("demo", "demo");
    m_syslog.reset(new CSyslog(m_server->GetDataEngine(), "KESTREL52", "1234"));
    m_server->GetEventLog() += Sub();
    ASSERT_TRUE(m_server->StartServer());
  }
  // The delegate is bound to the address of m_syslog, so it is detached while both the log and
  // that object exist. The handler goes before the server because it refers to the server's
  // engine.
  void TearDown() override {
    m_server->GetEventLog() -= Sub();
    m_handler.reset();
    m_server.reset();
  }
  // A local syslog socket under the root, receiving the lines; -1 when it cannot be bound.
  int BindDevLog() {
    // A datagram socket keeps message borders, so one recv returns exactly one syslog line. The
    // caller owns the returned descriptor and closes it.
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string devLog = m_root.File("/dev/log");
    // The path with its closing zero must fit into sun_path, which is 108 bytes on Linux, so the
    // root has to stay short.
    std::strcpy(a.sun_path, devLog.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    return -1;
  }
  // Builds a new functor on each call. Removal still works because functors with the same method
  // and object compare equal.
  CManagedEventLog::Functor_t Sub() {
    return XP::INTERNAL::GetFunctorFactory(&CSyslog::AddManEvent).Bind<&CSyslog::AddManEvent>(m_syslog.get());
  }
  void Set(const std::string& value, const std::string& why = "") {
    CParam extra(PARAM_OBJECT);
    extra["why"] = why;
    m_server->GetDataEngine().UpdateVar("demoCond", COid(0), value, false, extra);
  }
  std::string Alarm(const char* label) {
    // An alarm is found under the label of its condition turned into an OID, followed by the
    // condition's instance, here .0.
    COid alarm = COid::Str2Oid("demoCond", true);
    alarm += COid(0);
    return m_server->GetDataEngine().GetVar(DB_AUTH_USER, label, alarm, true).Val().ToString();
  }

  TempRoot m_root;
  CServerOpts m_opts{1, s_argv, "", ""};
  std::unique_ptr<CTalonServer> m_server;
  std::unique_ptr<Demo::Handler> m_handler;
  std::unique_ptr<CSyslog> m_syslog;
};

TEST_F(EventLogTest, ConditionChangesBecomeEntriesAlarmsAndSyslogLines) {
  // Bound before the first change, because the line is sent while Set runs. The recv below does
  // not wait and would find nothing if the socket came later.
  int logFd = BindDevLog();
  ASSERT_GE(logFd, 0);

  Set("2", "no signal");
  CParam entries = m_server->GetEventLog().GetEntries();
  ASSERT_EQ(entries.Length(), 1u);
  EXPECT_EQ(entries[0]["msg"].ToString(), "Demo failed: no signal");
  EXPECT_EQ(entries[0]["transition"].ToInt32(), 3);
  EXPECT_EQ(entries[0]["location"].ToString(), "Demo unit .0");
  EXPECT_EQ(Alarm("alarmState"), "3");
  EXPECT_EQ(Alarm("syscondName"), "Demo failed: no signal");
  EXPECT_EQ(Alarm("syscondLoc"), "Demo unit .0");

  char buf[512];
  ssize_t n = recv(logFd, buf, sizeof buf, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  std::string line(buf, static_cast<size_t>(n));
  // The number is facility times 8 plus severity: 16 * 8 + 4 = 132.
  EXPECT_EQ(line.compare(0, 5, "<132>"), 0) << line;  // local0, warning
  EXPECT_NE(line.find("KESTREL52[1234] Demo unit .0: Demo failed: no signal"), std::string::npos) << line;
  close(logFd);

  // An alarm at 3 is found by value; once cleared the query answers null.
  EXPECT_FALSE(m_server->GetDataEngine().GetVarsByValue(DB_AUTH_USER, CParam("alarmState.%"), "3").Val().IsNull());
  Set("1");
  EXPECT_EQ(Alarm("alarmState"), "2");
  EXPECT_TRUE(m_server->GetDataEngine().GetVarsByValue(DB_AUTH_USER, CParam("alarmState.%"), "3").Val().IsNull());
  // Clearing lowers the severity from warning to notice: 16 * 8 + 5 = 133.
  EXPECT_EQ(m_syslog->GetRecent().back().compare(0, 5, "<133>"), 0);

  // A value the builder has no text for makes no entry; neither does an unchanged value.
  Set("7");
  Set("7");
  // Still the two entries for raised and cleared: the first 7 has no text, and the second does not
  // change the value.
  EXPECT_EQ(m_server->GetEventLog().GetEntries().Length(), 2u);
  EXPECT_EQ(m_syslog->GetRecent().size(), 2u);

  // Other programs read the same entries from the event-log file.
  std::string text = CLogActions::GetEventLog(1);
  // The argument 1 yields just the newest entry, so the text of the earlier raise must be absent.
  // With 0, as below, older entries are included.
  EXPECT_NE(text.find("CLEARED\tDemo unit .0\tDemo OK\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("no signal"), std::string::npos);
  EXPECT_NE(CLogActions::GetEventLog(0).find("RAISED\tDemo unit .0\tDemo failed: no signal\n"), std::string::npos);
}

TEST_F(EventLogTest, UnsubscribedDelegateAndLabelsWithoutBuildersStayQuiet) {
  // Taking the delegate away silences syslog alone: the log still makes its entry, as the count of
  // 1 shows.
  m_server->GetEventLog() -= Sub();
  EXPECT_EQ(m_server->GetEventLog().GetSize(), 0u);
  Set("2");
  EXPECT_EQ(m_server->GetEventLog().GetEntries().Length(), 1u);
  EXPECT_TRUE(m_syslog->GetRecent().empty());
  m_server->GetEventLog() += Sub();  // TearDown removes it again

  // A watched variable without a builder: no entry, no alarm.
  m_server->GetEventLog().Watch("demoRate");
  m_server->GetDataEngine().UpdateVar("demoRate", COid(0), "33");
  EXPECT_EQ(m_server->GetEventLog().GetEntries().Length(), 1u);
}

TEST_F(EventLogTest, SyslogLinesAreOneLineAndAtMostOneDatagramOfTextsClientsWrote) {
  int logFd = BindDevLog();
  ASSERT_GE(logFd, 0);

  // The cases cover control characters inside the texts, plain text far over the limit, and
  // two-byte characters where a cut by bytes could leave half of one.
  const struct {
    std::string location, msg;
  } cases[] = {
      {"Input Forged\n<132>Jan  1 00:00:00 kestreld: fake", "Demo failed\r\x01\x7f"},
      {"Input " + std::string(5000, 'x'), "Demo failed"},
      {"Input " + Repeat("\xc3\xa9", 600), "Demo failed"},  // the cut falls inside an "é"
  };
  for (const auto& c : cases) {
    CParam entry(PARAM_OBJECT);
    entry["label"] = "demoCond";
    entry["inst"] = ".0";
    entry["transition"] = 3;
    entry["location"] = c.location;
    entry["msg"] = c.msg;
    // The entry is built by hand and passed straight to the delegate, so the texts reach it
    // exactly as written, without a builder or the log in between.
    m_syslog->AddManEvent(entry, CParam(PARAM_OBJECT));
    // Larger than the datagram limit, so an overlong line would show up as such and not be cut by
    // recv.
    char buf[4096];
    ssize_t n = recv(logFd, buf, sizeof buf, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    std::string line(buf, static_cast<size_t>(n));
    EXPECT_LE(line.size(), CSyslog::kMaxDatagram);
    EXPECT_EQ(line, m_syslog->GetRecent().back());
    // Without the cast, bytes above 0x7f would be negative where char is signed and would count as
    // control characters.
    for (char ch : line) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << line;
  }
  // Each control character becomes one space: the line feed turns into the space before "<132>",
  // and the three bytes after "failed" into the three spaces at the end.
  EXPECT_NE(m_syslog->GetRecent()[0].find("Input Forged <132>Jan  1 00:00:00 kestreld: fake: Demo failed   "),
            std::string::npos);
  // One-byte characters can be cut anywhere, so this line fills the limit exactly.
  EXPECT_EQ(m_syslog->GetRecent()[1].size(), CSyslog::kMaxDatagram);
  // "<132>" + 15-character stamp + " kestreld: KESTREL52[1234] Input " is 53 bytes: byte
  // 1024 is the second half of an "é", so the whole character goes.
  const std::string cut = m_syslog->GetRecent()[2];
  // After the 53 bytes, 971 of the 1024 remain; 485 whole characters take 970 of them, which gives
  // 1023.
  EXPECT_EQ(cut.size(), CSyslog::kMaxDatagram - 1);
  EXPECT_EQ(cut.substr(cut.size() - 2), "\xc3\xa9");
  close(logFd);
}
