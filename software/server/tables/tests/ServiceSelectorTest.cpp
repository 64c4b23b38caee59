// The service selector's frame and selections: construction, the change handler's table,
// selection by name, number, PID lock and auto seek over status lists that the real parser
// writes, with every item as the A/V link carries it.
#include "SelectorFixture.h"

using namespace SelectorTest;

namespace {

class SelectorTest : public SelectorFixture {};

// The items of a whole selection of program 2 of ThreePrograms, in the order of the steps.
const std::vector<std::string> kProgramTwo = {"247=Two", "248=2", "243=512", "244=512", "241=1", "245=513", "242=1"};

TEST_F(SelectorTest, ConstructionClearsAndBypassesTheInputStageAndReadsTheStoredSelection) {
  Store("serviceselectionServiceNum", COid(1), "7");
  Store("serviceselectionPcr", COid(1), "33");
  Store("serviceselectionVideo", COid(1), "34");
  Store("serviceselectionAudio1", COid(1), "35");
  Store("serviceselectionAudio2", COid(1), "36");
  MakeSelector();
  EXPECT_EQ(S().GetServiceNumber(), 7u);
  EXPECT_EQ(S().GetPcrPid(), 33u);
  EXPECT_EQ(S().GetVideoPid(), 34u);
  EXPECT_EQ(S().GetAudioPid(), 35u);
  EXPECT_EQ(S().GetAudio2Pid(), 36u);
  EXPECT_EQ(S().GetSmoothingBitrate(), 15000000u);
  EXPECT_TRUE(Items().empty());
  // The table selection, then the bypass once more: every PID and stream entry off, the
  // stream entry of stream id 0 on, no PCR table, smoothing path off.
  const Lut lut(m_mem.Writes());
  EXPECT_EQ(lut.inputSwaps, 3u);
  EXPECT_EQ(lut.pid.size(), 256u);
  EXPECT_EQ(lut.Enabled(lut.pid), 0u);
  EXPECT_EQ(lut.stream.size(), 256u);
  EXPECT_EQ(lut.Enabled(lut.stream), 1u);
  EXPECT_TRUE(lut.stream.at(0).enabled);
  EXPECT_EQ(lut.pcrSwaps, 0u);
  EXPECT_EQ(m_mem.Value(0xAB0), 0u);
  EXPECT_EQ(S().GetServiceInfoMap().size(), 6u);

  // One zeroed record per audio index exists from the start.
  EXPECT_TRUE(S().SetAudioPid(AUDIO_CODEC_AAC, 0x44, 0));
  EXPECT_EQ(Var("selectedaudioPid", COid(1, 1)), "68");
  EXPECT_TRUE(S().ClearAudioPid(1));
  EXPECT_FALSE(S().ClearAudioPid(2));
}

TEST_F(SelectorTest, TableSelectionClearsEveryEntrySwapsThenSetsTheBypassEntryAndSwaps) {
  MakeSelector();
  m_mem.Clear();
  S().UpdateTableSelection();
  const std::vector<std::string> w = m_mem.Writes();
  // 512 entries written disabled (each with its three-step strobe), a swap with two 100 ms
  // pauses, the bypass entry, a swap, the smoothing path off.
  std::vector<size_t> swaps;
  for (size_t i = 0; i < w.size(); ++i)
    if (w[i] == "W A50 1") swaps.push_back(i);
  ASSERT_EQ(swaps.size(), 2u);
  const Lut first(std::vector<std::string>(w.begin(), w.begin() + swaps[0] + 1));
  EXPECT_EQ(first.pidShadow.size() + first.streamShadow.size(), 512u);
  EXPECT_EQ(first.Enabled(first.pid) + first.Enabled(first.stream), 0u);
  const std::vector<std::string> tail(w.end() - 12, w.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"W A52 0", "W A53 1", "W A54 1", "W A51 0", "W A51 1", "W A51 0",
                                            "W A50 0", "P 100", "W A50 1", "P 100", "W A50 0", "W AB0 0"}))
      << "bypass entry, swap, smoothing off";
  size_t pauses = 0;
  for (const std::string& s : w) pauses += s == "P 100";
  EXPECT_EQ(pauses, 4u);
}

TEST_F(SelectorTest, SelectionByNumberNameAndAutoSeekPublishAndSendTheProgram) {
  MakeSelector();
  FeedTables(ThreePrograms(), 1, /*networkEntry*/ true);
  ASSERT_EQ(Var("siserviceName", COid(1, 2)), "Two");
  Items();

  struct Case {
    const char* what;
    std::function<void()> select;
  } cases[] = {
      {"by number", [&] { S().UpdateServiceNum(2); }},
      {"by name", [&] { S().UpdateServiceName("Two"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store("serviceselectionServiceName", COid(1), "N/A");
    c.select();
    EXPECT_EQ(Items(), kProgramTwo);
    EXPECT_EQ(Var("serviceselectionServiceName"), "Two");
    EXPECT_EQ(Var("serviceselectionServiceNum"), "2");
    EXPECT_EQ(Var("serviceselectionPcr"), "512");
    EXPECT_EQ(Var("serviceselectionVideo"), "512");
    EXPECT_EQ(Var("serviceselectionVideoCodecType"), "1");
    EXPECT_EQ(Var("serviceselectionAudio1"), "513");
    EXPECT_EQ(Var("serviceselectionAudioCodecType"), "1");
    EXPECT_EQ(S().GetServiceNumber(), 2u);
    EXPECT_EQ(S().GetVideoPid(), 512u);
    EXPECT_EQ(S().GetAudioPid(), 513u);
    EXPECT_EQ(S().GetPcrPid(), 512u);
  }

  // Auto seek passes over the network entry (program 0) to the first service.
  S().UpdateServiceAutoSeek();
  EXPECT_EQ(Items(), (std::vector<std::string>{"247=One", "248=1", "243=256", "244=256", "241=2", "245=257", "242=6"}));
  EXPECT_EQ(Var("serviceselectionServiceNum"), "1");
}

TEST_F(SelectorTest, NothingFoundAndPartialServicesPublishTheValuesOfNoSelection) {
  MakeSelector();
  std::vector<Program> programs = ThreePrograms();
  programs.push_back({4, 0x1003, 0x400, {{0x02, 0x400, {}}}, "Video only"});
  programs.push_back({5, 0x1004, 0x500, {{0x06, 0x500, {}}}, "Data only"});
  FeedTables(programs);
  Items();
  Store("serviceselectionPcr", COid(1), "99");

  const std::vector<std::string> none = {"244=0", "241=0", "245=0", "242=0", "247=N/A", "248=0"};
  struct Case {
    const char* what;
    std::function<void()> select;
    std::vector<std::string> items;
  } cases[] = {
      {"unknown name", [&] { S().UpdateServiceName("Nine"); }, none},
      {"empty name", [&] { S().UpdateServiceName(""); }, none},
      {"other letter case", [&] { S().UpdateServiceName("two"); }, none},
      {"trailing blank", [&] { S().UpdateServiceName("Two "); }, none},
      {"unknown number", [&] { S().UpdateServiceNum(9); }, none},
      {"video only", [&] { S().UpdateServiceNum(4); },
       {"247=Video only", "248=4", "243=1024", "244=1024", "241=1", "245=0", "242=0"}},
      {"neither video nor audio", [&] { S().UpdateServiceName("Data only"); },
       {"247=Data only", "248=5", "243=1280", "244=0", "241=0", "245=0", "242=0", "247=N/A", "248=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.select();
    EXPECT_EQ(Items(), c.items);
  }
  // No match keeps the PCR selection.
  S().UpdateServiceName("Nine");
  EXPECT_EQ(Var("serviceselectionPcr"), "1280");
  EXPECT_EQ(Var("serviceselectionServiceName"), "N/A");
  EXPECT_EQ(Var("serviceselectionServiceNum"), "0");
  EXPECT_EQ(S().GetServiceNumber(), 0u);
}

TEST_F(SelectorTest, PidLockPublishesTheLockAndFindsTheServiceOfItsPids) {
  MakeSelector();
  FeedTables(ThreePrograms());
  Items();
  struct Case {
    const char* what;
    const char *pcr, *video, *videoType, *audio, *audioType;
    std::vector<std::string> items;
  } cases[] = {
      {"automatic types", "512", "512", "0", "513", "0",
       {"245=513", "242=1", "244=512", "241=1", "243=512", "247=Two", "248=2"}},
      {"fixed types", "768", "768", "3", "769", "5",
       {"245=769", "242=5", "244=768", "241=3", "243=768", "247=Three", "248=3"}},
      {"audio of another program decides when the video is nowhere", "256", "4000", "2", "257", "0",
       {"245=257", "242=6", "244=4000", "241=2", "243=256", "247=One", "248=1"}},
      {"PIDs nowhere", "1", "4000", "2", "4001", "0", {"245=4001", "244=4000", "241=2", "243=1", "247=", "248=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store("pidlockPcrPid", COid(1), c.pcr);
    Store("pidlockVideoPid", COid(1), c.video);
    Store("pidlockVideoType", COid(1), c.videoType);
    Store("audiopidlockPid", COid(1, 1), c.audio);
    Store("audiopidlockType", COid(1, 1), c.audioType);
    S().UpdateServicePidLock();
    EXPECT_EQ(Items(), c.items);
    EXPECT_EQ(Var("serviceselectionVideo"), c.video);
    EXPECT_EQ(Var("serviceselectionPcr"), c.pcr);
  }
  EXPECT_EQ(Var("serviceselectionServiceName"), "");
  EXPECT_EQ(Var("serviceselectionServiceNum"), "0");
}

TEST_F(SelectorTest, CodecTypeAndServiceOfALockedPid) {
  MakeSelector();
  // No rows: type 0 publishes nothing, even for the locked PID 0.
  Store("pidlockVideoPid", COid(1), "0");
  Store("serviceselectionVideoCodecType", COid(1), "9");
  S().UpdateServiceVideoCodecType(Talon::CParam("0"));
  EXPECT_EQ(Var("serviceselectionVideoCodecType"), "9");
  EXPECT_TRUE(Items().empty());

  FeedTables(ThreePrograms());
  Items();
  struct Case {
    bool video;
    const char* lockedPid;
    const char* type;
    std::vector<std::string> items;
  } cases[] = {
      {true, "0", "0", {"241=0"}},
      {true, "768", "0", {"241=1"}},
      {true, "768", "4", {"241=4"}},
      {true, "999", "0", {}},
      {false, "769", "0", {"242=3"}},
      {false, "769", "8", {"242=8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.video ? "video " : "audio ") + c.lockedPid + " type " + c.type);
    Store(c.video ? "pidlockVideoPid" : "audiopidlockPid", c.video ? COid(1) : COid(1, 1), c.lockedPid);
    if (c.video)
      S().UpdateServiceVideoCodecType(Talon::CParam(c.type));
    else
      S().UpdateServiceAudioCodecType(Talon::CParam(c.type));
    EXPECT_EQ(Items(), c.items);
  }

  // The service of a locked PID: type, name and number; PIDs and PCR untouched.
  Store("serviceselectionPcr", COid(1), "1");
  Store("audiopidlockPid", COid(1, 1), "513");
  S().UpdateAudioServiceNameAndNumber(513);
  EXPECT_EQ(Items(), (std::vector<std::string>{"242=1", "247=Two", "248=2"}));
  EXPECT_EQ(S().GetServiceNumber(), 2u);
  EXPECT_EQ(Var("serviceselectionPcr"), "1");
  Store("pidlockVideoPid", COid(1), "4000");
  S().UpdateVideoServiceNameAndNumber(4000);
  EXPECT_TRUE(Items().empty());
}

// "First" is table order, not the data engine's text order (".1.10" before ".1.2", PID 257
// before 99): auto seek takes the PAT's first program, a selection the PMT's first streams.
TEST_F(SelectorTest, FirstMeansThePatsProgramOrderAndThePmtsStreamOrder) {
  MakeSelector();
  const std::vector<Es> ninetyNineFirst = {{0x02, 0x100, {}}, {0x03, 99, {}}, {0x03, 257, {}}};
  const std::vector<Es> twoFiftySevenFirst = {{0x02, 0x100, {}}, {0x03, 257, {}}, {0x03, 99, {}}};
  const struct {
    std::vector<Program> programs;
    const char* number;
    const char* audio;
  } cases[] = {
      {{{2, 0x1000, 0x100, ninetyNineFirst, "Two"}, {10, 0x1001, 0x100, ninetyNineFirst, "Ten"}}, "2", "99"},
      {{{10, 0x1001, 0x100, twoFiftySevenFirst, "Ten"}, {2, 0x1000, 0x100, twoFiftySevenFirst, "Two"}}, "10", "257"},
  };
  uint8_t version = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    FeedTables(c.programs, version++);
    S().UpdateServiceAutoSeek();
    EXPECT_EQ(Var("serviceselectionServiceNum"), c.number);
    EXPECT_EQ(Var("serviceselectionAudio1"), c.audio);
    EXPECT_EQ(S().GetSelectedServiceIndex(SERVICE_SELECTION_AUTO_SEEK), std::stoi(c.number));
  }
}

// Table changes never program the FPGA on the thread that reads the tables: a burst of them
// asks for one table selection on the schedule, and none when it would write the same.
TEST_F(SelectorTest, TableChangesAskForOneTableSelectionOnTheScheduleAndOnlyWhenItChanges) {
  m_tableSelectionSettleMs = 20;
  Store("serviceselectionVideo", COid(1), "1792");  // program 7's video
  for (bool bypass : {false, true}) {
    SCOPED_TRACE(bypass ? "bypass" : "lookup tables");
    MakeSelector(bypass);
    std::vector<Program> programs;
    for (uint16_t n = 1; n <= 16; ++n)
      programs.push_back({n, static_cast<uint16_t>(0x1000 + n), static_cast<uint16_t>(0x100 * n),
                          {{0x02, static_cast<uint16_t>(0x100 * n), {}}, {0x03, static_cast<uint16_t>(0x100 * n + 1), {}}},
                          "P" + std::to_string(n)});
    for (uint8_t version = 1; version <= 2; ++version) {
      SCOPED_TRACE(static_cast<int>(version));
      m_mem.Clear();
      FeedTables(programs, version);
      EXPECT_EQ(Lut(m_mem.Writes()).inputSwaps, 0u) << "nothing written while the tables are read";
      VireoTest::RunSchedule(m_schedule, 200);
      // The selected program's PIDs came with the first set; the second changes nothing.
      const bool writes = !bypass && version == 1;
      EXPECT_EQ(Lut(m_mem.Writes()).inputSwaps, writes ? 2u : 0u);
      if (writes) {
        EXPECT_EQ(Lut(m_mem.Writes()).EnabledPids(), (std::vector<unsigned>{0, 17, 1792, 1792, 1793, 0x1007, 8191}));
      }
    }
    m_selector.reset();
  }
}


// Each change as the data engine delivers it; what the handler does is read from the items
// it sends and the table selections (swaps) it runs.
TEST_F(SelectorTest, ChangeHandlerTable) {
  MakeSelector();
  FeedTables(ThreePrograms());
  const std::vector<std::string> byNumber3 = {"247=Three", "248=3", "243=768", "244=768", "241=1", "245=769", "242=3"};
  const std::vector<std::string> byNameTwo = kProgramTwo;
  const std::vector<std::string> autoSeek = {"247=One", "248=1", "243=256", "244=256", "241=2", "245=257", "242=6"};
  // Nothing locked yet: PIDs 0, and the automatic types of PID 0 are 0.
  const std::vector<std::string> pidLock = {"245=0", "242=0", "244=0", "241=0", "243=0", "247=", "248=0"};
  struct Case {
    const char* label;
    COid inst;
    const char* value;
    const char* lockMode;
    std::vector<std::string> items;
    bool tableSelection;
  } cases[] = {
      {"serviceselectionMode", COid(1), "1", "1", byNameTwo, true},
      {"serviceselectionMode", COid(1), "1", "2", byNumber3, true},
      {"serviceselectionMode", COid(1), "1", "7", byNumber3, true},
      {"serviceselectionMode", COid(1), "2", "1", pidLock, true},
      {"serviceselectionMode", COid(1), "3", "1", autoSeek, true},
      {"serviceselectionMode", COid(1), "0", "1", autoSeek, true},
      {"serviceselectionMode", COid(1), "x", "1", autoSeek, true},
      {"servicelockLockMode", COid(1), "1", "1", byNameTwo, true},
      {"servicelockLockMode", COid(1), "2", "2", byNumber3, true},
      {"servicelockServiceNum", COid(1), "1", "2",
       {"247=One", "248=1", "243=256", "244=256", "241=2", "245=257", "242=6"}, true},
      {"servicelockServiceNum", COid(1), "1", "1", {}, false},
      {"servicelockServiceName", COid(1), "Three", "1", byNumber3, true},
      {"servicelockServiceName", COid(1), "Three", "2", {}, false},
      {"pidlockPcrPid", COid(1), "70000", "1", {"243=4464"}, true},
      {"pidlockVideoPid", COid(1), "768", "1", {"244=768", "241=1", "241=1", "247=Three", "248=3"}, true},
      {"pidlockVideoType", COid(1), "2", "1", {"241=2"}, true},
      {"audiopidlockPid", COid(1, 1), "257", "1", {"245=257", "242=6", "242=6", "247=One", "248=1"}, true},
      {"audiopidlockType", COid(1, 1), "5", "1", {"242=5"}, true},
      {"inputPrimarySrc", COid(0), ".2", "1", {}, true},
      {"inputInputActive", COid(0), "2", "1", {}, true},
      {"inputActiveSrc", COid(0), ".7", "1", {}, true},
      {"mpegiprxNic", COid(2), ".1.2", "1", {}, true},
      {"inputBackupSrc", COid(0), ".7", "1", {}, false},
      {"serviceselectionVideo", COid(1), "5", "1", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " := " + c.value + " with lock mode " + c.lockMode);
    Store("servicelockLockMode", COid(1), c.lockMode);
    Store("servicelockServiceName", COid(1), "Two");
    Store("servicelockServiceNum", COid(1), "3");
    Store("pidlockVideoType", COid(1), "0");
    Store("audiopidlockType", COid(1, 1), "0");
    Items();
    m_mem.Clear();
    Change(c.label, c.inst, c.value);
    EXPECT_EQ(Items(), c.items);
    EXPECT_EQ(Lut(m_mem.Writes()).inputSwaps, c.tableSelection ? 2u : 0u);
  }
  // A PID change publishes its own text whatever the mode; the member keeps the full value.
  EXPECT_EQ(S().GetPcrPid(), 70000u);
  S().HandleEvent("pidlockPcrPid", COid(1), "", "70000", Talon::CParam());
  EXPECT_EQ(Var("serviceselectionPcr"), "70000");
}

}  // namespace
