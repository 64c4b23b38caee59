// The selector's FPGA input stage with the bypass cleared (the lookup tables of the selected
// service, their bounds, packet replacement), the selected-service status and PID check, the
// program map's names and the program bitrate adjustment.
#include "SelectorFixture.h"
#include "sysenv/testing/LogCapture.h"

using namespace SelectorTest;

namespace {

// These tests drive the selector through a fixture that records its register writes and holds its
// published variables. A test feeds tables or inserts rows, selects a service where it needs one,
// and calls one selector method. It then decodes the recorded writes with Lut or WritesOf, or
// reads the variables with Var. The record is cumulative, so it is cleared right before the call
// under test; otherwise writes from construction or from the selection would be counted too.
class StageTest : public SelectorFixture {
 protected:
  // A service with PMT PID 256, PCR PID 257 and streams 257 and 258, second in the PAT.
  void FeedExample() {
    // Service 5 takes PAT index 0, so service 7 gets index 1. The tests can then tell a program id
    // derived from the PAT index (1 + 1 = 2) from a constant 1.
    FeedTables({{5, 0x1F0, 0x300, {{0x02, 0x300, {}}}, "First"},
                {7, 256, 257, {{0x02, 257, {}}, {0x03, 258, {}}}, "Example"}});
  }
};

TEST_F(StageTest, LookupTablesOfTheSelectedServiceAndOfAnotherSource) {
  MakeSelector(/*bypass*/ false);
  FeedExample();
  S().UpdateServiceNum(7);
  m_mem.Clear();
  S().UpdatetLutConfig(OUTPUT_SOURCE_SELECTED_SERVICE, 0);
  Lut lut(m_mem.Writes());
  EXPECT_EQ(lut.inputSwaps, 1u);
  // The service contributes its PMT PID 256, PCR PID 257 and streams 257 and 258; 0, 17 and 8191
  // are added to them. PID 257 takes two entries because the PCR PID is listed even when it is
  // also a stream.
  EXPECT_EQ(lut.EnabledPids(), (std::vector<unsigned>{0, 17, 256, 257, 257, 258, 8191}));
  for (unsigned ch = 0; ch < 7; ++ch) EXPECT_TRUE(lut.pid.at(ch).enabled) << ch;
  // All 256 entries are rewritten, not just the seven in use, so no PID of an earlier selection
  // can stay enabled.
  EXPECT_EQ(lut.pid.size(), 256u);
  EXPECT_EQ(lut.pcrSwaps, 1u);
  EXPECT_EQ(lut.pcr.size(), 1024u);
  // Only the PCR PID and the two streams get a PCR entry; 0, 17, the PMT PID and 8191 do not.
  EXPECT_EQ(lut.Enabled(lut.pcr), 3u);
  const unsigned pcrPids[] = {257, 257, 258};
  for (unsigned a = 0; a < 3; ++a) {
    EXPECT_EQ(lut.pcr.at(a).pid, pcrPids[a]);
    EXPECT_EQ(lut.pcr.at(a).program, 2u) << "PAT index 1 plus 1";
  }
  EXPECT_EQ(m_mem.Value(0xAD0) & 1, 0u) << "PCR adjustment enabled";
  EXPECT_EQ(m_mem.Value(0xAF1) & 0xFF, 2u);

  // Another source: only the null-packet PID, on the given stream id; every PCR entry off.
  m_mem.Clear();
  S().UpdatetLutConfig(static_cast<OutputSource_e>(1), 3);
  lut = Lut(m_mem.Writes());
  EXPECT_EQ(lut.EnabledPids(), (std::vector<unsigned>{8191}));
  EXPECT_EQ(lut.pid.at(0).stream, 3u);
  EXPECT_EQ(lut.Enabled(lut.pcr), 0u);
  // The low byte falls back to 1 here, where the selected service had put its own program id 2.
  EXPECT_EQ(m_mem.Value(0xAF1) & 0xFF, 1u);

  // The table selection with the bypass clear: cleared, then the service's tables.
  m_mem.Clear();
  S().UpdateTableSelection();
  lut = Lut(m_mem.Writes());
  EXPECT_EQ(lut.inputSwaps, 2u);
  EXPECT_EQ(lut.EnabledPids(), (std::vector<unsigned>{0, 17, 256, 257, 257, 258, 8191}));
  EXPECT_EQ(lut.Enabled(lut.stream), 0u) << "stream entries stay off";
}

TEST_F(StageTest, ListsBeyondTheTablesAndWideProgramIdsAreCutAndLogged) {
  MakeSelector(false);
  // Rows as the parser writes them, more than the tables hold: 1100 streams of program 1.
  Engine().InsertRow("PatEntry", COid(1), COid(1, 1), [] { Talon::CParam v; v["patentryPid"] = 4000; return v; }());
  Talon::CParam info;
  info["pmtinfoPcrPid"] = 100;
  info["pmtinfoPatIndex"] = 0;
  Engine().InsertRow("PmtInfo", COid(1), COid(1, 1), info);
  // PIDs 100 to 1199 give 1100 streams, which exceeds both the 256 input entries and the 1024 PCR
  // entries.
  for (unsigned pid = 100; pid < 1200; ++pid) {
    Talon::CParam entry;
    entry["pmtentryEsType"] = 1;
    Engine().InsertRow("PmtEntry", COid(1), COid(1, 1, pid), entry);
  }
  // No service number is selected in this test; the locked video PID 100 is a stream of program 1
  // and ties the selection to it.
  Store("pidlockVideoPid", COid(1), "100");
  Change("pidlockVideoPid", COid(1), "100");
  LogCapture log("kestrel.input.ts.serviceselector.1");
  m_mem.Clear();
  S().UpdatetLutConfig(OUTPUT_SOURCE_SELECTED_SERVICE, 0);
  Lut lut(m_mem.Writes());
  std::vector<unsigned> pids = lut.EnabledPids();
  // This has to be an assertion that stops the test, since front() and back() below need a
  // non-empty list. PIDs 0 and 8191 keep their places in the full table, so it is the long stream
  // list that gets cut.
  ASSERT_EQ(pids.size(), 256u);
  EXPECT_EQ(pids.front(), 0u);
  EXPECT_EQ(pids.back(), 8191u);
  EXPECT_EQ(lut.Enabled(lut.pcr), 1024u);
  // One message per table and call is expected, however many PIDs were dropped.
  EXPECT_EQ(log.Count("do not fit the input lookup table"), 1u);
  EXPECT_EQ(log.Count("do not fit the PCR lookup table"), 1u);

  // A PAT index of 300 gives a program id the 8-bit fields cannot carry.
  info["pmtinfoPatIndex"] = 300;
  Engine().InsertRow("PmtInfo", COid(1), COid(1, 1), info);
  m_mem.Clear();
  S().UpdatetLutConfig(OUTPUT_SOURCE_SELECTED_SERVICE, 0);
  lut = Lut(m_mem.Writes());
  // The id is 300 + 1 = 301. Cut to 8 bits it would become 45 and point at a different program, so
  // no PCR entry is enabled and the program id register is not written at all.
  EXPECT_EQ(lut.Enabled(lut.pcr), 0u);
  EXPECT_EQ(m_mem.Value(0xAD0) & 1, 1u) << "PCR adjustment disabled";
  EXPECT_EQ(WritesOf(0xAF1).size(), 0u);
  EXPECT_EQ(log.Count("program id 301 does not fit"), 1u);
}

TEST_F(StageTest, PacketReplacementMarks) {
  MakeSelector();
  // The variable specs belong to a static factory that outlives a single test, so they are
  // declared only when they are not there yet.
  if (!Talon::CVarSpecFactory::HasVarSpec("xcodemanagerOutputTsStandardMode")) {
    Talon::CVarSpecFactory::DeclareGroup("SelectorTestXcode", true);
    for (const char* label : {"xcodemanagerOutputTsPmtPid", "xcodemanagerOutputTsStandardMode",
                              "xcodemanagerOutputAudio1Mode", "xcodemanagerOutputAudio2Mode"})
      Talon::CVarSpecFactory::DeclareVar("SelectorTestXcode", Talon::CVarSpec(label, Talon::SCHEMA_SETTING));
  }
  auto marked = [&] {
    std::vector<unsigned> pids = WritesOf(0xA97);
    return pids;
  };
  m_mem.Clear();
  S().EnablePacketReplacementProcessing(false, INPUT_HDMI);
  EXPECT_EQ(WritesOf(0xA98), (std::vector<unsigned>{0}));
  // A PID has 13 bits, hence 8192 writes: one for each PID, even when the processing is only being
  // switched off.
  EXPECT_EQ(marked().size(), 8192u);

  Store("audiopidlockPid", COid(1, 1), "300");
  Store("audiopidlockPid", COid(1, 2), "301");
  // PID 0 is marked in all four rows. A PMT PID of 40 adds 40, standard 3 goes with 8187 and
  // standard 2 with 17. On HDMI and SDI an audio mode of 2 adds that audio's locked PID (300 or
  // 301), while mode 1 does not; on MPEG IP the same mode 2 adds neither.
  struct Case {
    const char *pmt, *standard, *mode1, *mode2;
    InputId_e input;
    std::vector<unsigned> pids;
  } cases[] = {
      {"0", "0", "0", "0", INPUT_MPEGIP, {0}},
      {"40", "3", "2", "2", INPUT_MPEGIP, {0, 40, 8187}},
      {"0", "2", "2", "1", INPUT_HDMI, {0, 17, 300}},
      {"0", "1", "2", "2", INPUT_SDI, {0, 300, 301}},
  };
  for (const Case& c : cases) {
    Store("xcodemanagerOutputTsPmtPid", COid(0), c.pmt);
    Store("xcodemanagerOutputTsStandardMode", COid(0), c.standard);
    Store("xcodemanagerOutputAudio1Mode", COid(0), c.mode1);
    Store("xcodemanagerOutputAudio2Mode", COid(0), c.mode2);
    m_mem.Clear();
    S().EnablePacketReplacementProcessing(true, c.input);
    std::vector<unsigned> pids = marked();
    // The first 8192 writes are the pass over all PIDs and the marks follow them. The size must be
    // certain before the iterator is moved that far.
    ASSERT_GE(pids.size(), 8192u);
    EXPECT_EQ(std::vector<unsigned>(pids.begin() + 8192, pids.end()), c.pids) << c.standard << " " << c.input;
    // The switch goes to 0 before it goes to 1, so enabling starts from the disabled state.
    EXPECT_EQ(WritesOf(0xA98), (std::vector<unsigned>{0, 1}));
  }
}

TEST_F(StageTest, ProgramMapNamesSurviveThePmtRewrite) {
  MakeSelector();
  FeedTables(ThreePrograms());
  std::map<unsigned, Vireo::Program> map;
  // With both names given, the short name is the one published; program 2 shows the fallback to
  // the service name.
  map[1].serviceName = "Service";
  map[1].shortName = "Short";
  map[2].serviceName = "Service only";
  map[3].serviceName = "";
  S().HandleProgramMap(map);
  EXPECT_EQ(Var("siserviceName", COid(1, 1)), "Short");
  EXPECT_EQ(Var("siserviceName", COid(1, 2)), "Service only");
  EXPECT_EQ(Var("siserviceName", COid(1, 3)), "");
  // A program that has left the map loses its published name instead of keeping the old one.
  map.erase(1);
  S().HandleProgramMap(map);
  EXPECT_EQ(Var("siserviceName", COid(1, 1)), "");

  // A new PMT of program 2: the parser writes its service row anew, the map names it again.
  FeedTables(ThreePrograms());
  std::vector<Program> programs = ThreePrograms();
  programs[1].streams.push_back({0x0F, 0x202, {}});
  Feed(VireoTest::Packets(programs[1].pmtPid, {VireoTest::PmtSection(2, 9, 0x200, programs[1].streams)}, 40));
  EXPECT_EQ(Var("sivideoPid", COid(1, 2, 0x200)), "512");
  EXPECT_EQ(Var("siaudioPid", COid(1, 2, 0x202)), "514");
  // The name comes from the tables fed last, not from the "Service only" handed in directly above.
  EXPECT_EQ(Var("siserviceName", COid(1, 2)), "Two");
}

TEST_F(StageTest, SelectedServiceStatusPublishesOnlyWhatChanged) {
  MakeSelector();
  FeedTables(ThreePrograms());
  S().UpdateServiceNum(2);
  S().UpdateSelectedService();
  EXPECT_EQ(Var("selectedserviceVideoPid"), "512");
  EXPECT_EQ(Var("selectedserviceVideoType"), "1");
  EXPECT_EQ(Var("selectedservicePcrPid"), "512");
  EXPECT_EQ(Var("selectedserviceServiceNum"), "2");
  EXPECT_EQ(Var("selectedserviceServiceName"), "Two");
  EXPECT_EQ(Var("selectedserviceServicePresence"), "1");
  EXPECT_EQ(Var("selectedaudioPid", COid(1, 1)), "513");
  EXPECT_EQ(Var("selectedaudioType", COid(1, 1)), "1");

  // Unchanged PIDs are not published again; a value written elsewhere stays.
  Store("selectedserviceVideoPid", COid(1), "9");
  Store("selectedaudioPid", COid(1, 1), "9");
  S().UpdateSelectedService();
  EXPECT_EQ(Var("selectedserviceVideoPid"), "9");
  EXPECT_EQ(Var("selectedaudioPid", COid(1, 1)), "9");
  EXPECT_EQ(Var("selectedaudioType", COid(1, 1)), "1") << "the type is published every time";

  // The rows run in order on one selector, and the checks after the loop read what they leave
  // behind. Audio indexes count from 0 while the rows count from 1, so index 0 is published at
  // COid(1, 1) and index 2 is already out of range.
  struct Case {
    const char* what;
    std::function<bool()> call;
    bool result;
  } cases[] = {
      {"AVS2 video rejected", [&] { return S().SetVideoPid(VIDEO_CODEC_AVS2, 600); }, false},
      {"codec 4 audio accepted", [&] { return S().SetAudioPid(static_cast<AudioCodecType_e>(4), 601, 0); }, true},
      {"audio codec 9 rejected", [&] { return S().SetAudioPid(static_cast<AudioCodecType_e>(9), 602, 1); }, false},
      {"audio index 2 of 2", [&] { return S().SetAudioPid(AUDIO_CODEC_AAC, 603, 2); }, false},
      {"clear audio index 2 of 2", [&] { return S().ClearAudioPid(2); }, false},
      {"SCTE-35", [&] { return S().SetScte35Pid(0x1F0); }, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.result) << c.what;
  EXPECT_EQ(Var("selectedserviceVideoPid"), "9") << "a rejected video changes nothing";
  EXPECT_EQ(Var("selectedaudioPid", COid(1, 1)), "601");
  EXPECT_EQ(Var("selectedaudioType", COid(1, 1)), "4");
  EXPECT_EQ(Var("selectedscte35Pid"), "496");

  // The selection gone from the tables: video, then PCR cleared; audio records zeroed.
  S().UpdateServiceNum(9);
  S().UpdateSelectedService();
  EXPECT_EQ(Var("selectedserviceVideoPid"), "0");
  EXPECT_EQ(Var("selectedserviceVideoType"), "0");
  EXPECT_EQ(Var("selectedservicePcrPid"), "0");
  EXPECT_EQ(Var("selectedserviceServiceNum"), "0");
  EXPECT_EQ(Var("selectedserviceServicePresence"), "2");
  EXPECT_EQ(Var("selectedaudioPid", COid(1, 1)), "0");
  // Nothing published before: a clear publishes nothing.
  Store("selectedserviceVideoPid", COid(1), "5");
  S().UpdateSelectedService();
  EXPECT_EQ(Var("selectedserviceVideoPid"), "5");
}

TEST_F(StageTest, SelectedPidCheck) {
  MakeSelector();
  struct Case {
    const char* what;
    const char* input;
    const char *pcr, *video, *audio1, *audio2;
    bool tables;  // the three programs are in the lists
    // "1" is a match, "2" a mismatch, and "0" means the check left the variable alone.
    std::vector<std::string> sync;  // PCR, video, audio 1, audio 2
  } cases[] = {
      {"HDMI", ".4", "0", "HDMI", "0", "A2", false, {"1", "1", "1", "1"}},
      {"HDMI with SDI video", ".4", "0", "SDI", "0", "A2", false, {"1", "2", "1", "1"}},
      {"SDI", ".5", "0", "SDI", "G1", "A1", false, {"1", "1", "1", "2"}},
      {"tables not there", ".2", "256", "256", "257", "0", false, {"1", "1", "1", "1"}},
      {"video 0", ".2", "256", "0", "257", "0", true, {"2", "2", "2", "2"}},
      {"program 1", ".2", "256", "256", "257", "0", true, {"1", "1", "1", "1"}},
      {"audio of another program", ".2", "256", "256", "513", "0", true, {"1", "1", "2", "1"}},
      {"PCR of another program", ".2", "512", "256", "257", "0", true, {"2", "1", "2", "2"}},
      // Without the PCR the audios found keep their last state (reset to 0 here); the second
      // audio is the member read at construction (0), whatever its text says.
      {"PCR nowhere", ".2", "4000", "256", "257", "4001", true, {"2", "1", "0", "0"}},
  };
  // Tables stay in the lists once fed, so the rows that need empty lists have to come first.
  bool fed = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.tables && !fed) {
      FeedTables(ThreePrograms());
      fed = true;
    }
    Store("inputPrimarySrc", COid(0), c.input);
    Store("serviceselectionPcr", COid(1), c.pcr);
    Store("serviceselectionVideo", COid(1), c.video);
    Store("serviceselectionAudio1", COid(1), c.audio1);
    Store("serviceselectionAudio2", COid(1), c.audio2);
    Change("pidlockPcrPid", COid(1), c.pcr);
    Change("pidlockVideoPid", COid(1), c.video);
    // Only the first audio's change is delivered; the second audio changes as text alone, which
    // the last row depends on.
    Change("audiopidlockPid", COid(1, 1), c.audio1);
    for (const char* sync : {"serviceselectionPcrSync", "serviceselectionVideoSync", "serviceselectionAudio1Sync",
                             "serviceselectionAudio2Sync"})
      Store(sync, COid(1), "0");
    S().CheckSelectedPidSettings();
    EXPECT_EQ((std::vector<std::string>{Var("serviceselectionPcrSync"), Var("serviceselectionVideoSync"),
                                        Var("serviceselectionAudio1Sync"), Var("serviceselectionAudio2Sync")}),
              c.sync);
  }
}

// One cycle per call: five samples 500 ms apart, then the 3 s pause; the rate moves only
// outside a band of 5,000,000 and is written with 10,000,000 headroom when the bypass is clear.
TEST_F(StageTest, BitrateCycles) {
  // The new rate is the measured one plus 3,000,000, but at least 5,000,000: 9,000,000 gives
  // 12,000,000, while 1,500,000 would give 4,500,000 and is raised. The register gets (12,000,000
  // + 10,000,000) / 8 = 2,750,000. Integer division drops the odd bit of 33,000,001.
  struct Case {
    const char* what;
    uint32_t bitrate;
    uint32_t rate;
    std::vector<unsigned> written;  // bytes per second
  } cases[] = {
      {"9,000,000", 9000000, 12000000, {22000000 / 8}},
      {"exactly 5,000,000 above", 20000000, 15000000, {}},
      {"20,000,001", 20000001, 23000001, {33000001 / 8}},
      {"below the floor", 1500000, 5000000, {15000000 / 8}},
  };
  for (bool bypass : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (bypass ? " bypass" : ""));
      // Each case needs a fresh selector starting at 15,000,000, because the band is measured from
      // the current rate. 20,000,000 is exactly 5,000,000 away and changes nothing; one more bit
      // per second does.
      m_selector.reset();
      MakeSelector(bypass);
      FeedTables(ThreePrograms());
      S().UpdateServiceNum(1);
      // The program's bitrate rows: PCR/video 256, audio 257, PMT 4096.
      Store("pidbitrateBitrate", COid(1, 1, 256), std::to_string(c.bitrate - 1000));
      // Together with the video row this adds up to exactly the case's bitrate. The 50,000,000 of
      // program 2 below must not be counted.
      Store("pidbitrateBitrate", COid(1, 1, 257), "1000");
      Store("pidbitrateBitrate", COid(1, 2, 512), "50000000");
      m_mem.Clear();
      m_waits.clear();
      S().ProgramBitrateDynamicAdjust();
      EXPECT_EQ(m_waits, (std::vector<unsigned>{500, 500, 500, 500, 500, 3000}));
      EXPECT_EQ(S().GetSmoothingBitrate(), c.rate);
      // With the bypass set the rate still moves, but no smoothing rate is written.
      EXPECT_EQ(Lut(m_mem.Writes()).smoothingRates, bypass ? std::vector<unsigned>() : c.written);
    }
  }
  // The floor moves the rate in every cycle in which it is reached.
  m_mem.Clear();
  S().ProgramBitrateDynamicAdjust();
  EXPECT_EQ(S().GetSmoothingBitrate(), 5000000u);
  m_selector.reset();
  MakeSelector(false);
  m_mem.Clear();
  S().ProgramBitrateDynamicAdjust();
  // By now the rate is 5,000,000 and a measured value under the floor lies inside the band, yet
  // the register is written a second time.
  S().ProgramBitrateDynamicAdjust();
  EXPECT_EQ(Lut(m_mem.Writes()).smoothingRates, (std::vector<unsigned>{15000000 / 8, 15000000 / 8}))
      << "the floor is written in every cycle that reaches it";
}

}  // namespace
