// The RTMP input on an in-memory data engine with a recording URL container in place of the
// plug-in's and the TS generator on an injected clock: settings and the container's life,
// the re-multiplexer's rules, the bitrate lock, and packets flowing while subscribers come
// and go.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CSubscriberList.h"
#include "ReceiverFixture.h"
#include "Time.h"
#include "RtmpRecordingContainer.h"
#include "RtmpRxInterface.h"
#include "sysenv/testing/LogCapture.h"
#include "vireo/TsPacket.h"

namespace {

using Map_t = std::map<uint32_t, Vireo::Program>;

const std::vector<uint8_t> kIdr = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0x88, 0x80};
const std::vector<uint8_t> kNonIdr = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x41, 0x9A, 0x00};
const std::vector<uint8_t> kAudio = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x7F, 0xFC, 0x21};
const uint64_t kTicksPerSecond = Vireo::Pcr::CLOCK_FREQUENCY;

Map_t OneProgram(std::vector<std::pair<uint32_t, Vireo::Program::StreamType_e>> streams) {
  Vireo::Program p;
  p.programNumber = 1;
  for (const auto& s : streams) {
    Vireo::Program::Stream_t st;
    st.pid = s.first;
    st.type = s.second;
    p.streams.push_back(st);
  }
  return {{1, p}};
}

class RtmpRxInterfaceTest : public ReceiverFixture {
 protected:
  RtmpRxInterfaceTest() : ReceiverFixture(".9") {}
  void SetUp() override {
    ReceiverFixture::SetUp();
    m_Container = std::make_shared<RecordingContainer>();
    m_Input.reset(new RtmpRxInterface(m_Engine, m_Schedule, m_Container, [this] { return m_Now.load(); }));
  }
  void TearDown() override { m_Input.reset(); }

  // Enabled with eth0 up and a URL: started.
  void StartInput(const std::string& url = "rtmp://127.0.0.1/live/a") {
    Set("rtmpinputUrl", ".9", url);
    Set("inputsrcState", ".9", "1");
    m_Input->Initialize();
    ASSERT_TRUE(m_Input->IsStarted());
  }
  // One bitrate period at rate bit/s (the container's count grows, the clock moves 2 s).
  void Period(uint64_t rate) {
    m_Now += 2 * kTicksPerSecond;
    m_Container->total += rate / 4;
    m_Input->CalculateBitrate();
  }
  // Packets the generator sends in one second of the injected clock.
  uint64_t PacketsInASecond() {
    Vireo::TsTransportGenerator& g = m_Input->Generator();
    g.Produce(m_Now.load());
    uint64_t sent = 0;
    for (int step = 0; step < 100; ++step) {  // in 10 ms steps, as its thread would
      m_Now += kTicksPerSecond / 100;
      sent += g.Produce(m_Now.load());
    }
    return sent;
  }

  // From the real clock's now: the bitrate calculator starts its window there.
  std::atomic<uint64_t> m_Now{XP::Time::GetTicks27M()};
  std::shared_ptr<RecordingContainer> m_Container;
  std::unique_ptr<RtmpRxInterface> m_Input;
};

TEST_F(RtmpRxInterfaceTest, AFreshUnitTakesTheFirstAdapterAndStartsTheContainerOnIt) {
  // rtmpinputNic names no adapter: the table's first is taken and published.
  StartInput();
  EXPECT_EQ(Get("rtmpinputNic"), ".1");
  EXPECT_EQ(Get("rtmpinputNetwork"), "1");
  EXPECT_EQ(m_Input->GetNic(), "eth0");
  const std::vector<std::string> calls = m_Container->Take();
  auto has = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) != calls.end(); };
  EXPECT_TRUE(has("nic eth0"));
  EXPECT_TRUE(has("url rtmp://127.0.0.1/live/a"));
  EXPECT_TRUE(has("start"));
  EXPECT_EQ(Get("rtmpinputTsSync"), "2");
  EXPECT_EQ(Get("restartDecode", ".0"), "1");
  EXPECT_TRUE(m_Input->IsPrimaryOrBackup());

  // The link goes down: stopped at the next forced update, not at SetLinkStatus.
  m_Input->SetLinkStatus(LINK_STATUS_DOWN);
  EXPECT_TRUE(m_Input->IsStarted());
  m_Input->UpdateInput(true);
  EXPECT_FALSE(m_Input->IsStarted());
  EXPECT_EQ(m_Container->Take().front(), "stop");
  EXPECT_EQ(Get("rtmpinputTsBitrate"), "0");
}

TEST_F(RtmpRxInterfaceTest, AUrlChangedWhileStartedReachesTheContainerAndClearsTheBuffersWhileSelected) {
  StartInput();
  m_Container->Take();
  Set("inputClearBufferState", ".0", "2");
  Set("rtmpinputUrl", ".9", "rtmp://127.0.0.1/live/b");
  m_Input->ApplySettings();  // nothing cached: a no-op; the transaction end is:
  m_Input->UpdateInput(true);
  const std::vector<std::string> calls = m_Container->Take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "url rtmp://127.0.0.1/live/b");
  EXPECT_TRUE(m_Input->IsStarted()) << "the container reconnects itself: no stop";
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop"), 0);

  // Selected (Initialize ran), the end of a transaction asks for the buffer clear.
  VarCache cache;
  m_Input->DoApplySettings(cache);
  EXPECT_EQ(Get("inputClearBufferState", ".0"), "1");
  // A backup change to another source clears the flag, though the primary is still RTMP.
  Set("inputClearBufferState", ".0", "2");
  Set("inputPrimarySrc", ".0", ".9");
  Set("inputBackupSrc", ".0", ".2");
  EXPECT_FALSE(m_Input->IsPrimaryOrBackup());
  m_Input->DoApplySettings(cache);
  EXPECT_EQ(Get("inputClearBufferState", ".0"), "2");
}

TEST_F(RtmpRxInterfaceTest, IdrFramesAreFoundAfterTheDelimiterWhateverTheirReferenceIdc) {
  struct Case_t {
    std::vector<uint8_t> bytes;
    bool idr;
  } cases[] = {
      {{0, 0, 1, 9}, false},
      {{0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65, 0x88}, true},
      {{0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x25, 0x88}, true},
      {{0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x45, 0x88}, true},
      {{0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0xE5, 0x88}, false},  // forbidden bit set
      {{0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x41, 0x88}, false},
      {{0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x65, 0x88}, false},  // no delimiter
      {{0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65}, false},        // header byte last
      {{0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x65, 0x88}, false},  // another delimiter byte
      {kIdr, true},
  };
  for (const Case_t& c : cases)
    EXPECT_EQ(RtmpRxInterface::IsIdrFrame(c.bytes.data(), static_cast<int>(c.bytes.size())), c.idr)
        << testing::PrintToString(c.bytes);
}

TEST_F(RtmpRxInterfaceTest, OneProgramIsRekeyedAndOthersKeepThePreviousMap) {
  StartInput();
  LogCapture log("kestrel52.input.RtmpRxInterface.9");
  m_Container->Map(OneProgram({{0, Vireo::Program::STREAM_TYPE_H264}, {1, Vireo::Program::STREAM_TYPE_AAC}}));
  Map_t map = m_Input->GetModifiedProgramMap();
  ASSERT_EQ(map.size(), 1u);
  const Vireo::Program& p = map.begin()->second;
  EXPECT_EQ(map.begin()->first, 4096u);
  EXPECT_EQ(p.programNumber, 4096u);
  EXPECT_EQ(p.serviceType, 1u);
  ASSERT_EQ(p.streams.size(), 2u);
  EXPECT_EQ(p.streams[0].pid, 256u);
  EXPECT_EQ(p.streams[1].pid, 257u);
  EXPECT_EQ(p.serviceName, "Service01");
  EXPECT_EQ(p.providerName, "norwick");
  EXPECT_EQ(m_Input->GetVideoPid(), 0u);

  // Names that were set stay.
  Map_t named = OneProgram({{0, Vireo::Program::STREAM_TYPE_H264}});
  named[1].serviceName = "Mine";
  named[1].providerName = "Me";
  m_Container->Map(named);
  EXPECT_EQ(m_Input->GetModifiedProgramMap().begin()->second.serviceName, "Mine");
  EXPECT_EQ(m_Input->GetModifiedProgramMap().begin()->second.providerName, "Me");

  // Audio only: no video, the previous map stays, units are dropped.
  m_Container->Map(OneProgram({{0, Vireo::Program::STREAM_TYPE_AAC}}));
  EXPECT_EQ(m_Input->GetVideoPid(), RtmpRxInterface::NO_PID);
  EXPECT_EQ(m_Input->GetModifiedProgramMap().begin()->second.serviceName, "Mine");
  // Two programs: the error line; one program again recovers.
  Map_t two = OneProgram({{0, Vireo::Program::STREAM_TYPE_H264}});
  two[2] = two[1];
  m_Container->Map(two);
  EXPECT_TRUE(log.Has("Transcoder::ReceiveProgramMap()665: More than 1 map found in program map."));
  EXPECT_EQ(m_Input->GetVideoPid(), RtmpRxInterface::NO_PID);
  m_Container->Map(OneProgram({{0, Vireo::Program::STREAM_TYPE_H264}}));
  EXPECT_EQ(m_Input->GetVideoPid(), 0u);
}

TEST_F(RtmpRxInterfaceTest, VideoTimingAndAudioDistanceDecideWhatReachesTheGenerator) {
  StartInput();
  LogCapture log("kestrel52.input.RtmpRxInterface.9");
  m_Container->Map(OneProgram({{0, Vireo::Program::STREAM_TYPE_H264}, {1, Vireo::Program::STREAM_TYPE_AAC}}));
  const uint64_t base = 90000ull * 300 * 100;
  Vireo::TsTransportGenerator& g = m_Input->Generator();
  auto queued = [&] {
    const Vireo::TsTransportGenerator::Counters_t c = g.GetCounters();
    return c.unitsWithoutClock + c.unitsOverflow + c.unitsUnknownPid;
  };
  // Audio before any video is dropped silently; an IDR anchors the clock.
  m_Container->Unit(1, base, kAudio);
  m_Container->Unit(0, base, kIdr);
  // Within the first second any forward step passes.
  m_Container->Unit(0, base + 300 * 90000, kNonIdr);
  EXPECT_FALSE(log.Has("DTS error, reset STC."));
  // Audio exactly 5 s from the last video DTS passes; one tick more is dropped.
  const uint64_t last = base + 300 * 90000;
  m_Container->Unit(1, last + 5 * kTicksPerSecond, kAudio);
  EXPECT_FALSE(log.Has("Audio out of sync with video"));
  m_Container->Unit(1, last + 5 * kTicksPerSecond + 1, kAudio);
  EXPECT_TRUE(log.Has("Audio out of sync with video"));
  EXPECT_EQ(queued(), 0u) << "units without a clock: the IDR anchored none";

  // After the grace second: a step of exactly 18000 (90 kHz) passes, 18001 resets.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  m_Container->Unit(0, last + 18000 * 300, kNonIdr);
  EXPECT_FALSE(log.Has("DTS error, reset STC."));
  m_Container->Unit(0, last + 18000 * 300 + 18001 * 300, kNonIdr);
  EXPECT_TRUE(log.Has("DTS error, reset STC."));
}

TEST_F(RtmpRxInterfaceTest, AnEncoderMarkingIdrPicturesWithALowerReferenceIdcStillAnchorsTheClock) {
  StartInput();
  m_Container->Map(OneProgram({{0, Vireo::Program::STREAM_TYPE_H264}}));
  std::vector<uint8_t> idr = kIdr;
  idr[10] = 0x25;
  m_Container->Unit(0, 90000ull * 300, idr);
  m_Container->Unit(0, 90000ull * 300 + 3600 * 300, kNonIdr);
  EXPECT_EQ(m_Input->Generator().GetCounters().unitsWithoutClock, 0u);
}

TEST_F(RtmpRxInterfaceTest, TheBitrateWindowLocksOnFiveAgreeingSamples) {
  struct Case_t {
    std::vector<uint64_t> samples;
    bool locks;
    uint64_t mean;
  } cases[] = {
      {{8000000, 8200000, 8400000, 8600000, 8800000}, true, 8400000},
      {{3456789, 3456789, 3456789, 3456789, 3456789}, true, 3456789},
      {{2000000, 9000000, 5500000, 5500000, 5500000}, false, 0},
      {{5000000, 5000000, 5000000, 5000000, 6000000}, true, 5200000},
      {{5000000, 5000000, 5000000, 5000000}, false, 0},
  };
  for (const Case_t& c : cases) {
    RtmpRxInterface input(m_Engine, m_Schedule, nullptr);
    uint64_t mean = 0;
    bool locked = false;
    for (uint64_t s : c.samples) locked = input.MonitorInputBitrate(s, mean);
    EXPECT_EQ(locked, c.locks) << testing::PrintToString(c.samples);
    if (c.locks) {
      EXPECT_EQ(mean, c.mean);
    }
  }
  // Exactly 1,000,000 from the mean prevents the lock; 999,999 allows it.
  for (uint64_t off : {uint64_t(1000000), uint64_t(999999)}) {
    RtmpRxInterface input(m_Engine, m_Schedule, nullptr);
    uint64_t mean = 0;
    bool locked = false;
    for (uint64_t s : {10000000 + off, 10000000 - off, uint64_t(10000000), uint64_t(10000000), uint64_t(10000000)})
      locked = input.MonitorInputBitrate(s, mean);
    EXPECT_EQ(locked, off == 999999) << off;
  }
}

TEST_F(RtmpRxInterfaceTest, ALockedMuxRateSurvivesARestartAndReleasesOnDriftOrSilence) {
  StartInput();
  m_Container->Map(OneProgram({{0, Vireo::Program::STREAM_TYPE_H264}}));
  m_Container->state = Vireo::UrlContainer::StateReceiving;
  for (int i = 0; i < 8 && !m_Input->IsBitrateLocked(); ++i) Period(16400000);
  ASSERT_TRUE(m_Input->IsBitrateLocked());
  EXPECT_EQ(m_Input->GetMuxRate(), 22000000u);
  EXPECT_EQ(Get("rtmpinputTsSync"), "1");
  EXPECT_TRUE(m_Input->IsOutputInSync());
  EXPECT_NEAR(double(PacketsInASecond()), 22000000.0 / 1504, 3);

  // A restart (the buffer-clear handshake) keeps the locked rate, not 10,000,000.
  m_Input->SetReceiveState(ENABLE_DISABLED);
  m_Input->UpdateInput(true);
  m_Input->SetReceiveState(ENABLE_ENABLED);
  m_Input->UpdateInput(true);
  m_Container->Map(OneProgram({{0, Vireo::Program::STREAM_TYPE_H264}}));
  EXPECT_NEAR(double(PacketsInASecond()), 22000000.0 / 1504, 3);

  // A count that starts again counts whole: the rate holds, the lock with it.
  m_Container->total = 0;
  for (int i = 0; i < 4; ++i) {
    Period(16400000);
    EXPECT_LE(m_Input->GetRxBitrate(), 16400000u) << i;
  }
  EXPECT_TRUE(m_Input->IsBitrateLocked());
  EXPECT_EQ(m_Input->GetRxBitrate(), 16400000u);
  EXPECT_GT(m_Input->GetRxBitrate(), 12582912u);
  EXPECT_EQ(Get("rtmpinputRateExceedStatus"), "2");
  // Silence: rate 0, the gate closes and the lock goes.
  for (int i = 0; i < 6 && m_Input->GetRxBitrate() != 0; ++i) Period(0);
  EXPECT_FALSE(m_Input->IsBitrateLocked());
  EXPECT_FALSE(m_Input->IsOutputInSync());
  EXPECT_EQ(Get("rtmpinputTsSync"), "2");
}

TEST_F(RtmpRxInterfaceTest, SubscribersComeAndGoWhilePacketsFlow) {
  StartInput();
  m_Container->state = Vireo::UrlContainer::StateReceiving;
  for (int i = 0; i < 3; ++i) Period(4000000);
  ASSERT_TRUE(m_Input->IsOutputInSync());
  struct Counter {
    std::atomic<uint64_t> n{0};
    void Packet(const Vireo::TsPacket&) { ++n; }
  };
  std::vector<std::unique_ptr<Counter>> counters;
  for (int i = 0; i < 4; ++i) counters.emplace_back(new Counter);
  std::atomic<bool> stop{false};
  Vireo::TsPacket packet;
  std::thread sender([&] {
    while (!stop.load()) m_Input->ReceiveTsPacket(packet, 0);
  });
  for (int round = 0; round < 200; ++round) {
    Counter& c = *counters[round % counters.size()];
    const auto f = XP::INTERNAL::GetFunctorFactory(&Counter::Packet).Bind<&Counter::Packet>(&c);
    m_Input->Subscribe(f);
    m_Input->Unsubscribe(f);
  }
  Counter last;
  m_Input->Subscribe(XP::INTERNAL::GetFunctorFactory(&Counter::Packet).Bind<&Counter::Packet>(&last));
  while (last.n.load() == 0) std::this_thread::yield();
  m_Input->Unsubscribe(XP::INTERNAL::GetFunctorFactory(&Counter::Packet).Bind<&Counter::Packet>(&last));
  const uint64_t after = last.n.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(last.n.load(), after) << "called after its removal";
  stop = true;
  sender.join();
}

TEST_F(RtmpRxInterfaceTest, DestructionWaitsForABitrateEventUnderWay) {
  StartInput();
  std::atomic<bool> stop{false};
  // The schedule's thread runs the bitrate event while the input goes.
  std::thread schedule([&] {
    while (!stop.load()) m_Schedule.ProcessSchedule();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  m_Input.reset();
  stop = true;
  m_Schedule.AddEvent(XP::CFunctor<void()>(), 1, false);
  schedule.join();
}

}  // namespace
