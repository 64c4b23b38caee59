// The system-configuration reader against small configuration and lookup documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoardWalk.h"
#include "ConfigFixture.h"
#include "VmxSystemConfig.h"

namespace {

using ConfigTest::LogCapture;
using ConfigTest::TempRoot;

// A fatal assertion cannot be used in a function that returns a value, so malformed text marks the
// test as failed and the caller carries on with whatever was parsed.
Talon::CParam Json(const std::string& text) {
  Talon::CParam p;
  EXPECT_TRUE(p.Deserialize(text)) << text;
  return p;
}

// Keeps order and duplicates, so a comparison also proves the sequence in which the boards were
// walked.
std::vector<std::string> Descriptions(const std::list<VmxSystemConfig::BasicSubsystemInfo_t>& list) {
  std::vector<std::string> result;
  for (const auto& ss : list) result.push_back(ss.description);
  return result;
}

// The levels below "Boards" are board, assembly, revision and PI. For "0534" with "A1", revision
// "B" has an exact entry with an empty list beside a "*" entry with three subsystems, so the
// result shows which one was used. "0612" accepts any assembly, revision and PI.
const char* const kLookup = R"({"Boards": {
  "0534": {"A1": {
    "B": {"2": {"Subsystems": []}},
    "*": {"2": {"Subsystems": [
      {"Description": "HISI_AV", "Type": "SpiVixsSw", "Bitfile": "/x/av.bit", "Binfile": "/x/av.bin"},
      {"Description": "FPGA", "Type": "", "Location": 2},
      {"Description": "HISI_AV", "Type": "other", "Bitfile": "/x/second.bit"}]}}}},
  "0612": {"*": {"*": {"*": {"Subsystems": [{"Description": "DAUGHTER"}]}}}}}})";

class VmxSystemConfigTest : public ::testing::Test {
 protected:
  // The lookup file is in place before each test body. A test that needs another one overwrites it
  // before it calls Initialize.
  void SetUp() override { root.Write(VmxSystemConfig::kLookupFile, kLookup); }
  TempRoot root;
};

TEST_F(VmxSystemConfigTest, WalkTakesTheStarRevisionEntryAndKeepsLocationsAndIds) {
  // The keys " 1 " and "1" are two separate boards of the same kind, told apart by their serials.
  // Board "9999" is not in the lookup file and adds nothing, without making Initialize fail.
  Talon::CParam config = Json(R"({"Boards": {
      " 1 ": {"BoardInfo": {"Board": "0534", "Assembly": "A1", "Rev": "B", "PI": "2", "Serial": "S1"}},
      "1": {"BoardInfo": {"Board": "0534", "Assembly": "A1", "Rev": "B", "PI": "2", "Serial": "S2"}},
      "2": {"BoardInfo": {"Board": "0612", "Assembly": "Z", "Rev": "A", "PI": "1", "Serial": "S3"}},
      "3": {"BoardInfo": {"Board": "9999", "Assembly": "Z"}}}})");
  VmxSystemConfig sc(config);
  ASSERT_TRUE(sc.Initialize());
  const auto list = sc.GetBasicSubsystemList();
  // The boards contribute 3 + 3 + 1 = 7 entries, each board's in the order of the lookup list. An
  // exact match on revision "B" would have left just "DAUGHTER".
  ASSERT_EQ(Descriptions(list), (std::vector<std::string>{"HISI_AV", "FPGA", "HISI_AV", "HISI_AV", "FPGA",
                                                          "HISI_AV", "DAUGHTER"}));
  auto it = list.begin();
  // Key " 1 " is not exactly "1": location 0 unless the node carries "Location".
  EXPECT_EQ(it->location, VmxSysConfigTypes::LOCATION_UNKNOWN);
  // The board name is read as a hexadecimal number, so "0534" becomes 0x534 and not 534.
  EXPECT_EQ(it->boardId, 0x534u);
  EXPECT_EQ(it->serial, "S1");
  ++it;
  // The "Location" of 2 in the lookup entry takes precedence over the location derived from the
  // board key.
  EXPECT_EQ(it->location, VmxSysConfigTypes::LOCATION_DAUGHTER_BOARD);
  ++it;
  ++it;
  // This is the fourth entry, the first one of board "1", whose key matches exactly and which has
  // no "Location" of its own.
  EXPECT_EQ(it->location, VmxSysConfigTypes::LOCATION_MAIN_BOARD);
  EXPECT_EQ(it->serial, "S2");
  EXPECT_EQ(list.back().boardId, 0x612u);
  // Key "2" is not turned into a location by this walk, although GetHwInfoAtIndex names a board
  // with the same key "Daughter Board".
  EXPECT_EQ(list.back().location, VmxSysConfigTypes::LOCATION_UNKNOWN);

  // Two subsystems with one description: the first answers.
  VmxSystemConfig::ProgramType_e type = VmxSysConfigTypes::PROGRAM_TYPE_NONE;
  std::string bit, bin;
  ASSERT_TRUE(sc.GetSsProgramTypeAndPaths("HISI_AV", type, bit, bin));
  EXPECT_EQ(type, VmxSysConfigTypes::PROGRAM_TYPE_SPI_VIXS_SW);
  EXPECT_EQ(bit, "/x/av.bit");
  EXPECT_EQ(bin, "/x/av.bin");
  ASSERT_TRUE(sc.GetSsProgramTypeAndPaths("FPGA", type, bit, bin));
  EXPECT_EQ(type, VmxSysConfigTypes::PROGRAM_TYPE_NONE);
  // The lookup entry has no "Bitfile", and the path left from the previous query is replaced by an
  // empty text instead of being kept.
  EXPECT_EQ(bit, "");
  bit = "kept";
  // The description is compared with case, and a failed query leaves the caller's variables as
  // they were.
  EXPECT_FALSE(sc.GetSsProgramTypeAndPaths("hisi_av", type, bit, bin));
  EXPECT_EQ(bit, "kept");

  // A second walk appends again.
  ASSERT_TRUE(sc.Initialize());
  // The list is not cleared first, so the 7 entries of the first walk are followed by the same 7
  // again.
  EXPECT_EQ(sc.GetBasicSubsystemList().size(), 14u);
}

TEST_F(VmxSystemConfigTest, MissingBoardsAreReportedLookupFirst) {
  // The first case shows that a failed lookup file does not end the checks: both lines appear, in
  // this order. The whole text is compared, so an extra line would fail as well.
  struct {
    bool lookup, config;
    const char* stderrText;
  } cases[] = {
      {false, false, "Lookup file failed\nConfig file failed\n"},
      {false, true, "Lookup file failed\n"},
      {true, false, "Config file failed\n"},
  };
  for (const auto& c : cases) {
    // The file is written anew on each pass, since the third case needs the valid text back after
    // two passes with broken JSON.
    if (c.lookup)
      root.Write(VmxSystemConfig::kLookupFile, kLookup);
    else
      root.Write(VmxSystemConfig::kLookupFile, "{ not json");
    // An empty board is enough to count as having boards, so the second case reports the lookup
    // file alone.
    Talon::CParam config = c.config ? Json(R"({"Boards": {"1": {}}})") : Json(R"({"Unit": {}})");
    LogCapture log;
    VmxSystemConfig sc(config);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(sc.Initialize());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText);
    // The same messages go to the log as well as to stderr, each one exactly when its own input is
    // missing.
    EXPECT_EQ(log.Contains("Lookup file failed"), !c.lookup);
    EXPECT_EQ(log.Contains("Config file failed"), !c.config);
    EXPECT_TRUE(sc.GetBasicSubsystemList().empty());
  }
}

TEST_F(VmxSystemConfigTest, HardwareRecordByIndex) {
  Talon::CParam config = Json(R"({"Boards": {
      " 1 ": {"BoardInfo": {"Board": "0534", "Assembly": "A1", "BCS": "7", "PI": "2", "Rev": "B", "Run": "9", "Serial": "S1"}},
      "2": {"BoardInfo": {"Board": "0612"}},
      "7x": {}}})");
  // Initialize is not called in this test: the board count and the hardware records are read
  // without a walk of the lookup file.
  VmxSystemConfig sc(config);
  EXPECT_EQ(sc.GetBoardCount(), 3u);
  VmxSystemConfig::Hardware_t hw;
  // The index is the position among the boards and not the board key, so index 0 means key " 1 "
  // here.
  ASSERT_TRUE(sc.GetHwInfoAtIndex(0, hw));
  EXPECT_EQ(hw.location, "Main Board");  // leading number of " 1 "
  EXPECT_EQ(hw.board, "0534");
  EXPECT_EQ(hw.assembly, "A1");
  EXPECT_EQ(hw.bcs, "7");
  EXPECT_EQ(hw.pi, "2");
  EXPECT_EQ(hw.rev, "B");
  EXPECT_EQ(hw.run, "9");
  EXPECT_EQ(hw.serial, "S1");
  ASSERT_TRUE(sc.GetHwInfoAtIndex(1, hw));
  EXPECT_EQ(hw.location, "Daughter Board");
  // The record still held run "9" from the first board. A field missing in the document is
  // overwritten with an empty text, so nothing carries over between boards.
  EXPECT_EQ(hw.run, "");
  // A board without "BoardInfo" still yields a record, and its key "7x" leads to no known
  // location.
  ASSERT_TRUE(sc.GetHwInfoAtIndex(2, hw));
  EXPECT_EQ(hw.location, "Unknown");

  LogCapture log;
  hw.board = "untouched";
  // With three boards the valid indexes are 0 to 2. A refused index leaves the record untouched.
  EXPECT_FALSE(sc.GetHwInfoAtIndex(3, hw));
  EXPECT_EQ(hw.board, "untouched");
  EXPECT_TRUE(log.Contains("Either index:3 out of range or no boards in SYSTEM_CONFIG_FILE."));

  Talon::CParam empty;
  VmxSystemConfig none(empty);
  EXPECT_EQ(none.GetBoardCount(), 0u);
  EXPECT_FALSE(none.GetHwInfoAtIndex(0, hw));
  // The fan list does not depend on the document having content: even an empty one answers with
  // FAN_1.
  EXPECT_EQ(none.GetFans(), std::list<VmxSystemConfig::Fan_e>{VmxSysConfigTypes::FAN_1});
}

TEST_F(VmxSystemConfigTest, PortMacAddressesOfTheFirstBoard) {
  // Both outputs start with this value, so a case that expects it again proves that the port was
  // not written.
  const XP::CMacAddress old("00:00:00:00:00:99");
  const struct {
    const char* config;
    bool ok;
    const char* port1;
    const char* port2;
    const char* line;
  } cases[] = {
      {R"({"Boards": {"1": {"Configuration": {"MAC": "00:11:22:33:44:55", "MAC1": "00:11:22:33:44:56"}},
                      "2": {"Configuration": {"MAC": "bad", "MAC1": "bad"}}}})",
       true, "00:11:22:33:44:55", "00:11:22:33:44:56", "GetMacAddresses done."},
      {R"({"Unit": {}})", false, "00:00:00:00:00:99", "00:00:00:00:00:99", "Cannot find Boards in SYSTEM_CONFIG_FILE."},
      {R"({"Boards": {}})", false, "00:00:00:00:00:99", "00:00:00:00:00:99", "Cannot find Boards in SYSTEM_CONFIG_FILE."},
      {R"({"Boards": {"1": {"BoardInfo": {}}}})", false, "00:00:00:00:00:99", "00:00:00:00:00:99",
       "Cannot find MAC configurations in SYSTEM_CONFIG_FILE."},
      {R"({"Boards": {"1": {"Configuration": {"MAC1": "00:11:22:33:44:56"}}}})", false, "00:00:00:00:00:99",
       "00:00:00:00:00:99", "Invalid MAC address for 1G Port 1."},
      // A rejected port 2 leaves the accepted port 1 in place.
      {R"({"Boards": {"1": {"Configuration": {"MAC": "00:11:22:33:44:55", "MAC1": "zz"}}}})", false,
       "00:11:22:33:44:55", "00:00:00:00:00:99", "Invalid MAC address for 10G Port 2."},
  };
  for (const auto& c : cases) {
    // Adds the document of the current case to failure messages, which would otherwise not tell
    // the passes apart.
    SCOPED_TRACE(c.config);
    Talon::CParam config = Json(c.config);
    VmxSystemConfig sc(config);
    VmxSystemConfig::MacAddresses_t macs;
    macs.port1Mac = old;
    macs.port2Mac = old;
    LogCapture log;
    EXPECT_EQ(sc.GetMacAddresses(macs), c.ok);
    EXPECT_EQ(macs.port1Mac, XP::CMacAddress(c.port1));
    EXPECT_EQ(macs.port2Mac, XP::CMacAddress(c.port2));
    EXPECT_TRUE(log.Contains(c.line));
  }
}

TEST_F(VmxSystemConfigTest, UnitDataAnswersEmptyWithAnErrorLine) {
  Talon::CParam config = Json(R"({"Unit": {"UnitSerial": "U1", "ProductID": "P", "Options": {"a": "1"}}})");
  VmxSystemConfig sc(config);
  EXPECT_EQ(sc.GetUnitSerial(), "U1");
  EXPECT_EQ(sc.GetProductId(), "P");
  EXPECT_EQ(sc.GetUndetectableOptions()["a"].ToString(), "1");
  {
    // The enclosing block ends this capture before the next one is created further down.
    LogCapture log;
    EXPECT_TRUE(sc.GetUnitData("Nope").IsNull());
    EXPECT_TRUE(log.Contains("GetUnitData: Nope missing from unit node. Validate SYSTEM_CONFIG_FILE."));
  }
  Talon::CParam noUnit = Json(R"({"Boards": {}})");
  VmxSystemConfig bare(noUnit);
  LogCapture log;
  EXPECT_EQ(bare.GetUnitSerial(), "");
  EXPECT_TRUE(log.Contains("GetUnitData: unit node missing from SYSTEM_CONFIG_FILE."));
  // The missing unit node gives a single line; the member that could not be looked up is not
  // reported on top of it.
  EXPECT_EQ(log.Warnings().size(), 1u);
}

// A location no board has is kept as a number and named "Unknown": from a lookup file's
// "Location" and from a board key.
TEST_F(VmxSystemConfigTest, LocationsOutsideTheTableAreKept) {
  // Neither subsystem takes its location from the board key "9": each has its own "Location", one
  // outside the known values and one inside.
  root.Write(VmxSystemConfig::kLookupFile, R"({"Boards": {"0534": {"*": {"*": {"*": {"Subsystems": [
      {"Description": "odd", "Location": 9}, {"Description": "daughter", "Location": 2}]}}}}}})");
  Talon::CParam config = Json(R"({"Boards": {"9": {"BoardInfo": {"Board": "0534", "Assembly": "A1"}}}})");
  VmxSystemConfig sc(config);
  ASSERT_TRUE(sc.Initialize());
  // Plain integers allow a comparison with 9, which has no enumerator.
  std::vector<int> locations;
  for (const auto& ss : sc.GetBasicSubsystemList()) locations.push_back(ss.location);
  EXPECT_EQ(locations, (std::vector<int>{9, 2}));
  VmxSystemConfig::Hardware_t hw;
  ASSERT_TRUE(sc.GetHwInfoAtIndex(0, hw));
  // Here the 9 comes from the board key, not from the lookup file, and ends in the same name.
  EXPECT_EQ(hw.location, "Unknown");
  EXPECT_EQ(VmxSystemConfig::GetLocationName(static_cast<VmxSysConfigTypes::Location_e>(9)), "Unknown");
}

TEST(VmxSysConfigTypesTest, TextConversions) {
  EXPECT_EQ(VmxSysConfigTypes::GetProgramTypeFromString("SpiVixsSw"), VmxSysConfigTypes::PROGRAM_TYPE_SPI_VIXS_SW);
  // Program types are matched without regard to case, but blanks are not trimmed, so the trailing
  // blank two lines below gives PROGRAM_TYPE_NONE.
  EXPECT_EQ(VmxSysConfigTypes::GetProgramTypeFromString("spivixssw"), VmxSysConfigTypes::PROGRAM_TYPE_SPI_VIXS_SW);
  EXPECT_EQ(VmxSysConfigTypes::GetProgramTypeFromString(""), VmxSysConfigTypes::PROGRAM_TYPE_NONE);
  EXPECT_EQ(VmxSysConfigTypes::GetProgramTypeFromString("spivixssw "), VmxSysConfigTypes::PROGRAM_TYPE_NONE);
  EXPECT_EQ(VmxSysConfigTypes::GetLocationFromString("1"), VmxSysConfigTypes::LOCATION_MAIN_BOARD);
  // The text must be exactly "1". GetHwInfoAtIndex is more lenient and accepts a board key " 1 "
  // as the main board.
  EXPECT_EQ(VmxSysConfigTypes::GetLocationFromString(" 1 "), VmxSysConfigTypes::LOCATION_UNKNOWN);
  EXPECT_EQ(VmxSysConfigTypes::GetLocationFromString("2"), VmxSysConfigTypes::LOCATION_UNKNOWN);
  EXPECT_EQ(VmxSysConfigTypes::GetLocationString(VmxSysConfigTypes::LOCATION_MAIN_BOARD), "1");
  EXPECT_EQ(VmxSysConfigTypes::GetLocationString(VmxSysConfigTypes::LOCATION_UNKNOWN), "none");
  // The text form exists for the main board alone, so a daughter board written as text cannot be
  // read back, whereas GetLocationName does have a name for it.
  EXPECT_EQ(VmxSysConfigTypes::GetLocationString(VmxSysConfigTypes::LOCATION_DAUGHTER_BOARD), "none");
  EXPECT_EQ(VmxSysConfigTypes::GetLocationString(static_cast<VmxSysConfigTypes::Location_e>(9)), "none");
  EXPECT_EQ(VmxSystemConfig::GetLocationName(VmxSysConfigTypes::LOCATION_DAUGHTER_BOARD), "Daughter Board");
  EXPECT_EQ(VmxSystemConfig::GetLocationName(static_cast<VmxSysConfigTypes::Location_e>(3)), "Unknown");

  // Reading stops at the first character that is not a hexadecimal digit, so "12G4" gives 0x12 and
  // "XY" gives 0. A leading blank is not skipped, and a value too large for 32 bits stays at
  // 0xFFFFFFFF instead of wrapping.
  const struct {
    const char* name;
    uint32_t id;
  } ids[] = {{"0534", 0x534}, {"XY", 0}, {"", 0}, {"12G4", 0x12}, {"abCD", 0xABCD}, {" 12", 0},
             {"FFFFFFFF", 0xFFFFFFFF}, {"123456789", 0xFFFFFFFF}};
  for (const auto& c : ids) EXPECT_EQ(BoardWalk::BoardIdFromName(c.name), c.id) << c.name;
}

}  // namespace
