// The SRT output's logic on an in-memory data engine, with a recording SRT module in place of
// the plug-in's and the copy receiver on a register window: the settings and their rules,
// turning on and off, the packet count following the copy, status and counter reset, the
// missing remote, the copy receiver's retry, and on/off against packets and the status job.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "MemoryWindow.h"
#include "ReceiverFixture.h"
#include "SrtTxInterface.h"
#include "sysenv/testing/LoopbackPort.h"

using Talon::COid;
using Talon::CParam;

namespace {

// Everything the doubles observe lives here, outside the outputs, so a test can still read it
// after an output has been destroyed. The status is read and written under the lock inherited from
// CallRecord. The counters are atomic because the last test moves them from several threads at
// once.
struct Record : CallRecord {
  Vireo::SrtOutputStatus_t status;  // what GetStatus answers
  // Goes up in the output's constructor and down in its destructor, so 0 after a turn-off means
  // that no output was left behind. The created counter only grows, which is how a second output
  // would show even if the first had gone.
  std::atomic<int> alive{0};
  std::atomic<int> created{0};
  // Packets are counted here and not added to the call list, so traffic never disturbs the exact
  // call sequences the tests compare.
  std::atomic<unsigned> packets{0};
};

class RecordingOutput : public Vireo::SrtTsOutput {
 public:
  explicit RecordingOutput(Record& record) : m_Record(record) { ++m_Record.alive; }
  ~RecordingOutput() override {
    m_Record.Add("destroy");
    --m_Record.alive;
  }
  void SendPacket(const Vireo::TsPacket&) override { ++m_Record.packets; }
  // SetBitrate and Pause leave no trace, so the expected call lists say nothing about them.
  void SetBitrate(unsigned int) override {}
  void Pause(bool) override {}
  // Only the call mode and the two address and port pairs go into the text. A change of another
  // setting, such as the latency, has to be checked through GetConfig.
  void Configure(const Vireo::SrtOutputConfig_t& c) override {
    m_Record.Add("configure mode " + std::to_string(c.callMode) + " " + c.remoteIp.GetIp() + ":" +
                 std::to_string(c.remotePort) + " local " + c.localIp.GetIp() + ":" + std::to_string(c.localPort));
  }
  void SetTpPerPacket(unsigned int n) override { m_Record.Add("packets " + std::to_string(n)); }
  // The copy is taken before the status is cleared, so a resetting read still returns the old
  // values: with 42 sent packets the caller gets 42 and the next read starts from a default
  // status. The clearing covers the connection state as well as the counters.
  Vireo::SrtOutputStatus_t GetStatus(bool reset) override {
    std::lock_guard<std::mutex> g(m_Record.lock);
    Vireo::SrtOutputStatus_t s = m_Record.status;
    if (reset) {
      m_Record.calls.push_back("reset");
      m_Record.status = Vireo::SrtOutputStatus_t();
    }
    return s;
  }

 private:
  Record& m_Record;
};

class RecordingModule : public Vireo::SrtModule {
 public:
  explicit RecordingModule(Record& record) : m_Record(record) {}
  Vireo::SrtTsInput* CreateSrtTsInput() override { return nullptr; }
  // The output is handed over as a raw pointer and nothing here deletes it. The tests see through
  // the destroy call and the alive count that the interface side ends its life.
  Vireo::SrtTsOutput* CreateSrtTsOutput() override {
    ++m_Record.created;
    m_Record.Add("create");
    return new RecordingOutput(m_Record);
  }

 private:
  Record& m_Record;
};

typedef std::vector<std::string> Calls;

class SrtTxInterfaceTest : public ReceiverFixture {
 protected:
  SrtTxInterfaceTest() : ReceiverFixture(".0") {}
  void SetUp() override {
    ReceiverFixture::SetUp();
    Set("datetimeNow", ".0", "2026-12-17 07:00:00");
    SysEnv::SetSimulated(true);  // eth0 and eth1 are loopback
    // Only the keys matter to these tests, so the adapter outputs themselves are null. Key .1
    // stands for eth0 and .2 for eth1; a key that is absent, such as .9 or .5, counts as an
    // unknown adapter.
    m_Outputs[".1"] = nullptr;
    m_Outputs[".2"] = nullptr;
    m_Copy.reset(new TsPacketRxInterface(m_Mem, [](unsigned) {}));
    // The copy arrives on a private loopback port: the tests run side by side.
    m_Copy->SetDestinationIp(XP::CIpAddress("127.0.0.1"));
    m_Copy->SetDestinationPort(SysEnv::Testing::FreeUdpPort());
  }
  void TearDown() override {
    // The interface was built with a reference to the copy receiver, so it has to go first.
    // Simulation is switched off only after both are gone.
    m_Srt.reset();
    m_Copy.reset();
    SysEnv::SetSimulated(false);
  }
  // Builds the interface without initialising it, so a test can seed the data engine beforehand
  // and choose whether Initialize runs. With withModule false the interface is given an empty
  // module pointer.
  void Build(bool withModule = true) {
    std::shared_ptr<Vireo::SrtModule> module;
    if (withModule) module = std::make_shared<RecordingModule>(m_Record);
    m_Srt.reset(new SrtTxInterface(m_Engine, m_Schedule, m_Outputs, *m_Copy, module));
  }
  // Built and initialised, a caller of 10.9.0.1:9000 on eth0 (applied).
  void BuildCaller() {
    // The call mode is not written, so the record keeps mode 0, the caller. Since the output is
    // still off, applying these settings makes no call on the module, and tests can start from an
    // empty call list.
    Build();
    m_Srt->Initialize();
    Write("srtoutputNic", ".1");
    Write("srtoutputRemoteIpAddress", "10.9.0.1");
    Write("srtoutputRemotePort", "9000");
    Write("srtoutputTsPacketsMode", "1");
    m_Srt->UpdateSrtOutput();
  }
  // Calls the handler directly. The configuration record is filled at once, while the output sees
  // a changed setting only when UpdateSrtOutput applies it. The NIC, which also reaches the copy
  // receiver immediately, and the counter reset do not wait for that.
  void Write(const std::string& label, const std::string& value) { m_Srt->HandleVars(label, COid(0), CParam(value)); }
  // Changes only the connection state, so counters a test has already put into the status survive.
  void Connected(bool up) {
    std::lock_guard<std::mutex> g(m_Record.lock);
    m_Record.status.connectionState = up ? Vireo::SrtConnectionConnected : Vireo::SrtConnectionConnecting;
  }

  MemoryWindow m_Mem;
  std::map<std::string, std::shared_ptr<NetworkAdapterOutput>> m_Outputs;
  std::unique_ptr<TsPacketRxInterface> m_Copy;
  // Declared before the interface and so destroyed after it: the outputs keep a reference to this
  // record and write to it even from their destructor.
  Record m_Record;
  std::unique_ptr<SrtTxInterface> m_Srt;
};

TEST_F(SrtTxInterfaceTest, SettingsFillTheRecordByTheirRules) {
  Build();
  // The rows run in order on one interface, so each starts from what the earlier ones left.
  // Numbers too large for their field are cut to its low bits: 300 - 256 = 44 and 70000 - 65536 =
  // 4464. Encryption mode 4 follows a row that left 2 and call mode 7 one that left 2, so their 0
  // shows a fallback and not a value kept.
  struct Case {
    const char* label;
    const char* value;
    std::function<std::string(const Vireo::SrtOutputConfig_t&)> field;
    const char* expected;
  } cases[] = {
      {"srtoutputTimeToLive", "300", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.timeToLive); }, "44"},
      {"srtoutputTypeOfService", "257", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.typeOfService); }, "1"},
      {"srtoutputRemotePort", "70000", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.remotePort); }, "4464"},
      {"srtoutputRemoteIpAddress", "10.9.0.1", [](const Vireo::SrtOutputConfig_t& c) { return c.remoteIp.GetIp(); }, "10.9.0.1"},
      {"srtoutputEncryptionMode", "1", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.encryptionMode); }, "0"},
      {"srtoutputEncryptionMode", "2", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.encryptionMode); }, "1"},
      {"srtoutputEncryptionMode", "3", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.encryptionMode); }, "2"},
      {"srtoutputEncryptionMode", "4", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.encryptionMode); }, "0"},
      {"srtoutputCallMode", "2", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.callMode); }, "1"},
      {"srtoutputCallMode", "3", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.callMode); }, "2"},
      {"srtoutputCallMode", "7", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.callMode); }, "0"},
      {"srtoutputLatency", "400", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.latency); }, "400"},
      {"srtoutputBandwidthOverhead", "50", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.bandwidthOverhead); }, "50"},
      {"srtoutputDiscoveryTimeout", "900", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.discoveryTimeout); }, "900"},
      // The local-port rule: automatic is 0 whatever the port; manual takes the stored port;
      // an unknown mode leaves the record as it was.
      {"srtoutputLocalPort", "5000", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.localPort); }, "0"},
      {"srtoutputLocalPortMode", "2", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.localPort); }, "5000"},
      {"srtoutputLocalPortMode", "3", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.localPort); }, "5000"},
      {"srtoutputLocalPort", "6000", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.localPort); }, "5000"},
      {"srtoutputLocalPortMode", "1", [](const Vireo::SrtOutputConfig_t& c) { return std::to_string(c.localPort); }, "0"},
  };
  for (const Case& c : cases) {
    Write(c.label, c.value);
    // The record is read without UpdateSrtOutput, which shows that the rules are applied when the
    // setting is written and not when it is applied to the output.
    EXPECT_EQ(c.field(m_Srt->GetConfig()), c.expected) << c.label << "=" << c.value;
  }
}

TEST_F(SrtTxInterfaceTest, TheNicTakesAnAdapterOfTheMapOnly) {
  Build();
  // Applies whatever is pending from construction, so that the dirty flag checked below can only
  // come from the NIC write.
  m_Srt->UpdateSrtOutput();
  Write("srtoutputNic", ".9");  // no such adapter output
  EXPECT_FALSE(m_Srt->IsDirty());
  EXPECT_EQ(m_Srt->GetNic(), "");
  Write("srtoutputNic", ".2");
  EXPECT_TRUE(m_Srt->IsDirty());
  EXPECT_EQ(m_Srt->GetNic(), "eth1");
  EXPECT_EQ(m_Copy->GetNic(), "eth1");  // at once
  EXPECT_EQ(m_Srt->GetConfig().localIp.GetIp(), "10.2.0.1");
}

TEST_F(SrtTxInterfaceTest, InitializeReplacesAnUnknownNicAndPublishesTheInitialStatus) {
  // Both values are seeded before the interface exists, like leftovers of an earlier run: an
  // adapter missing from the map, and a connection state of 3, which is what a connected output
  // publishes. Initialize has to replace both.
  Set("srtoutputNic", ".0", ".5");
  Set("srtoutputConnectionState", ".0", "3");
  Build();
  m_Srt->Initialize();
  EXPECT_EQ(Get("srtoutputNic"), ".1");
  EXPECT_EQ(m_Srt->GetNic(), "eth0");
  for (const char* label :
       {"srtoutputNakStatus", "srtoutputDroppedStatus", "srtoutputConnectionError", "srtoutputConnectionState"})
    EXPECT_EQ(Get(label), "1") << label;
  // Initialize also applies the settings it has read, so nothing is pending afterwards, and it
  // does so without creating an output.
  EXPECT_FALSE(m_Srt->IsDirty());
  EXPECT_EQ(m_Record.Take(), Calls{});
}

TEST_F(SrtTxInterfaceTest, TurningOnMakesOneConfiguredOutputAndTurningOffWritesOnlyTheBitrate) {
  BuildCaller();
  // The second call finds the output already on and must neither create another nor configure it
  // again.
  m_Srt->SetOutputState(ENABLE_ENABLED);
  m_Srt->SetOutputState(ENABLE_ENABLED);
  EXPECT_EQ(m_Record.created.load(), 1);
  // The automatic count before any report of the copy is 0.
  EXPECT_EQ(m_Record.Take(), (Calls{"create", "packets 0", "configure mode 0 10.9.0.1:9000 local 10.1.0.1:0"}));
  Connected(true);
  m_Srt->UpdateSrtOutputStatus();
  EXPECT_EQ(Get("outputPresence"), "1");
  EXPECT_EQ(Get("srtoutputConnectionState"), "3");
  // A bitrate other than 0 is planted so that the 0 read after turning off proves a write.
  // Presence 1 and state 3 come from the status run above and must outlast the turn-off.
  Set("outputBitrate", ".0", "1234");
  m_Srt->SetOutputState(ENABLE_DISABLED);
  EXPECT_EQ(m_Record.Take(), Calls{"destroy"});
  EXPECT_EQ(m_Record.alive.load(), 0);
  EXPECT_EQ(Get("outputBitrate"), "0");
  EXPECT_EQ(Get("outputPresence"), "1");
  EXPECT_EQ(Get("srtoutputConnectionState"), "3");
  // The planted 77 would turn into 0 if a repeated turn-off wrote the bitrate again.
  Set("outputBitrate", ".0", "77");
  m_Srt->SetOutputState(ENABLE_DISABLED);  // off while off: nothing at all
  EXPECT_EQ(Get("outputBitrate"), "77");
  EXPECT_EQ(m_Mem.Read(TsPacketRxInterface::kRegCopySwitch), 0u);
}

TEST_F(SrtTxInterfaceTest, SettingsWrittenWhileOffAreAppliedWithoutCallsAndConfigureTheNextTurnOn) {
  BuildCaller();
  Write("srtoutputLatency", "900");
  Write("srtoutputTsPacketsMode", "2");
  Write("srtoutputTsPackets", "5");
  EXPECT_TRUE(m_Srt->IsDirty());
  m_Srt->UpdateSrtOutput();
  EXPECT_FALSE(m_Srt->IsDirty());
  EXPECT_EQ(m_Record.Take(), Calls{});
  m_Srt->SetOutputState(ENABLE_ENABLED);
  EXPECT_EQ(m_Record.Take(), (Calls{"create", "packets 5", "configure mode 0 10.9.0.1:9000 local 10.1.0.1:0"}));
  // The latency is not part of the recorded configure text, so it is read from the record instead.
  EXPECT_EQ(m_Srt->GetConfig().latency, 900u);
  // A change while on reaches the output at the apply; a forced apply reconfigures at once.
  Write("srtoutputTsPackets", "3");
  m_Srt->UpdateSrtOutput();
  // Only the count changed, so only the count is sent. Configuring again here would show as a
  // second entry.
  EXPECT_EQ(m_Record.Take(), Calls{"packets 3"});
  // With nothing pending, the forced call still sends both the count and the whole configuration.
  m_Srt->UpdateSrtTransmit(true);
  EXPECT_EQ(m_Record.Take(), (Calls{"packets 3", "configure mode 0 10.9.0.1:9000 local 10.1.0.1:0"}));
}

TEST_F(SrtTxInterfaceTest, TheAutomaticCountFollowsTheCopyAndTheManualOneStays) {
  BuildCaller();
  m_Srt->SetOutputState(ENABLE_ENABLED);
  m_Record.Take();
  Vireo::TsInputIp::IpStatus_t status;
  // A reported count of 4 is passed on as it is, while a reported 0 becomes 7. That differs from
  // the time before the first report, when the output is given 0.
  for (unsigned n : {4u, 0u}) {
    status.packetsPerDatagram = n;
    m_Copy->UpdateStatus(status);
  }
  EXPECT_EQ(m_Record.Take(), (Calls{"packets 4", "packets 7"}));
  Write("srtoutputTsPacketsMode", "2");
  Write("srtoutputTsPackets", "2");
  m_Srt->UpdateSrtOutput();
  EXPECT_EQ(m_Record.Take(), Calls{"packets 2"});
  // In manual mode the report of 6 must not reach the output, but it has to be remembered: the
  // return to automatic below sends 6 without a new report from the copy.
  status.packetsPerDatagram = 6;
  m_Copy->UpdateStatus(status);  // only stored
  EXPECT_EQ(m_Record.Take(), Calls{});
  Write("srtoutputTsPacketsMode", "1");
  m_Srt->UpdateSrtOutput();
  EXPECT_EQ(m_Record.Take(), Calls{"packets 6"});
}

TEST_F(SrtTxInterfaceTest, ACallerOrRendezvousWithoutRemoteIsNotConfigured) {
  Capture log("vmx.srttxinterface");
  Build();
  m_Srt->Initialize();
  Write("srtoutputNic", ".1");
  m_Srt->UpdateSrtOutput();
  m_Srt->SetOutputState(ENABLE_ENABLED);
  // Even a forced apply only repeats the packet count while the remote is missing; no configure
  // call follows.
  m_Srt->UpdateSrtTransmit(true);
  EXPECT_EQ(m_Record.Take(), (Calls{"create", "packets 0", "packets 0"}));
  // Counts the captured lines that begin with WARN. Two applies met the missing remote, the
  // turn-on and the forced one, yet the warning is expected once.
  size_t warnings = 0;
  for (const std::string& l : log.Lines()) warnings += l.find("WARN") == 0;
  EXPECT_EQ(warnings, 1u);
  // A listener needs no remote.
  Write("srtoutputCallMode", "2");
  m_Srt->UpdateSrtOutput();
  EXPECT_EQ(m_Record.Take(), Calls{"configure mode 1 0.0.0.0:0 local 10.1.0.1:0"});
  // A configured caller whose remote goes is made anew, unconfigured.
  Write("srtoutputCallMode", "1");
  Write("srtoutputRemoteIpAddress", "10.9.0.1");
  Write("srtoutputRemotePort", "9000");
  m_Srt->UpdateSrtOutput();
  // Drops the calls made by the return to a configured caller, so the next list holds only what
  // the loss of the remote causes.
  m_Record.Take();
  Write("srtoutputRemoteIpAddress", "");
  m_Srt->UpdateSrtOutput();
  EXPECT_EQ(m_Record.Take(), (Calls{"destroy", "create", "packets 0"}));
  // One is alive because the old output went before the new one came; 2 would mean that the
  // configured one had been leaked.
  EXPECT_EQ(m_Record.alive.load(), 1);
}

TEST_F(SrtTxInterfaceTest, StatusPublishesStatisticsPresenceAndACountedRateOnlyWhileConnected) {
  BuildCaller();
  m_Srt->SetOutputState(ENABLE_ENABLED);
  {
    std::lock_guard<std::mutex> g(m_Record.lock);
    m_Record.status.reconnections = 2;
    m_Record.status.remoteIp = XP::CIpAddress("10.9.0.1");
    m_Record.status.remotePort = 9000;
    m_Record.status.sentPackets = 700;
    m_Record.status.resentBytes = 1316;
    m_Record.status.connectionError = Vireo::SrtErrorRemoteDisconnected;
    m_Record.status.remoteDecryptionState = Vireo::SrtDecryptionSecured;
    m_Record.status.pathMaximumBandwidth = 99000000;
  }
  // Sets the state to connecting, which is published as connection state 2 and presence 2. A
  // connected output gives 3 and 1, as the turn-on test shows.
  Connected(false);
  m_Srt->UpdateSrtOutputStatus();
  EXPECT_EQ(Get("outputPresence"), "2");
  EXPECT_EQ(Get("srtoutputConnectionState"), "2");
  // Counters, address and port appear as plain text, whereas the connection error and the
  // decryption state are enumerators published by number, here 3 for both.
  const std::pair<const char*, const char*> expected[] = {
      {"srtoutputReconnections", "2"},      {"srtoutputRemoteIpAddressStatus", "10.9.0.1"},
      {"srtoutputRemotePortStatus", "9000"}, {"srtoutputSentPackets", "700"},
      {"srtoutputResentBytes", "1316"},      {"srtoutputConnectionError", "3"},
      {"srtoutputRemoteDecryptionState", "3"}, {"srtoutputPathMaximumBandwidth", "99000000"}};
  for (const auto& e : expected) EXPECT_EQ(Get(e.first), e.second) << e.first;
  // Packets before the connection are sent but not counted.
  Vireo::TsPacket packet;
  for (int i = 0; i < 10; ++i) m_Srt->SendSrtPacketTs(packet, 0);
  EXPECT_EQ(m_Record.packets.load(), 10u);
  // The planted 5 would be overwritten if the status run published a rate, so its survival shows
  // that the ten packets above led to none.
  Set("outputBitrate", ".0", "5");
  m_Srt->UpdateSrtOutputStatus();
  EXPECT_EQ(Get("outputBitrate"), "5");  // not yet stable
}

TEST_F(SrtTxInterfaceTest, ACounterResetWhileOffWritesOnlyItsTimeAndWhileOnPublishesTheResetCounts) {
  BuildCaller();
  // While off there is no output to ask, so only the time of the reset is written and the call
  // list stays empty.
  Write("srtoutputCountReset", "1");
  EXPECT_EQ(Get("srtoutputLastCounterReset"), "2026-12-17 07:00:00");
  EXPECT_EQ(m_Record.Take(), Calls{});
  m_Srt->SetOutputState(ENABLE_ENABLED);
  m_Record.Take();
  {
    std::lock_guard<std::mutex> g(m_Record.lock);
    m_Record.status.sentPackets = 42;
  }
  // The clock moves on an hour so that the second reset time can be told from the first.
  Set("datetimeNow", ".0", "2026-12-17 08:00:00");
  Write("srtoutputCountReset", "1");
  // A single resetting read does both jobs: it clears the output's counters and supplies the 42
  // that is published, the count as it stood before the clearing.
  EXPECT_EQ(m_Record.Take(), Calls{"reset"});
  EXPECT_EQ(Get("srtoutputSentPackets"), "42");
  EXPECT_EQ(Get("srtoutputLastCounterReset"), "2026-12-17 08:00:00");
}

TEST_F(SrtTxInterfaceTest, TheStatusJobStartsACopyReceiverThatCouldNotStart) {
  BuildCaller();
  m_Srt->SetNic("eth7");  // refused on the simulated board
  m_Srt->SetOutputState(ENABLE_ENABLED);
  // Turning on goes ahead although the copy receiver cannot start; the receiver is then left to
  // the status job.
  EXPECT_FALSE(m_Copy->IsStarted());
  // The retry fails as long as the NIC is unusable, and the job has to bear that and try again on
  // its next run.
  m_Srt->UpdateSrtOutputStatus();
  EXPECT_FALSE(m_Copy->IsStarted());
  // Sets the NIC on the receiver itself, which does not start it. The start comes from the
  // following status run, which also sets the copy switch register to 1.
  m_Copy->SetNic("eth0");
  m_Srt->UpdateSrtOutputStatus();
  EXPECT_TRUE(m_Copy->IsStarted());
  EXPECT_EQ(m_Mem.Read(TsPacketRxInterface::kRegCopySwitch), 1u);
  m_Srt->SetOutputState(ENABLE_DISABLED);
  EXPECT_FALSE(m_Copy->IsStarted());
}

TEST_F(SrtTxInterfaceTest, OnAndOffMeetPacketsCountsAndTheStatusJobSafely) {
  BuildCaller();
  m_Mem.SetJournal(false);
  Write("srtoutputTsPacketsMode", "1");
  m_Srt->UpdateSrtOutput();
  std::atomic<bool> stop{false};
  // Packets and count reports come from one thread, as they would from the copy. The count runs
  // from 1 to 7 and round again, so each report differs from the one before and is never 0.
  std::thread feeder([&] {
    Vireo::TsPacket packet;
    Vireo::TsInputIp::IpStatus_t status;
    unsigned n = 0;
    while (!stop.load()) {
      m_Copy->PutTsPacket(packet);
      status.packetsPerDatagram = 1 + (n++ % 7);
      m_Copy->UpdateStatus(status);
    }
  });
  std::thread poller([&] {
    while (!stop.load()) {
      m_Srt->UpdateSrtOutputStatus();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 60; ++i) {
    m_Srt->SetOutputState(ENABLE_ENABLED);
    // The pause leaves the output on long enough for the other two threads to meet it; without it
    // a turn could pass before either had run.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_Srt->SetOutputState(ENABLE_DISABLED);
  }
  // Both threads use the interface, the copy receiver and this function's locals by reference, so
  // they must be stopped and joined before the checks and the teardown.
  stop.store(true);
  feeder.join();
  poller.join();
  EXPECT_EQ(m_Record.alive.load(), 0);
  // At least one packet has to have reached an output. Otherwise turning on and off would never
  // have met any traffic and the test would prove nothing.
  EXPECT_GT(m_Record.packets.load(), 0u);
}

}  // namespace
