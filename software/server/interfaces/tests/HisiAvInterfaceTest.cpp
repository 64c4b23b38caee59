// The A/V interface's link behaviour in process: the ready check and the watchdog in
// virtual time, the configuration on a ready report, the re-arming of the ready check,
// the senders of its own, the receive queue's bound, retries, and its stop.
#include <atomic>
#include <chrono>
#include <thread>

#include "HisiAvFixture.h"
#include "sysenv/testing/LogCapture.h"
#include "link/SsDataTables.h"

using namespace HisiAvTest;
using Talon::COid;

namespace {

const char* const kCategory = "kestrel52.hisiavinterface";

bool WaitUntil(const std::function<bool()>& ready, int ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Times (ms) at which check-ready requests went out; each must be followed by its end.
std::vector<uint64_t> CheckReadyTimes(const std::vector<RecordingLink::Sent_t>& sent) {
  std::vector<uint64_t> times;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].record != Direct(7, 1)) continue;
    EXPECT_TRUE(i + 1 < sent.size() && sent[i + 1].record == kEnd);
    times.push_back(sent[i].atMs);
  }
  return times;
}

// The settings the ready configuration must carry: every setting item of the mapped
// groups, once per instance the unit has.
size_t MappedSettingCount(unsigned analog, unsigned decode) {
  auto settings = [](COpSsData** table) {
    size_t n = 0;
    for (; *table; ++table) n += Talon::CVarSpecFactory::GetVarSpec((*table)->GetName()).GetSchemaType() == 2;
    return n;
  };
  size_t n = 0;
  for (COpSsData** t : {pidLockSsData, selectedServiceSsData, selectedOtherSsData, serviceSelectionSsData, videoSsData,
                        serviceLockSsData, videoOutputSsData, compositeSsData, avSsConfigSsData, overlaySsData})
    n += settings(t);
  n += analog * settings(analogAudioSsData);
  n += decode * (settings(selectedAudioSsData) + settings(audioPidLockSsData) + settings(audioSrvSsData) +
                 settings(decoderAdvanceSettingSsData));
  return n;
}

class HisiAvInterfaceTest : public HisiAvFixture {};

TEST_F(HisiAvInterfaceTest, AsksForReadyAtOnceThenEveryFourSecondsUntilTheFirstReadyReport) {
  Build();
  ASSERT_TRUE(m_clock.AdvanceTo(12000, 1));
  EXPECT_EQ(CheckReadyTimes(m_link.Take()), (std::vector<uint64_t>{0, 4000, 8000, 12000}));
  EXPECT_TRUE(m_iface->IsCheckingReady());

  Receive(Text(3, "hisiav_ready"));
  EXPECT_EQ(Read("hisisystemReady", COid(0)), "1");
  EXPECT_FALSE(m_iface->IsCheckingReady());
  m_link.Take();
  ASSERT_TRUE(m_clock.AdvanceTo(60000, 1));
  EXPECT_TRUE(m_link.Take().empty());
}

TEST_F(HisiAvInterfaceTest, ReadyWithTheInstalledVersionSendsFeaturesStatusEnableAndEverySetting) {
  Build({/*uhd*/ true, /*playback*/ true, /*ac3*/ false, /*analog*/ 2, /*decode*/ 1, /*sdi*/ 0});
  ASSERT_TRUE(m_clock.AdvanceTo(0, 1));
  m_link.Take();
  Publish("sdcardHisiVersion", COid(0), "3.1.4");
  Receive(Text(2, "3.1.4"));
  EXPECT_EQ(Read("hisisystemSoftwareVersion", COid(0)), "3.1.4");
  EXPECT_TRUE(m_link.Take().empty());
  Receive(Text(3, "hisiav_ready"));
  const std::vector<Bytes> sent = m_link.TakeRecords();

  // The feature items first, in table order at index 0, without an end of their own.
  size_t i = 0;
  for (COpSsData** item = avSsConfigSsData; *item; ++item, ++i) {
    ASSERT_LT(i, sent.size());
    ASSERT_GE(sent[i].size(), 6u);
    EXPECT_EQ(sent[i][1] | sent[i][2] << 8, static_cast<int>((*item)->GetOpId())) << (*item)->GetName();
    EXPECT_EQ(sent[i][3], 1);
    EXPECT_EQ(sent[i][4], 0);
  }
  EXPECT_EQ(sent[7], (Bytes{0, 101, 0, 1, 0, 1, 2}));   // avssconfigAudioCountAnalog
  EXPECT_EQ(sent[16], (Bytes{0, 109, 0, 1, 0, 1, 1}));  // avssconfigPlaybackRecordingAvail
  EXPECT_EQ(sent[17], (Bytes{0, 111, 0, 1, 0, 1, 1}));  // avssconfigUhdDecodingAvail
  // Status reporting on, closed at once; then every setting and one end.
  ASSERT_GT(sent.size(), i + 3);
  EXPECT_EQ(sent[i], Direct(4, 1));
  EXPECT_EQ(sent[i + 1], kEnd);
  EXPECT_EQ(sent.back(), kEnd);
  const std::vector<Bytes> settings(sent.begin() + i + 2, sent.end() - 1);
  EXPECT_EQ(settings.size(), MappedSettingCount(2, 1));
  for (const Bytes& s : settings) EXPECT_EQ(s[0], 0);
  // The stored manual format (the default) and both analogue outputs.
  const Bytes manualFormat{0, 0x06, 0x01, 1, 0, 4, 0, 0, 0x0C, 0x43};
  EXPECT_EQ(std::count(settings.begin(), settings.end(), manualFormat), 1);
  EXPECT_EQ(std::count(settings.begin(), settings.end(), (Bytes{0, 18, 0, 1, 0, 1, 2})), 1);
  EXPECT_EQ(std::count(settings.begin(), settings.end(), (Bytes{0, 18, 0, 1, 1, 1, 2})), 1);

  // A restarted SoC that reports ready again gets everything again.
  Receive(Text(3, "hisiav_ready"));
  EXPECT_EQ(m_link.TakeRecords(), sent);
  EXPECT_FALSE(m_iface->IsCheckingReady());
}

TEST_F(HisiAvInterfaceTest, ReadyConfiguresOnlyWhenTheVersionsMatchOrNoneIsInstalled) {
  struct Case {
    const char* installed;  // nullptr: never published
    const char* reported;
    bool configures;
  } cases[] = {
      {"3.1.4", "3.1.4", true},
      {"3.1.5", "3.1.4", false},
      {"", "3.1.4", true},
      {nullptr, "3.1.4", true},
      {"3.1.4", nullptr, false},  // no version report: "0" differs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.installed ? c.installed : "(none)") + " / " + (c.reported ? c.reported : "(none)"));
    StartServer("");
    Build();
    ASSERT_TRUE(m_clock.AdvanceTo(0, 1));
    m_link.Take();
    if (c.installed) Publish("sdcardHisiVersion", COid(0), c.installed);
    if (c.reported) Receive(Text(2, c.reported));
    Receive(Text(3, "hisiav_ready"));
    EXPECT_EQ(Read("hisisystemReady", COid(0)), "1");
    EXPECT_FALSE(m_iface->IsCheckingReady());
    const std::vector<Bytes> sent = m_link.TakeRecords();
    EXPECT_EQ(!sent.empty(), c.configures);
    if (c.configures && !sent.empty()) {
      EXPECT_EQ(sent.back(), kEnd);
    }
  }
}

TEST_F(HisiAvInterfaceTest, AVersionReportReArmsTheCheckAfterAPeriodAndAReadyReportEndsIt) {
  Build();
  ASSERT_TRUE(m_clock.AdvanceTo(0, 1));
  Receive(Text(3, "hisiav_ready"));
  ASSERT_TRUE(m_clock.AdvanceTo(10000, 1));
  m_link.Take();

  // Version then ready within the period: no request at all.
  Receive(Text(2, "3.1.4"));
  EXPECT_TRUE(m_iface->IsCheckingReady());
  ASSERT_TRUE(m_clock.AdvanceTo(13000, 1));
  Receive(Text(3, "hisiav_ready"));
  m_link.Take();
  ASSERT_TRUE(m_clock.AdvanceTo(30000, 1));
  EXPECT_TRUE(CheckReadyTimes(m_link.Take()).empty());

  // Version without ready (a SoC whose ready report never comes): the first request 4 s
  // after the report at the earliest, then every 4 s; its answer ends the check.
  Receive(Text(2, "3.1.4"));
  ASSERT_TRUE(m_clock.AdvanceTo(39000, 1));
  std::vector<uint64_t> times = CheckReadyTimes(m_link.Take());
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GE(times[0], 34000u);
  EXPECT_LE(times[0], 35000u);
  EXPECT_EQ(times[1], times[0] + 4000);
  Receive(Text(2, "3.1.4"));  // the answer: version (the check keeps its rhythm), then ready
  Receive(Text(3, "hisiav_ready"));
  m_link.Take();
  ASSERT_TRUE(m_clock.AdvanceTo(60000, 1));
  EXPECT_TRUE(m_link.Take().empty());
}

TEST_F(HisiAvInterfaceTest, UpgradeHandOverSendsTheInstallRequestResetsVersionAndReadyAndReArmsTheCheck) {
  Build();
  ASSERT_TRUE(m_clock.AdvanceTo(0, 1));
  Receive(Text(2, "3.1.4"));
  Receive(Text(3, "hisiav_ready"));
  m_link.Take();
  for (const char* other : {"5", "abc", "3"}) Publish("hisiUpgradeStatus", COid(0), other);
  EXPECT_TRUE(m_link.Take().empty());
  EXPECT_FALSE(m_iface->IsCheckingReady());

  Publish("hisiUpgradeStatus", COid(0), "4");
  EXPECT_EQ(m_link.TakeRecords(), (std::vector<Bytes>{Direct(6, 1), kEnd}));
  EXPECT_EQ(Read("hisisystemSoftwareVersion", COid(0)), "0");
  EXPECT_EQ(Read("hisisystemReady", COid(0)), "0");
  // The SoC restarts without a ready report: it is asked after a period, not at once.
  ASSERT_TRUE(m_clock.AdvanceTo(3000, 1));
  EXPECT_TRUE(m_link.Take().empty());
  ASSERT_TRUE(m_clock.AdvanceTo(9000, 1));
  std::vector<uint64_t> times = CheckReadyTimes(m_link.Take());
  ASSERT_FALSE(times.empty());
  EXPECT_GE(times[0], 4000u);
  EXPECT_LE(times[0], 5000u);
}

TEST_F(HisiAvInterfaceTest, WatchdogFiresAfter100SecondsThenEvery110AndAsksForReady) {
  LogCapture log(kCategory);
  Build();
  ASSERT_TRUE(m_clock.AdvanceTo(0, 1));  // the first request is out
  m_iface->Initialize(*m_server);
  ASSERT_TRUE(m_link.WaitFor(4));  // then the status clear
  EXPECT_EQ(m_link.TakeRecords(), (std::vector<Bytes>{Direct(7, 1), kEnd, Direct(8, 1), kEnd}));
  m_iface->HandleCommOp(Text(3, "hisiav_ready"));
  ASSERT_TRUE(WaitUntil([&] { return !m_iface->IsCheckingReady() && Read("hisisystemReady", COid(0)) == "1"; }));

  const char* fired = "HisiSS did not start, or no heartbeat msg received, reprogramming...";
  ASSERT_TRUE(m_clock.AdvanceTo(99999, 2));
  EXPECT_EQ(log.Count(fired), 0u);
  m_link.Take();
  ASSERT_TRUE(m_clock.AdvanceTo(100000, 2));
  EXPECT_EQ(log.Count(fired), 1u);
  EXPECT_TRUE(log.Has("Start to reprogram HisiSS..."));
  EXPECT_TRUE(log.Has("Waiting 80s for the HisiSS to start..."));
  ASSERT_TRUE(m_clock.AdvanceTo(179999, 2));
  EXPECT_FALSE(log.Has("Now reset dogCounter to 30s"));
  // The silent SoC is asked for its ready report again, at once.
  std::vector<uint64_t> times = CheckReadyTimes(m_link.Take());
  ASSERT_FALSE(times.empty());
  EXPECT_LE(times[0], 101000u);
  ASSERT_TRUE(m_clock.AdvanceTo(180000, 2));
  EXPECT_TRUE(log.Has("Now reset dogCounter to 30s"));
  ASSERT_TRUE(m_clock.AdvanceTo(209999, 2));
  EXPECT_EQ(log.Count(fired), 1u);
  ASSERT_TRUE(m_clock.AdvanceTo(210000, 2));
  EXPECT_EQ(log.Count(fired), 2u);
  ASSERT_TRUE(m_clock.AdvanceTo(320000, 2));
  EXPECT_EQ(log.Count(fired), 3u);
}

TEST_F(HisiAvInterfaceTest, HeartbeatsKeepTheWatchdogQuietAndAreCounted) {
  LogCapture log(kCategory);
  Build();
  m_iface->Initialize(*m_server);
  for (unsigned k = 1; k <= 60; ++k) {
    ASSERT_TRUE(m_clock.AdvanceTo(k * 2000, 2));
    m_iface->HandleCommOp(Op(1, {0}, {0}));
    ASSERT_TRUE(WaitUntil([&] { return Read("hisisystemHeartBeatCount", COid(0)) == std::to_string(k); }));
  }
  EXPECT_EQ(m_iface->GetDogCounter(), 30);
  ASSERT_TRUE(m_clock.AdvanceTo(150000, 2));
  EXPECT_FALSE(log.Has("HisiSS did not start"));
  ASSERT_TRUE(m_clock.AdvanceTo(151000, 2));
  EXPECT_TRUE(log.Has("HisiSS did not start"));
}

TEST_F(HisiAvInterfaceTest, ServiceItemsStatusClearAndUpgradeAreTransactionsOfTheirOwn) {
  Build();
  ASSERT_TRUE(m_clock.AdvanceTo(0, 1));
  m_link.Take();
  m_iface->UpdateDecodeServiceInfo(247, std::string("BBC1"));
  m_iface->UpdateDecodeServiceInfo(243, static_cast<unsigned short>(0x1FFF));
  m_iface->UpdateDecodeServiceInfo(241, static_cast<unsigned char>(2));
  m_iface->ClearDecodeStatus();
  m_iface->SetHisiUpgrade();
  EXPECT_EQ(m_link.TakeRecords(), (std::vector<Bytes>{{0, 247, 0, 1, 1, 4, 'B', 'B', 'C', '1'}, kEnd,
                                                      {0, 243, 0, 1, 1, 2, 0x1F, 0xFF}, kEnd,
                                                      Direct(241, 2), kEnd,
                                                      Direct(8, 1), kEnd,
                                                      Direct(6, 1), kEnd}));
  // None of them leaves a transaction open.
  m_iface->SendTransactionEndToSs(false);
  EXPECT_TRUE(m_link.Take().empty());

  Receive(Op(9, {0}, {'d', 'o', 'n', 'e'}));
  EXPECT_EQ(Read("inputClearBufferState", COid(".0")), "2");
  LogCapture log(kCategory);
  Receive(Op(0, {0}, {0}));
  EXPECT_TRUE(log.Has("Hisiss reset"));
}

TEST_F(HisiAvInterfaceTest, ReportedStatusesAndHeartbeatsReachTheirVariables) {
  Build({false, false, false, 1, 2, 0});
  ASSERT_TRUE(m_clock.AdvanceTo(0, 1));
  EXPECT_EQ(Read("selectedaudioPid", COid(1, 2)), "0");
  Receive(Op(213, {1}, {0x01, 0x00}));
  Receive(Op(226, {0}, {'B', 'B', 'C'}));
  Receive(Op(263, {0}, {0, 0, 0x0C, 0x43}));
  Receive(Op(1, {0}, {0}));
  Receive(Op(1, {0}, {0}));
  EXPECT_EQ(Read("selectedaudioPid", COid(1, 2)), "256");
  EXPECT_EQ(Read("selectedaudioPid", COid(1, 1)), "0");
  EXPECT_EQ(Read("selectedserviceServiceName", COid(1)), "BBC");
  EXPECT_EQ(Read("videooutputCurrentOutputFormat", COid(1)), "3139");
  EXPECT_EQ(Read("hisisystemHeartBeatCount", COid(0)), "2");
}

TEST_F(HisiAvInterfaceTest, TheReceiveQueueIsBoundedAndDropsAreCountedAndLoggedOnce) {
  LogCapture log(kCategory);
  Build();
  for (unsigned i = 0; i < HisiAvInterface::kRxQueueLimit + 100; ++i) m_iface->HandleCommOp(Op(1, {0}, {0}));
  EXPECT_EQ(m_iface->GetDroppedOpCount(), 100u);
  EXPECT_EQ(log.Count("receive queue full"), 1u);
}

TEST_F(HisiAvInterfaceTest, AWriteThatKeepsFailingIsGivenUpAfterItsAttempts) {
  LogCapture log(kCategory);
  Build();
  ASSERT_TRUE(m_clock.AdvanceTo(0, 1));
  m_link.Take();
  m_link.SetFail(true);
  const unsigned before = m_link.Attempts();
  m_iface->UpdateDecodeServiceInfo(244, static_cast<unsigned short>(256));
  EXPECT_EQ(m_link.Attempts() - before, 2 * HisiAvInterface::kSendAttempts);
  EXPECT_EQ(log.Count("given up after 3 attempts"), 2u);
  // The link works again: the next one goes out at the first attempt.
  m_link.SetFail(false);
  m_iface->ClearDecodeStatus();
  EXPECT_EQ(m_link.TakeRecords(), (std::vector<Bytes>{Direct(8, 1), kEnd}));
}

TEST_F(HisiAvInterfaceTest, ALinkWithoutItsLineIsNotRetried) {
  LogCapture log(kCategory);
  Build();
  ASSERT_TRUE(m_clock.AdvanceTo(0, 1));
  m_link.Take();
  m_link.SetClosed(true);
  const unsigned before = m_link.Attempts();
  m_iface->UpdateDecodeServiceInfo(244, static_cast<unsigned short>(256));
  // One attempt for the set and one for its transaction end: no pause on the caller's thread.
  EXPECT_EQ(m_link.Attempts() - before, 2u);
  EXPECT_EQ(log.Count("given up after"), 2u);
}

TEST_F(HisiAvInterfaceTest, EveryClientSetIsClosedWhileTheReadyConfigurationRunsOnAnotherThread) {
  Build();
  ASSERT_TRUE(m_clock.AdvanceTo(0, 1));
  Engine().RegTalonEventHandler(m_iface.get());
  m_link.Take();
  std::atomic<bool> go{false};
  std::thread startup([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) m_iface->HandleStartup();
  });
  go = true;
  for (int i = 0; i < 100; ++i) {
    Talon::CTxn txn;
    txn.AddOp(Talon::COp("compositeNtscPedestal", COid(1), Talon::CParam(std::to_string(i % 2))));
    txn.AddOp(Talon::COp("analogaudioPort", COid(1, 1), Talon::CParam(std::to_string(1 + i % 2))));
    ASSERT_TRUE(Engine().ExecuteTxn("talon.uigate", txn).Success());
  }
  startup.join();
  const std::vector<Bytes> sent = m_link.TakeRecords();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), kEnd);  // no Set is left without an end after it
  const size_t ends = std::count(sent.begin(), sent.end(), kEnd);
  EXPECT_LE(ends, 120u);  // at most one per transaction and per configuration
  EXPECT_GE(ends, 1u);
}

TEST_F(HisiAvInterfaceTest, StopEndsEveryThreadPromptlyInRealTime) {
  // Real sleeps: the threads are in their 1 s sleeps (and the watchdog countdown) when
  // the interface goes; the stop interrupts them instead of waiting them out.
  HisiAvInterface::Seams_t seams;
  seams.link = &m_link;
  m_iface.reset(new HisiAvInterface(Engine(), false, false, false, 1, 1, 0, seams));
  m_iface->Initialize(*m_server);
  ASSERT_TRUE(m_link.WaitFor(4));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  m_iface.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
