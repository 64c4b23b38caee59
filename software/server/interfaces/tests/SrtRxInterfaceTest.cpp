// The SRT input's logic on an in-memory data engine, with a recording SRT module in place
// of the plug-in's: settings and their rules, the adapter look-ups, the receiver's life,
// the statistics and alarms, and the races of polls against reconfiguration.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ReceiverFixture.h"
#include "SrtRxInterface.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/LogCapture.h"
#include "talon/CServerDataEngine.h"
#include "talon/InternalUsers.h"

using Talon::COid;
using Talon::CParam;

namespace {

// What the SRT input asks of its receivers, one line per call.
struct Record : CallRecord {
  Vireo::SrtInputStatus_t status;  // what GetStatus answers
  int created = 0;
  int alive = 0;
  int resets = 0;
};

class RecordingInput : public Vireo::SrtTsInput {
 public:
  RecordingInput(Record& record, int id) : m_Record(record), m_Id(std::to_string(id)) {
    std::lock_guard<std::mutex> g(m_Record.lock);
    ++m_Record.alive;
  }
  ~RecordingInput() override {
    m_Record.Add("destroy#" + m_Id);
    std::lock_guard<std::mutex> g(m_Record.lock);
    --m_Record.alive;
  }
  void Start() override { m_Record.Add("start#" + m_Id); }
  void Stop() override { m_Record.Add("stop#" + m_Id); }
  void Configure(const Vireo::SrtInputConfig_t& c) override {
    m_Record.Add("configure#" + m_Id + " mode " + std::to_string(c.callMode) + " " + c.remoteIp.GetIp() + ":" +
                 std::to_string(c.remotePort) + " local " + c.localIp.GetIp() + ":" + std::to_string(c.localPort));
  }
  Vireo::SrtInputStatus_t GetStatus(bool reset) override {
    std::lock_guard<std::mutex> g(m_Record.lock);
    Vireo::SrtInputStatus_t s = m_Record.status;
    if (reset) {
      ++m_Record.resets;
      m_Record.status = Vireo::SrtInputStatus_t();
    }
    return s;
  }
  void SubscribeTpPerSrtPacket(const CountFunctor_t& f) override { m_Counts.Subscribe(f); }
  void UnsubscribeTpPerSrtPacket(const CountFunctor_t& f) override { m_Counts.Unsubscribe(f); }
  void Count(unsigned int n) { m_Counts(n); }

 private:
  Record& m_Record;
  std::string m_Id;
  XP::CSubscriberList<void(unsigned int)> m_Counts;
};

class RecordingModule : public Vireo::SrtModule {
 public:
  explicit RecordingModule(Record& record) : m_Record(record) {}
  Vireo::SrtTsInput* CreateSrtTsInput() override {
    int id;
    {
      std::lock_guard<std::mutex> g(m_Record.lock);
      id = ++m_Record.created;
    }
    m_Record.Add("create#" + std::to_string(id));
    last = new RecordingInput(m_Record, id);
    return last;
  }
  Vireo::SrtTsOutput* CreateSrtTsOutput() override { return nullptr; }
  RecordingInput* last = nullptr;

 private:
  Record& m_Record;
};

typedef std::vector<std::string> Calls;

class SrtRxInterfaceTest : public ReceiverFixture {
 protected:
  SrtRxInterfaceTest() : ReceiverFixture(".6") {}
  void SetUp() override {
    ReceiverFixture::SetUp();
    Set("datetimeNow", ".0", "2026-12-17 07:00:00");
  }
  void TearDown() override {
    m_Srt.reset();
  }
  void Build(std::shared_ptr<Vireo::SrtModule> module) {
    m_Srt.reset(new SrtRxInterface(m_Engine, m_Schedule, module, [this](const std::string& host, XP::CIpAddress& out) {
      auto it = m_Hosts.find(host);
      if (it == m_Hosts.end()) return false;
      out = XP::CIpAddress(it->second);
      return true;
    }));
  }
  // The SRT input built, on eth0, enabled, a caller of 10.9.0.1:9000 on air as the primary.
  void BuildOnAir() {
    m_Module = std::make_shared<RecordingModule>(m_Record);
    Build(m_Module);
    Set("srtinputNic", ".6", ".1");
    Set("inputsrcState", ".6", "1");
    Set("srtinputRemoteIpAddress", ".6", "10.9.0.1");
    Set("srtinputRemotePort", ".6", "9000");
    Set("inputPrimarySrc", ".0", ".6");  // the source change runs Initialize
  }
  void Write(const std::string& label, const std::string& value) { m_Srt->HandleVars(label, COid(6), CParam(value)); }
  // A client write through the framework: named validators, op dependencies, ExecuteOp.
  Talon::CRet Send(const std::string& label, const std::string& value) {
    return m_Engine.SendOp("talon.uigate", label, COid(6), CParam(value));
  }

  Record m_Record;
  std::shared_ptr<RecordingModule> m_Module;
  std::map<std::string, std::string> m_Hosts{{"encoder.studio", "10.7.7.7"}, {"0.0.0.0", "0.0.0.0"}};
  std::unique_ptr<SrtRxInterface> m_Srt;
};

TEST_F(SrtRxInterfaceTest, DeclaresItsEntryAndPublishesTheAbsentReceiver) {
  Build(nullptr);  // no plug-in: the input stays absent
  EXPECT_EQ(Get("inputsrcLabel"), "SRT");
  EXPECT_EQ(Get("inputsrcId"), "6");
  EXPECT_EQ(Get("inputsrcState"), "2");
  EXPECT_EQ(Get("inputsrcMonitored"), "2");
  EXPECT_EQ(Get("srtinputRateExceedStatus"), "1");
  const std::map<std::string, std::string> zero = {
      {"srtinputConnectionState", "1"}, {"srtinputReconnections", "0"},  {"srtinputRemoteIpAddressStatus", "0.0.0.0"},
      {"srtinputRemotePortStatus", "0"}, {"srtinputEncryptionModeStatus", "1"}, {"srtinputConnectionError", "1"},
      {"srtinputDecryptionState", "1"}, {"srtinputReceivedPackets", "0"}, {"srtinputNakStatus", "1"},
      {"srtinputUncorrectedStatus", "1"}, {"srtinputLostStatus", "1"}};
  for (const auto& v : zero) EXPECT_EQ(Get(v.first), v.second) << v.first;
  Set("srtinputNic", ".6", ".1");
  Set("inputsrcState", ".6", "1");
  Set("inputPrimarySrc", ".0", ".6");
  m_Srt->Initialize();
  EXPECT_FALSE(m_Srt->HasReceiver());
  EXPECT_EQ(m_Srt->GetSrtInputBitrate(), 0u);
  Write("srtinputCountReset", "1");
  EXPECT_EQ(Get("srtinputLastCounterReset"), "2026-12-17 07:00:00");
}

TEST_F(SrtRxInterfaceTest, LocalPortRuleAndCallModes) {
  Build(nullptr);
  struct Step_t {
    const char* label;
    const char* value;
    uint16_t port;
  } steps[] = {
      {"srtinputLocalPortMode", "1", 0}, {"srtinputLocalPort", "7000", 0},  // automatic keeps 0
      {"srtinputLocalPortMode", "2", 7000},                                  // the port written before
      {"srtinputLocalPort", "7001", 7001}, {"srtinputLocalPortMode", "1", 0},
      {"srtinputLocalPortMode", "3", 0},  // another mode leaves the port as it is
      {"srtinputLocalPort", "7002", 0},    {"srtinputLocalPortMode", "2", 7002},
  };
  for (const Step_t& s : steps) {
    Write(s.label, s.value);
    EXPECT_EQ(m_Srt->GetConfig().localPort, s.port) << s.label << " " << s.value;
  }
  const std::pair<const char*, Vireo::SrtCallMode_e> modes[] = {
      {"1", Vireo::SrtCallModeCaller},     {"0", Vireo::SrtCallModeCaller}, {"4", Vireo::SrtCallModeCaller},
      {"2", Vireo::SrtCallModeListener}, {"3", Vireo::SrtCallModeRendezvous}};
  for (const auto& m : modes) {
    Write("srtinputCallMode", m.first);
    EXPECT_EQ(m_Srt->GetConfig().callMode, m.second) << m.first;
  }
}

TEST_F(SrtRxInterfaceTest, RemoteAddressLookUps) {
  Build(nullptr);
  const std::pair<const char*, const char*> cases[] = {
      {"10.3.4.5", "10.3.4.5"},
      {"encoder.studio", "10.7.7.7"},  // resolved (by the test's resolver, never real DNS)
      {"0.0.0.0", "0.0.0.0"},
      {"nowhere.invalid", "0.0.0.0"},  // unknown: no address, never a public stand-in
      {"", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    Write("srtinputRemoteIpAddress", "10.1.1.1");
    Write("srtinputRemoteIpAddress", c.first);
    EXPECT_EQ(m_Srt->GetConfig().remoteIp.GetIp(), c.second) << c.first;
  }
}

TEST_F(SrtRxInterfaceTest, AdapterLookUps) {
  Build(nullptr);
  // At start-up a stored adapter that does not exist is replaced by the first one.
  Set("srtinputNic", ".6", ".9");
  m_Srt->Initialize();
  EXPECT_EQ(Get("srtinputNic"), ".1");
  EXPECT_EQ(Get("srtinputNetwork"), "1");
  EXPECT_EQ(m_Srt->GetNic(), "eth0");
  EXPECT_EQ(m_Srt->GetConfig().localIp.GetIp(), "10.1.0.1");

  const std::pair<const char*, const char*> networks[] = {{"2", "eth1"}, {"1", "eth0"}, {"7", "eth1"}, {"x", "eth1"}};
  for (const auto& n : networks) {
    Write("srtinputNetwork", n.first);
    EXPECT_EQ(m_Srt->GetNic(), n.second) << n.first;
    EXPECT_EQ(Get("srtinputNic"), std::string(n.second) == "eth0" ? ".1" : ".2") << n.first;
  }
  Write("srtinputNic", ".1");
  EXPECT_EQ(m_Srt->GetNic(), "eth0");
  EXPECT_EQ(Get("srtinputNetwork"), "1");
  Write("srtinputNic", ".2");
  EXPECT_EQ(Get("srtinputNetwork"), "2");
  EXPECT_EQ(Get("srtinputLinkStatus"), "2");
  // A row without its three adapter variables changes nothing.
  CParam partial(Talon::PARAM_OBJECT);
  partial["networkadapterName"] = "eth0";
  m_Engine.InsertRow("NetworkAdapter", COid(0), COid(".3"), partial, CParam(), CParam());
  Write("srtinputNic", ".3");
  EXPECT_EQ(m_Srt->GetNic(), "eth1");
}

TEST_F(SrtRxInterfaceTest, ReceiverLifeFollowsStateLinkAndSelection) {
  BuildOnAir();
  EXPECT_EQ(m_Record.Take(), (Calls{"create#1", "configure#1 mode 0 10.9.0.1:9000 local 10.1.0.1:0", "start#1"}));

  // Every forced UpdateInput rebuilds the receiver.
  m_Srt->UpdateInput(true);
  EXPECT_EQ(m_Record.Take(), (Calls{"stop#1", "destroy#1", "create#2", "configure#2 mode 0 10.9.0.1:9000 local 10.1.0.1:0",
                                   "start#2"}));
  // Link down: gone; up again while the backup is on air: the primary still receives, so
  // that its return can be seen.
  m_Srt->SetLinkStatus(LINK_STATUS_DOWN);
  m_Srt->UpdateInput(true);
  EXPECT_EQ(m_Record.Take(), (Calls{"stop#2", "destroy#2"}));
  EXPECT_FALSE(m_Srt->HasReceiver());
  Set("inputBackupSrc", ".0", ".1");
  Set("inputInputActive", ".0", "2");
  m_Srt->SetLinkStatus(LINK_STATUS_UP);
  m_Srt->UpdateInput(true);
  EXPECT_EQ(m_Record.Take(), (Calls{"create#3", "configure#3 mode 0 10.9.0.1:9000 local 10.1.0.1:0", "start#3"}));
  // Neither on air nor the primary: idle, neither configured nor started.
  Set("inputPrimarySrc", ".0", ".2");
  m_Srt->SetLinkStatus(LINK_STATUS_DOWN);
  m_Srt->UpdateInput(true);
  m_Srt->SetLinkStatus(LINK_STATUS_UP);
  m_Srt->UpdateInput(true);
  EXPECT_EQ(m_Record.Take(), (Calls{"stop#3", "destroy#3", "create#4"}));
  // Disabled: gone.
  Write("inputsrcState", "2");
  EXPECT_EQ(m_Record.Take(), (Calls{"stop#4", "destroy#4"}));
  EXPECT_EQ(Get("srtinputLinkStatus"), "2");
}

// A caller or rendezvous without a remote address is never configured: it would call
// nobody (or, once, an unrelated public host).
TEST_F(SrtRxInterfaceTest, NoRemoteAddressKeepsTheReceiverIdle) {
  LogCapture log("kestrel.srtrxinterface");
  BuildOnAir();
  m_Record.Take();
  for (const char* mode : {"1", "3"}) {
    Write("srtinputCallMode", mode);
    Write("srtinputRemoteIpAddress", "");
    m_Record.Take();
    log.Clear();
    m_Srt->UpdateInput(true);
    const Calls calls = m_Record.Take();
    EXPECT_EQ(calls.size(), 3u) << mode;  // stop, destroy, create: no configure, no start
    EXPECT_EQ(calls.back().rfind("create#", 0), 0u) << mode;
    EXPECT_EQ(log.Count("no remote address"), 1u) << mode;
  }
  Write("srtinputCallMode", "2");  // a listener needs none
  m_Record.Take();
  m_Srt->UpdateInput(true);
  const Calls calls = m_Record.Take();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[3].rfind("configure#", 0), 0u);
  EXPECT_EQ(calls[4].rfind("start#", 0), 0u);
}

TEST_F(SrtRxInterfaceTest, SelectionOfTheSourceAndTheBufferClear) {
  m_Module = std::make_shared<RecordingModule>(m_Record);
  Build(m_Module);
  Set("srtinputNic", ".6", ".1");
  Set("inputsrcState", ".6", "1");
  Set("srtinputRemoteIpAddress", ".6", "10.9.0.1");
  Set("inputClearBufferState", ".0", "2");
  Set("inputInputActive", ".0", "2");  // the other side: no receiver activity yet
  EXPECT_TRUE(m_Record.Take().empty());
  Set("inputBackupSrc", ".0", ".6");  // runs Initialize
  EXPECT_EQ(m_Record.Take(), (Calls{"create#1", "configure#1 mode 0 10.9.0.1:0 local 10.1.0.1:0", "start#1"}));
  Write("srtinputRemotePort", "9100");
  EXPECT_EQ(Get("inputClearBufferState", ".0"), "1");
  EXPECT_EQ(m_Record.Take().size(), 5u);  // rebuilt at once
  // Another source in the primary's place clears the flag, though the backup is still SRT.
  Set("inputClearBufferState", ".0", "2");
  Set("inputPrimarySrc", ".0", ".5");
  Write("srtinputRemotePort", "9200");
  EXPECT_EQ(Get("inputClearBufferState", ".0"), "2");
  EXPECT_TRUE(m_Record.Take().empty());  // stored for the next UpdateInput
  EXPECT_EQ(m_Srt->GetConfig().remotePort, 9200u);
  // The side alone changes nothing here.
  Set("inputInputActive", ".0", "1");
  EXPECT_TRUE(m_Record.Take().empty());
}

TEST_F(SrtRxInterfaceTest, StatisticsAlarmsAndReset) {
  BuildOnAir();
  Vireo::SrtInputStatus_t s;
  s.connectionState = Vireo::SrtConnectionConnected;
  s.remoteIp = XP::CIpAddress("10.9.0.1");
  s.remotePort = 9000;
  s.localPort = 40000;
  s.encryptionMode = Vireo::SrtEncryptionAes32;
  s.roundTripTime = 12;
  s.decryptionState = Vireo::SrtDecryptionBadSecret;
  s.connectionError = Vireo::SrtErrorRejected;
  s.receivedPackets = 1000;
  s.lostPackets = 5;
  s.uncorrectedPackets = 1;
  s.recoveredPackets = 4;
  s.linkBandwidth = 100000000;
  const std::map<std::string, std::string> published = {
      {"srtinputConnectionState", "3"}, {"srtinputRemoteIpAddressStatus", "10.9.0.1"},
      {"srtinputRemotePortStatus", "9000"}, {"srtinputLocalPortStatus", "40000"},
      {"srtinputEncryptionModeStatus", "3"}, {"srtinputRoundTripTime", "12"}, {"srtinputConnectionError", "4"},
      {"srtinputDecryptionState", "5"}, {"srtinputReceivedPackets", "1000"}, {"srtinputRecoveredPackets", "4"},
      {"srtinputLinkBandwidth", "100000000"}, {"srtinputTsPacketsPerSrtPacket", "7"}};
  // The receiver's count reaches the input selection's forwarder, which hands it back.
  m_Srt->SubscribeTpPerSrt(XP::INTERNAL::GetFunctorFactory(&SrtRxInterface::UpdateTpPerSrt)
                               .Bind<&SrtRxInterface::UpdateTpPerSrt>(m_Srt.get()));
  m_Module->last->Count(7);

  // NAKs 4, 10, 10 after 0: alarms 2, 2, 1; a fall (after a reset) reads 1.
  const std::pair<uint64_t, const char*> naks[] = {{4, "2"}, {10, "2"}, {10, "1"}, {3, "1"}};
  for (const auto& n : naks) {
    s.naks = n.first;
    {
      std::lock_guard<std::mutex> g(m_Record.lock);
      m_Record.status = s;
    }
    m_Srt->UpdateSrtInputStatus();
    EXPECT_EQ(Get("srtinputNakStatus"), n.second) << n.first;
  }
  for (const auto& v : published) EXPECT_EQ(Get(v.first), v.second) << v.first;
  EXPECT_EQ(Get("srtinputLostStatus"), "1");  // 5 since the first publication, then unchanged

  // A reset publishes the counts reached; the next poll shows the restarted ones, alarms 1.
  s.lostPackets = 9;
  {
    std::lock_guard<std::mutex> g(m_Record.lock);
    m_Record.status = s;
  }
  Set("datetimeNow", ".0", "2026-12-17 08:00:00");
  Write("srtinputCountReset", "1");
  EXPECT_EQ(m_Record.resets, 1);
  EXPECT_EQ(Get("srtinputLostPackets"), "9");
  EXPECT_EQ(Get("srtinputLostStatus"), "2");
  EXPECT_EQ(Get("srtinputLastCounterReset"), "2026-12-17 08:00:00");
  m_Srt->UpdateSrtInputStatus();
  EXPECT_EQ(Get("srtinputLostPackets"), "0");
  EXPECT_EQ(Get("srtinputConnectionState"), "1");
  for (const char* alarm : {"srtinputNakStatus", "srtinputLostStatus", "srtinputUncorrectedStatus"})
    EXPECT_EQ(Get(alarm), "1") << alarm;
}

TEST(SrtRxRateTest, RateStatusAtTheLimit) {
  const std::pair<uint64_t, Status_e> cases[] = {{0, STATUS_NORMAL},
                                                 {30000001, STATUS_NORMAL},
                                                 {31457280, STATUS_NORMAL},
                                                 {31457281, STATUS_ALARM}};
  for (const auto& c : cases) EXPECT_EQ(SrtRxInterface::RateStatus(c.first), c.second) << c.first;
}

TEST(SrtTranslateTest, AllSixMaps) {
  for (int v = -1; v <= 5; ++v) {
    const uint32_t u = static_cast<uint32_t>(v);
    EXPECT_EQ(Srt::Translate(static_cast<SrtCallMode_e>(v)),
              v == 2 ? Vireo::SrtCallModeListener : v == 3 ? Vireo::SrtCallModeRendezvous : Vireo::SrtCallModeCaller);
    EXPECT_EQ(Srt::Translate(static_cast<SrtEncryptionMode_e>(v)),
              v == 2 ? Vireo::SrtEncryptionAes16 : v == 3 ? Vireo::SrtEncryptionAes32 : Vireo::SrtEncryptionNone);
    EXPECT_EQ(static_cast<int>(Srt::Translate(static_cast<Vireo::SrtConnectionState_e>(u))), u <= 2 ? v + 1 : 0);
    EXPECT_EQ(static_cast<int>(Srt::Translate(static_cast<Vireo::SrtConnectionError_e>(u))), u <= 4 ? v + 1 : 0);
    EXPECT_EQ(static_cast<int>(Srt::Translate(static_cast<Vireo::SrtDecryptionState_e>(u))), u <= 4 ? v + 1 : 0);
    EXPECT_EQ(static_cast<int>(Srt::Translate(static_cast<Vireo::SrtEncryptionMode_e>(u))), u <= 2 ? v + 1 : 0);
  }
}

// Settings pass the model's ranges, the named validators and the call-mode rules; the pass
// phrase never reaches a log line.
TEST_F(SrtRxInterfaceTest, ClientWritesAreCheckedAndThePassPhraseStaysOutOfTheLog) {
  LogCapture log("kestrel.srtrxinterface");
  BuildOnAir();
  const std::string secret = "correct-horse-battery";
  EXPECT_TRUE(Send("srtinputPassphrase", secret).Success());
  EXPECT_EQ(m_Srt->GetConfig().passphrase, secret);
  EXPECT_FALSE(Send("srtinputPassphrase", "short").Success());
  EXPECT_FALSE(Send("srtinputRemoteIpAddress", "239.1.1.1").Success());
  EXPECT_FALSE(Send("srtinputRemotePort", "65536").Success());
  EXPECT_FALSE(Send("srtinputStreamId", std::string(513, 's')).Success());
  Talon::CRet listener = Send("srtinputCallMode", "2");  // automatic local port
  EXPECT_FALSE(listener.Success());
  EXPECT_EQ(listener.Msg(), "In SRT listener mode, the local port mode must be manual");
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  EXPECT_GT(log.Count("label: srtinputPassphrase"), 0u);
}

// Polls read the receiver while framework threads rebuild it.
TEST_F(SrtRxInterfaceTest, PollsAgainstForcedRebuilds) {
  BuildOnAir();
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop.load()) {
      m_Srt->UpdateSrtInputStatus();
      m_Srt->GetSrtInputBitrate();
      m_Srt->UpdateBitrateStatus();
    }
  });
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) m_Srt->HandleVars("srtinputCountReset", COid(6), CParam("1"));
  });
  for (int i = 0; i < 100; ++i) m_Srt->UpdateInput(true);
  writer.join();
  stop.store(true);
  poller.join();
  std::lock_guard<std::mutex> g(m_Record.lock);
  EXPECT_EQ(m_Record.alive, 1);
  EXPECT_EQ(m_Record.created, 101);
}

}  // namespace
