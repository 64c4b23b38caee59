// The HLS input's logic on an in-memory data engine, with a recording reader in place of the
// "ffmpeg" plug-in's and, where time matters, an injected clock and pacing sleep: settings
// and the transaction end, the push URL forms, the selection flag and buffer-clear request,
// the pacing and the rate, the variant rows, the push folders' cleaning, and the life of the
// reader with packets flowing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HlsRxInterface.h"
#include "ReceiverFixture.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "sysenv/testing/TempDir.h"
#include "talon/CServerDataEngine.h"

using Talon::COid;
using Talon::CParam;

namespace {

struct Record : CallRecord {
  Vireo::HlsInputStatus_t status;
  std::vector<Vireo::HlsInputProfile_t> profiles;
  Vireo::HlsInputConfig_t config;
  int created = 0;
};

class RecordingReader : public Vireo::HlsTsInput {
 public:
  explicit RecordingReader(Record& record) : m_Record(record) {}
  void Start() override { m_Record.Add("start"); }
  void Stop() override { m_Record.Add("stop"); }
  void Subscribe(const PacketFunctor_t& f) override {
    m_Record.Add("subscribe");
    TsInput::Subscribe(f);
  }
  void Unsubscribe(const PacketFunctor_t& f) override {
    m_Record.Add("unsubscribe");
    TsInput::Unsubscribe(f);
  }
  void Configure(const Vireo::HlsInputConfig_t& c) override {
    m_Record.Add("configure " + c.url + " [" + c.profile + "]");
    std::lock_guard<std::mutex> g(m_Record.lock);
    m_Record.config = c;
  }
  void SetControlOutputRateByVireo(bool control) override { m_Record.Add(control ? "pace on" : "pace off"); }
  Vireo::HlsInputStatus_t GetStatus(bool) override {
    std::lock_guard<std::mutex> g(m_Record.lock);
    return m_Record.status;
  }
  std::vector<Vireo::HlsInputProfile_t> GetProfileList() override {
    std::lock_guard<std::mutex> g(m_Record.lock);
    return m_Record.profiles;
  }
  void Emit(const Vireo::TsPacket& p) { SendPacket(p); }

 private:
  Record& m_Record;
};

typedef std::vector<std::string> Calls;

// A PES start on pid with a DTS (90 kHz ticks), or a plain packet without PUSI.
Vireo::TsPacket Packet(int pid, bool start, int64_t dts = -1) {
  XP::CSlice<unsigned char> bytes(188);
  unsigned char* b = bytes.GetBegin();
  std::memset(b, 0xFF, 188);
  b[0] = 0x47;
  b[1] = static_cast<unsigned char>((start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
  b[2] = static_cast<unsigned char>(pid & 0xFF);
  b[3] = 0x10;
  if (start && dts >= 0) {
    const unsigned char pes[] = {0, 0, 1, 0xE0, 0, 0, 0x80, 0xC0, 10};
    std::memcpy(b + 4, pes, sizeof pes);
    auto stamp = [](unsigned char* p, int prefix, int64_t t) {
      p[0] = static_cast<unsigned char>((prefix << 4) | (((t >> 30) & 7) << 1) | 1);
      p[1] = static_cast<unsigned char>(t >> 22);
      p[2] = static_cast<unsigned char>((((t >> 15) & 0x7F) << 1) | 1);
      p[3] = static_cast<unsigned char>(t >> 7);
      p[4] = static_cast<unsigned char>(((t & 0x7F) << 1) | 1);
    };
    stamp(b + 13, 3, dts);
    stamp(b + 18, 1, dts);
  }
  return Vireo::TsPacket(bytes);
}

class Sink {
 public:
  void Put(const Vireo::TsPacket&) {
    while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++count;
  }
  std::atomic<int> count{0};
  std::atomic<bool> open{true};
};

class HlsRxInterfaceTest : public ReceiverFixture {
 protected:
  HlsRxInterfaceTest() : ReceiverFixture(".7") {}
  void TearDown() override { m_Hls.reset(); }

  void Build(bool timed = false) {
    HlsRxInterface::Hooks_t hooks;
    hooks.makeReader = [this]() -> Vireo::HlsTsInput* {
      ++m_Record.created;
      m_Reader = new RecordingReader(m_Record);
      return m_Reader;
    };
    if (timed) {
      hooks.now = [this] { return m_Now.load(); };
      hooks.sleep = [this](uint64_t us) {
        m_Slept.push_back(us);
        if (m_DuringSleep) m_DuringSleep();
      };
    }
    m_Hls.reset(new HlsRxInterface(m_Engine, m_Media.Path(), hooks));
  }
  // Built, on eth0, enabled, pulling a URL, HLS the primary (the change runs Initialize).
  void BuildOnAir(bool timed = false) {
    Build(timed);
    Set("hlsrxNic", ".7", ".1");
    Set("inputsrcState", ".7", "1");
    Set("hlsrxMode", ".7", "1");
    Set("hlsrxUrl", ".7", "http://10.9.0.1/live/master.m3u8");
    Set("inputPrimarySrc", ".0", ".7");
    m_Hls->SetReceiveState(ENABLE_ENABLED);
    m_Hls->UpdateInput(true);
    m_Hls->Subscribe(XP::INTERNAL::GetFunctorFactory(&Sink::Put).Bind<&Sink::Put>(&m_Sink));
  }
  void Write(const std::string& label, const std::string& value) { m_Hls->HandleVars(label, COid(7), CParam(value)); }

  Record m_Record;
  RecordingReader* m_Reader = nullptr;
  Sink m_Sink;
  std::atomic<uint64_t> m_Now{1000000000};
  std::vector<uint64_t> m_Slept;
  std::function<void()> m_DuringSleep;
  SysEnv::Testing::TempDir m_Media{"khm"};
  std::unique_ptr<HlsRxInterface> m_Hls;
};

TEST_F(HlsRxInterfaceTest, DeclaresItsRowAndTranslatesItsVocabulary) {
  Build();
  EXPECT_EQ(Get("inputsrcLabel"), "HLS");
  EXPECT_EQ(Get("inputsrcId"), "7");
  EXPECT_EQ(Get("hlsrxRateExceedStatus"), "1");
  EXPECT_EQ(Get("hlsrxConnectionState"), "1");
  EXPECT_EQ(Get("hlsrxEncryptionMode"), "1");
  EXPECT_EQ(HlsRxInterface::HLS_MAX_QUEUE_SIZE, 83640u);
  EXPECT_EQ(HlsRxInterface::HLS_QUEUE_SIEZ_1_MBIT, 697u);
  for (int n = 0; n <= 8; ++n)
    EXPECT_EQ(Hls::Translate(static_cast<Vireo::HlsStatus_e>(n)), n <= 7 ? n + 1 : 0) << n;
  EXPECT_EQ(Hls::Translate(HLS_MODE_PUSH), Vireo::HlsModePush);
  EXPECT_EQ(Hls::Translate(static_cast<HlsMode_e>(0)), Vireo::HlsModePull);
  EXPECT_EQ(Hls::Translate(Vireo::HlsCryptoSampleAes), 0);
  EXPECT_EQ(Hls::Translate(Vireo::HlsCryptoAes128), HLS_DECRYPTION_AES128);
  EXPECT_EQ(Hls::Translate(HLS_DECRYPTION_AES128), Vireo::HlsCryptoAes128);
  EXPECT_EQ(Hls::Translate(static_cast<HlsDecryptionMode_e>(3)), Vireo::HlsCryptoNone);
}

TEST_F(HlsRxInterfaceTest, ATransactionRestartsTheReaderOnceWithAllItsSettings) {
  BuildOnAir();
  EXPECT_EQ(1, m_Record.created);
  m_Record.Take();
  Write("hlsrxUrl", "http://10.9.0.2/a.m3u8");
  Write("hlsrxDecryptionMode", "2");
  Write("hlsrxDecryptionKey", "00112233445566778899aabbccddeeff");
  EXPECT_EQ(Calls(), m_Record.Take());  // nothing before the transaction ends
  m_Hls->HandleTalonEvent(Talon::TALON_EVENT_TXN_END);
  EXPECT_EQ(Calls({"stop", "configure http://10.9.0.2/a.m3u8 []", "start"}), m_Record.Take());
  EXPECT_EQ(Vireo::HlsCryptoAes128, m_Record.config.decryptionMode);
  EXPECT_EQ("00112233445566778899aabbccddeeff", m_Record.config.decryptionKey);
  m_Hls->HandleTalonEvent(Talon::TALON_EVENT_TXN_END);
  EXPECT_EQ(Calls(), m_Record.Take());
  // The URL changed while HLS is the primary: the buffers are cleared.
  EXPECT_EQ(Get("inputClearBufferState", ".0"), "1");
}

TEST_F(HlsRxInterfaceTest, PushUrlFormsAndTheirFolders) {
  Set("hlsrxMode", ".7", "2");
  Set("hlsrxNic", ".7", ".1");
  Build();
  m_Hls->Initialize();
  EXPECT_EQ("http://10.1.0.1/hls/gateway.7/gateway.m3u8", m_Hls->GetUrl());
  Write("hlsrxMode", "2");
  EXPECT_EQ("http://10.1.0.1/hls/live.7/stream.m3u8", m_Hls->GetUrl());
  EXPECT_EQ(Vireo::HlsModePush, m_Hls->GetHlsMode());
  // Both forms have their folder (the live one under .hls), made open to the web server.
  for (const char* folder : {"/.hls/live.7", "/gateway.7", "/gateway.7/gateway"}) {
    struct stat st;
    ASSERT_EQ(0, ::stat((m_Media.Path() + folder).c_str(), &st)) << folder;
    EXPECT_EQ(0777u, st.st_mode & 0777) << folder;
  }
  EXPECT_EQ(".hls/live.7", HlsRxInterface::PushFolderOf("live.7", COid(7)));
  EXPECT_EQ("gateway.7", HlsRxInterface::PushFolderOf("gateway.7", COid(7)));
  EXPECT_EQ("", HlsRxInterface::PushFolderOf("..", COid(7)));
  EXPECT_EQ("", HlsRxInterface::PushFolderOf(".coredump", COid(7)));
  // The gateway folder goes with the input.
  m_Hls.reset();
  EXPECT_FALSE(std::filesystem::exists(m_Media.Path() + "/gateway.7"));
}

TEST_F(HlsRxInterfaceTest, NetworkWithoutSuchAdapterChangesNothing) {
  m_Engine.RemoveRow("NetworkAdapter", COid(0), COid(".2"));
  Build();
  Write("hlsrxNic", ".1");
  const std::string nic = Get("hlsrxNic");
  Write("hlsrxNetwork", "2");  // no eth1
  EXPECT_EQ("eth0", m_Hls->GetNic());
  EXPECT_EQ(nic, Get("hlsrxNic"));
}

TEST_F(HlsRxInterfaceTest, TheSelectionDecidesTheBufferClearRequest) {
  Build();
  // After a restart HLS is already the primary: Initialize alone makes its writes clear.
  Set("inputPrimarySrc", ".0", ".2");
  Set("inputBackupSrc", ".0", ".7");
  EXPECT_TRUE(m_Hls->IsHlsInputSrc());
  // A change of the primary away from HLS clears the flag though the backup names HLS.
  Set("inputPrimarySrc", ".0", ".6");
  EXPECT_FALSE(m_Hls->IsHlsInputSrc());
  Set("inputClearBufferState", ".0", "2");
  Write("hlsrxUrl", "http://10.9.0.3/x.m3u8");
  EXPECT_EQ(Get("inputClearBufferState", ".0"), "2");
  m_Hls->Initialize();
  EXPECT_TRUE(m_Hls->IsHlsInputSrc());
  Write("hlsrxUrl", "http://10.9.0.4/x.m3u8");
  EXPECT_EQ(Get("inputClearBufferState", ".0"), "1");
}

TEST_F(HlsRxInterfaceTest, LinkDownRemovesTheCallbackAndKeepsTheReaderStarted) {
  BuildOnAir();
  m_Record.Take();
  m_Hls->SetLinkStatus(LINK_STATUS_DOWN);
  m_Hls->UpdateInput(false);
  EXPECT_EQ(Calls({"stop", "unsubscribe", "configure http://10.9.0.1/live/master.m3u8 []", "start"}),
            m_Record.Take());
  m_Hls->SetReceiveState(ENABLE_DISABLED);
  m_Hls->UpdateInput(true);
  EXPECT_EQ(Calls({"stop"}), m_Record.Take());
}

TEST_F(HlsRxInterfaceTest, PacingWaitsForTheTimedPid) {
  BuildOnAir(true);
  struct Case_t {
    int video, audio;
    int pid;
    int64_t dtsStepMs;  // after the first timed packet, with the clock not moved
    uint64_t slept;     // µs, 0 for none
  } cases[] = {
      {0, 0, 256, 2900, 0},          // no timed PID: nothing waits
      {0, 256, 256, 2900, 2800000},  // audio is timed when there is no video
      {256, 257, 257, 2900, 0},      // another PID passes
      {256, 0, 256, 2900, 2800000},  // 100 ms ahead of its DTS
      {256, 0, 256, 3200, 0},        // outside the window: re-based at once
      {256, 0, 256, 3100, 0},        // 3.1 s less the lead is exactly 3 s: no re-base, waits
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(std::to_string(c.video) + "/" + std::to_string(c.audio) + " " + std::to_string(c.dtsStepMs));
    Set("sivideoPid", ".1.1", std::to_string(c.video));
    Set("siaudioPid", ".1.1", std::to_string(c.audio));
    EXPECT_EQ(c.video == 0 && c.audio == 0, m_Hls->GetControlOutputRateByVireo());
    m_Slept.clear();
    EXPECT_TRUE(m_Hls->WaitTimeToSend(Packet(c.pid, true, 90000)));  // fixes the offset
    EXPECT_TRUE(m_Hls->WaitTimeToSend(Packet(c.pid, true, 90000 + c.dtsStepMs * 90)));
    if (c.dtsStepMs == 3100) {
      ASSERT_EQ(1u, m_Slept.size());
      EXPECT_EQ(3000000u, m_Slept[0]);
    } else if (c.slept == 0) {
      EXPECT_TRUE(m_Slept.empty());
    } else {
      ASSERT_EQ(1u, m_Slept.size());
      EXPECT_EQ(c.slept, m_Slept[0]);
    }
    // A packet without PUSI never waits.
    EXPECT_TRUE(m_Hls->WaitTimeToSend(Packet(c.pid, false)));
  }
}

TEST_F(HlsRxInterfaceTest, APacketHeldInThePacingWaitIsDroppedByANewConfiguration) {
  BuildOnAir(true);
  Set("sivideoPid", ".1.1", "256");
  EXPECT_TRUE(m_Hls->WaitTimeToSend(Packet(256, true, 90000)));
  m_DuringSleep = [this] { m_Hls->UpdateInput(false); };
  EXPECT_FALSE(m_Hls->WaitTimeToSend(Packet(256, true, 90000 + 2000 * 90)));
  m_DuringSleep = nullptr;
  // Without a change the packet leaves after its wait.
  m_Hls->SetControlOutputRateByVireo(false);
  EXPECT_TRUE(m_Hls->WaitTimeToSend(Packet(256, true, 90000)));
  EXPECT_TRUE(m_Hls->WaitTimeToSend(Packet(256, true, 90000 + 2000 * 90)));
}

TEST_F(HlsRxInterfaceTest, TheRateIsCountedAtTheHandOverAndShownWithinASecond) {
  BuildOnAir(true);
  // The reader fills the queue at download speed while the subscriber holds the hand-over:
  // nothing counts yet, however many packets wait.
  m_Sink.open.store(false);
  for (int i = 0; i < 6000; ++i) m_Reader->Emit(Packet(300, false));
  EXPECT_EQ(0u, m_Hls->GetRxBitrate());
  m_Sink.open.store(true);
  ASSERT_TRUE(SysEnv::Testing::WaitUntil([&] { return m_Sink.count.load() == 6000; }, 10000));
  EXPECT_GT(m_Hls->GetRxBitrate(), 0u);
  // After a reset a slow stream shows its rate within a second, long before 5000 packets.
  m_Hls->UpdateInput(false);
  EXPECT_EQ(0u, m_Hls->GetRxBitrate());
  for (int i = 0; i < 100; ++i) m_Reader->Emit(Packet(300, false));
  ASSERT_TRUE(SysEnv::Testing::WaitUntil([&] { return m_Sink.count.load() == 6100; }, 10000));
  EXPECT_EQ(0u, m_Hls->GetRxBitrate());
  m_Now += 1000000;
  m_Reader->Emit(Packet(300, false));
  ASSERT_TRUE(SysEnv::Testing::WaitUntil([&] { return m_Hls->GetRxBitrate() > 0; }, 10000));
  EXPECT_EQ(STATUS_NORMAL, HlsRxInterface::RateStatus(HlsRxInterface::BITRATE_20_MBIT));
  EXPECT_EQ(STATUS_ALARM, HlsRxInterface::RateStatus(HlsRxInterface::BITRATE_20_MBIT + 1));
}

TEST_F(HlsRxInterfaceTest, VariantRowsFollowTheReadersList) {
  BuildOnAir();
  auto profile = [](const std::string& url, const std::string& codecs) {
    Vireo::HlsInputProfile_t p;
    p.program = url;
    p.bandwidth = 1000;
    p.codecs = codecs;
    p.resolution = "640x360";
    p.frameRate = "25";
    return p;
  };
  {
    std::lock_guard<std::mutex> g(m_Record.lock);
    m_Record.profiles = {profile("http://h/a/v.m3u8", "x"), profile("http://h/b/v.m3u8", "x"),
                         profile("http://h/c/v.m3u8", "x")};
    m_Record.status.connectionState = Vireo::HlsStatusNoProfileSelected;
  }
  m_Hls->UpdateHlsProfileListStatus();
  for (int n = 1; n <= 3; ++n) {
    const std::string row = ".7." + std::to_string(n);
    EXPECT_EQ(Get("hlsrxprofileProgram", row), m_Record.profiles[static_cast<size_t>(n - 1)].program);
    EXPECT_EQ(Get("hlsrxprofileBandwidth", row), "1000");
    EXPECT_EQ(Get("hlsrxprofileResolution", row), "640x360");
  }
  EXPECT_EQ(Get("hlsrxConnectionState"), "5");
  // Choose the second; the origin then moves it to another folder: it follows by itself.
  Write("hlsrxProfile", "http://h/b/v.m3u8");
  m_Hls->HandleTalonEvent(Talon::TALON_EVENT_TXN_END);
  m_Record.Take();
  {
    std::lock_guard<std::mutex> g(m_Record.lock);
    m_Record.profiles[1] = profile("http://h/b2/v.m3u8", "x");
    m_Record.status.connectionState = Vireo::HlsStatusProfileNotFound;
  }
  m_Hls->UpdateHlsProfileListStatus();
  EXPECT_EQ(Get("hlsrxprofileProgram", ".7.2"), "http://h/b2/v.m3u8");
  EXPECT_EQ(Get("hlsrxProfile"), "http://h/b2/v.m3u8");
  const Calls calls = m_Record.Take();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ("configure http://10.9.0.1/live/master.m3u8 [http://h/b2/v.m3u8]", calls[1]);
  // Unable to process with a chosen profile: the record drops it, the setting keeps it.
  {
    std::lock_guard<std::mutex> g(m_Record.lock);
    m_Record.status.connectionState = Vireo::HlsStatusUnableToProcess;
  }
  m_Hls->UpdateHlsProfileListStatus();
  EXPECT_EQ("", m_Hls->GetConfig().profile);
  EXPECT_EQ(Get("hlsrxProfile"), "http://h/b2/v.m3u8");
  EXPECT_TRUE(m_Hls->IsDirty());
}

TEST_F(HlsRxInterfaceTest, DestructionAndResubscriptionWithPacketsFlowing) {
  BuildOnAir();
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop.load()) m_Reader->Emit(Packet(300, false));
  });
  Sink other;
  const auto functor = XP::INTERNAL::GetFunctorFactory(&Sink::Put).Bind<&Sink::Put>(&other);
  for (int i = 0; i < 200; ++i) {
    m_Hls->Subscribe(functor);
    m_Hls->Unsubscribe(functor);
  }
  ASSERT_TRUE(SysEnv::Testing::WaitUntil([&] { return m_Sink.count.load() > 1000; }, 10000));
  stop.store(true);
  feeder.join();
  m_Hls.reset();
}

// --- push folders ------------------------------------------------------------------------

class HlsPushCleaningTest : public HlsRxInterfaceTest {
 protected:
  void SetUp() override {
    HlsRxInterfaceTest::SetUp();
    Set("hlsrxMode", ".7", "2");
    Set("hlsrxNic", ".7", ".1");
    Build();
    m_Hls->Initialize();
    Write("hlsrxMode", "2");  // the live form
    m_Folder = m_Media.Path() + "/.hls/live.7";
  }
  void Put(const std::string& name, const std::string& text = "x") {
    const std::string path = m_Folder + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
  }
  bool Has(const std::string& name) { return std::filesystem::exists(m_Folder + "/" + name); }
  Vireo::HlsInputStatus_t Status(Vireo::HlsStatus_e s = Vireo::HlsStatusReading) {
    Vireo::HlsInputStatus_t status;
    status.connectionState = s;
    return status;
  }
  std::string m_Folder;
};

TEST_F(HlsPushCleaningTest, SegmentsLeaveOneGenerationAfterThePlaylist) {
  std::vector<std::string> segments;
  Put("p.m3u8", "#EXTM3U\n#EXTINF:2,\nseg1.ts\n#EXTINF:2,\nseg2.ts\n#x.ts\n");
  ASSERT_TRUE(m_Hls->ParseMediaPlaylist(m_Folder + "/p.m3u8", "", segments));
  EXPECT_EQ(std::vector<std::string>({"seg1.ts", "seg2.ts"}), segments);
  Put("m.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n720p/index.m3u8\n");
  Put("720p/index.m3u8", "#EXTM3U\n#EXTINF:2,\na.ts\n");
  ASSERT_TRUE(m_Hls->ParseMediaPlaylist(m_Folder + "/m.m3u8", "", segments));
  EXPECT_EQ(std::vector<std::string>({"720p/a.ts"}), segments);

  Put("stream.m3u8", "#EXTM3U\na.ts\nb.ts\n");
  for (const char* f : {"a.ts", "b.ts", "c.ts", "d.ts"}) Put(f);
  EXPECT_FALSE(m_Hls->CleanUnusedStreamFiles(Status()));  // the first playlist deletes nothing
  Put("stream.m3u8", "#EXTM3U\nb.ts\nc.ts\n");
  EXPECT_TRUE(m_Hls->CleanUnusedStreamFiles(Status()));
  EXPECT_TRUE(Has("a.ts"));
  EXPECT_FALSE(Has("d.ts"));
  EXPECT_TRUE(Has("stream.m3u8"));
  EXPECT_TRUE(m_Hls->CleanUnusedStreamFiles(Status()));  // unchanged
  Put("stream.m3u8", "#EXTM3U\nc.ts\ne.ts\n");
  EXPECT_TRUE(m_Hls->CleanUnusedStreamFiles(Status()));
  EXPECT_FALSE(Has("a.ts"));
  EXPECT_TRUE(Has("b.ts"));
  // The end of reading empties the folder, subfolders' files too, and keeps the folders.
  Put("sub/x.ts");
  EXPECT_FALSE(m_Hls->CleanUnusedStreamFiles(Status(Vireo::HlsStatusEndOfReading)));
  EXPECT_FALSE(Has("c.ts"));
  EXPECT_FALSE(Has("sub/x.ts"));
  EXPECT_TRUE(Has("sub"));
}

TEST_F(HlsPushCleaningTest, HostilePlaylistsAndLinksStayInsideTheFolder) {
  std::string relative, folder;
  EXPECT_FALSE(m_Hls->GetPathFromUrl("http://10.1.0.1/live/x.m3u8", relative, folder));
  EXPECT_FALSE(m_Hls->GetPathFromUrl("http://10.1.0.1/hls/x.m3u8", relative, folder));
  std::vector<std::string> segments;
  // Self-nesting stops; ".." and absolute names are refused.
  Put("self.m3u8", "#EXTM3U\na.ts\nself.m3u8\n");
  EXPECT_TRUE(m_Hls->ParseMediaPlaylist(m_Folder + "/self.m3u8", "", segments));
  Put("up.m3u8", "#EXTM3U\n../../etc/x.ts\n/etc/y.ts\nok.ts\n../outside.m3u8\n");
  EXPECT_TRUE(m_Hls->ParseMediaPlaylist(m_Folder + "/up.m3u8", "", segments));
  EXPECT_EQ(std::vector<std::string>({"ok.ts"}), segments);
  // A subfolder swapped for a link to a folder outside: nothing outside is removed.
  SysEnv::Testing::TempDir outside("kho");
  std::ofstream(outside / "keep.ts") << "x";
  Put("stream.m3u8", "#EXTM3U\na.ts\n");
  Put("sub/keep.ts");
  EXPECT_FALSE(m_Hls->CleanUnusedStreamFiles(Status()));
  std::filesystem::remove_all(m_Folder + "/sub");
  ASSERT_EQ(0, ::symlink(outside.Path().c_str(), (m_Folder + "/sub").c_str()));
  Put("stream.m3u8", "#EXTM3U\nb.ts\n");
  EXPECT_TRUE(m_Hls->CleanUnusedStreamFiles(Status()));
  EXPECT_FALSE(m_Hls->CleanUnusedStreamFiles(Status(Vireo::HlsStatusEndOfReading)));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.ts"));
}

}  // namespace
