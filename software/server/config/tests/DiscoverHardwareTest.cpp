// Hardware discovery against small discovery, configuration and lookup files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CKestrelDiscoverHardware.h"
#include "ConfigFixture.h"

namespace {

using ConfigTest::LogCapture;
using ConfigTest::TempRoot;

// Both paths are also spelled out in the discovery file that SetUp writes. Change them together,
// or the tests write files the discovery file does not point to.
const char* const kConfigPath = "/tmp/systemconfig.json";
const char* const kLookupPath = "/usr/share/subsystems/boardlookup.json";

// GoogleTest builds a new fixture for each test, so each starts with an empty path root holding
// only the discovery file. Tests add the configuration and lookup files they need.
class DiscoverHardwareTest : public ::testing::Test {
 protected:
  // Also called directly by MissingOrMalformedFilesGiveEmptyAnswers, to put the discovery file
  // back between cases.
  void SetUp() override {
    root.Write(CKestrelDiscoverHardware::kDiscoverFile,
               R"({"configFile": "/tmp/systemconfig.json", "lookupFile": "/usr/share/subsystems/boardlookup.json"})");
  }
  // One board 0534 / A1 / rev B / PI 2 keyed "1" with the given extra board members.
  void WriteBoard(const std::string& configuration = "{}", const std::string& key = "1") {
    // Both arguments are pasted into the JSON unescaped: key goes between quotes, and
    // configuration must itself be a complete JSON object. Writing replaces the earlier file, so a
    // test can call this once per case.
    root.Write(kConfigPath, R"({"Boards": {")" + key +
                                R"(": {"BoardInfo": {"Board": "0534", "Assembly": "A1", "Rev": "B", "PI": "2",
                                 "Serial": "S1", "BCS": "3", "Run": "4"}, "Configuration": )" +
                                configuration + R"(}}, "Unit": {"UnitSerial": "U1", "ProductID": "P1"}})");
  }
  TempRoot root;
};

// Which lookup entry a board takes: the first of rev/pi, */pi, rev/*, */*, board/*/*/* with
// a subsystem; that entry gives both subsystems and devices.
TEST_F(DiscoverHardwareTest, LookupFallbackOrder) {
  const struct {
    const char* lookup;  // members of "Boards" / "0534"
    const char* expected;
  } cases[] = {
      {R"("A1": {"B": {"2": {"Subsystems": [{"Description": "exact"}], "Devices": {"dexact": {}}}},
                 "*": {"2": {"Subsystems": [{"Description": "starRev"}]}}})",
       "exact"},
      {R"("A1": {"B": {"2": {"Subsystems": {}, "Devices": {"dexact": {}}}, "*": {"Subsystems": [{"Description": "revStar"}]}},
                 "*": {"2": {"Subsystems": [{"Description": "starRev"}], "Devices": {"dstarRev": {}}}}})",
       "starRev"},
      {R"("A1": {"B": {"*": {"Subsystems": [{"Description": "revStar"}], "Devices": {"drevStar": {}}}},
                 "*": {"*": {"Subsystems": [{"Description": "starStar"}]}}})",
       "revStar"},
      {R"("A1": {"*": {"*": {"Subsystems": [{"Description": "starStar"}], "Devices": {"dstarStar": {}}}}},
          "*": {"*": {"*": {"Subsystems": [{"Description": "anyAssembly"}]}}})",
       "starStar"},
      {R"("A9": {"*": {"*": {"Subsystems": [{"Description": "other"}]}}},
          "*": {"*": {"*": {"Subsystems": [{"Description": "anyAssembly"}], "Devices": {"danyAssembly": {}}}}})",
       "anyAssembly"},
      {R"("A9": {"*": {"*": {"Subsystems": [{"Description": "other"}]}}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    WriteBoard();
    root.Write(kLookupPath, std::string(R"({"Boards": {"0534": {)") + c.lookup + "}}}");
    CKestrelDiscoverHardware hw;
    // Must hold for the last case too: a board without a matching lookup entry is not a failure,
    // it just yields empty lists.
    ASSERT_TRUE(hw.Initialize());
    const auto subsystems = hw.GetBasicSubsystemList();
    const auto devices = hw.GetDeviceList();
    // An empty expected name marks the case in which no entry applies. It has to leave the round
    // here, since front() on an empty list is undefined.
    if (*c.expected == '\0') {
      EXPECT_TRUE(subsystems.empty());
      EXPECT_TRUE(devices.empty());
      continue;
    }
    ASSERT_EQ(subsystems.size(), 1u);
    EXPECT_EQ(subsystems.front().description, c.expected);
    EXPECT_EQ(subsystems.front().slot, SysConfigTypes::SLOT_MAIN_BOARD);
    // The board name "0534" is read as hexadecimal, giving 0x534 (1332), not decimal 534.
    EXPECT_EQ(subsystems.front().boardId, 0x534u);
    EXPECT_EQ(subsystems.front().serial, "S1");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices.front().name, std::string("d") + c.expected);
    EXPECT_EQ(devices.front().boardId, 0x534u);
    // GetBoardId is asked by subsystem description, not by board name.
    EXPECT_EQ(hw.GetBoardId(c.expected), 0x534u);
  }
}

// A subsystem's "Location" is kept as written, whatever the number (a daughter board's 2,
// or a number no board has).
TEST_F(DiscoverHardwareTest, SubsystemLocationIsKeptAsWritten) {
  WriteBoard();
  root.Write(kLookupPath, R"({"Boards": {"0534": {"*": {"*": {"*": {"Subsystems": [
      {"Description": "daughter", "Location": 2}, {"Description": "odd", "Location": 9},
      {"Description": "main"}]}}}}}})");
  CKestrelDiscoverHardware hw;
  ASSERT_TRUE(hw.Initialize());
  // Collected as int so that 9, which has no enumerator, is compared as a plain number.
  std::vector<int> slots;
  for (const auto& ss : hw.GetBasicSubsystemList()) slots.push_back(ss.slot);
  // The third subsystem has no "Location" and so takes its slot from the board key "1". The
  // comparison also fixes the order, which is that of the lookup file.
  EXPECT_EQ(slots, (std::vector<int>{2, 9, SysConfigTypes::SLOT_MAIN_BOARD}));
}

// The cases are no discovery file, a discovery file that names a missing configuration, and a
// configuration cut off in the middle. The lookup file is never written, so its failure is
// expected in each of them.
TEST_F(DiscoverHardwareTest, MissingOrMalformedFilesGiveEmptyAnswers) {
  const struct {
    bool discover;
    const char* config;
    const char* stderrText;
  } cases[] = {
      {false, nullptr, "Lookup file failed\nConfig file failed\n"},
      {true, nullptr, "Lookup file failed\nConfig file failed\n"},
      {true, R"({"Boards": {"1": )", "Lookup file failed\nConfig file failed\n"},  // malformed
  };
  for (const auto& c : cases) {
    if (!c.discover) root.Remove(CKestrelDiscoverHardware::kDiscoverFile);
    root.Remove(kConfigPath);
    if (c.config) root.Write(kConfigPath, c.config);
    // Created before the object under test, so that lines logged by its constructor are captured
    // as well.
    LogCapture log;
    CKestrelDiscoverHardware hw;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(hw.Initialize());
    // Compares the whole text, so the order counts: lookup first, then configuration. Both lines
    // appear, which shows that the first failure does not keep the second from being reported.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText);
    EXPECT_TRUE(log.Contains("Lookup file failed"));
    EXPECT_TRUE(log.Contains("Config file failed"));
    // Never loaded: the unit queries answer empty without a line.
    EXPECT_EQ(hw.GetUnitSerial(), "");
    EXPECT_TRUE(hw.GetUndetectableOptions().IsNull());
    // Covers all lines since the capture began, so the two failure messages must themselves be
    // logged below warning level.
    EXPECT_TRUE(log.Warnings().empty());
    EXPECT_EQ(hw.GetBoardCount(), 0u);
    EXPECT_FALSE(hw.FindBoard("0534"));
    EXPECT_EQ(hw.GetHwNameAtIndex(0), "");
    // Restores the discovery file the first case removed; otherwise the second case would merely
    // repeat the first.
    SetUp();
  }
}

TEST_F(DiscoverHardwareTest, UnitDataAndHardwareRecord) {
  // The blanks around the key are deliberate: they make the slot conversion fail, which the "None"
  // location below depends on.
  WriteBoard("{}", " 1 ");
  root.Write(kLookupPath, R"({"Boards": {"0534": {"A1": {"B": {"2": {"Description": "exact board"}}}}}})");
  CKestrelDiscoverHardware hw;
  // Initialize is not called anywhere in this test: unit data and hardware records must be
  // available without the board walk.
  EXPECT_EQ(hw.GetUnitSerial(), "U1");
  EXPECT_EQ(hw.GetProductId(), "P1");
  {
    // The inner scope ends this capture before the next one starts. WriteBoard puts no "Options"
    // into the unit node, which is what triggers the logged line.
    LogCapture log;
    EXPECT_TRUE(hw.GetUndetectableOptions().IsNull());
    EXPECT_TRUE(log.Contains("GetUnitData: Options missing from unit node. Validate sysConfig file"));
  }
  CKestrelDiscoverHardware::Hardware_t record;
  // Filled beforehand to show that GetHwInfoAtIndex clears the field instead of leaving the
  // caller's old text.
  record.spareText = "x";
  LogCapture log;
  ASSERT_TRUE(hw.GetHwInfoAtIndex(0, record));
  EXPECT_EQ(record.board, "0534");
  EXPECT_EQ(record.location, "None");  // " 1 " is not exactly "1"
  EXPECT_EQ(record.spareText, "");
  EXPECT_EQ(record.bcs, "3");
  EXPECT_EQ(record.run, "4");
  EXPECT_EQ(record.description, "exact board");  // after the "*" revision entry came up empty
  EXPECT_TRUE(log.Contains("GetHwInfoAtIndex hardwareboard is empty"));
  // With a single board, index 1 is the first one out of range.
  EXPECT_FALSE(hw.GetHwInfoAtIndex(1, record));
  EXPECT_TRUE(log.Contains("Success is false"));
  EXPECT_EQ(hw.GetHwNameAtIndex(0), "0534");
  EXPECT_TRUE(hw.FindBoard("0534"));
  // Board names are compared as text, so leaving out the leading zero finds nothing.
  EXPECT_FALSE(hw.FindBoard("534"));
  // No subsystem has this description, and the answer for that is 0.
  EXPECT_EQ(hw.GetBoardId("none"), 0u);

  WriteBoard();
  // Here both revisions have a description, and the "*" entry wins over the exact "B". This is the
  // reverse of the order for subsystems in LookupFallbackOrder, where the exact revision comes
  // first.
  root.Write(kLookupPath, R"({"Boards": {"0534": {"A1": {"*": {"2": {"Description": "star board"}},
                                                           "B": {"2": {"Description": "exact board"}}}}}})");
  CKestrelDiscoverHardware main;
  // The record is reused on purpose: its location must change from "None" to "Main Board".
  ASSERT_TRUE(main.GetHwInfoAtIndex(0, record));
  EXPECT_EQ(record.location, "Main Board");
  EXPECT_EQ(record.description, "star board");
}

TEST_F(DiscoverHardwareTest, AvSubsystemQueries) {
  WriteBoard();
  // In the first case only an "FPGA" subsystem carries the keys, and they do not count: presence
  // is PRESENCE_NO_AV_SUBSYSTEM. In the second, the first of two "HISI_AV" entries decides alone:
  // 2 analog channels rather than 5, and ASI absent although the second entry has it. In the
  // third, the subsystem exists without any of the keys, which gives 0 and PRESENCE_ABSENT.
  const struct {
    const char* subsystems;
    unsigned analog;
    CKestrelDiscoverHardware::Presence_e composite, asi, ipRx;
  } cases[] = {
      {R"([{"Description": "FPGA", "CompositeAvail": true, "AudioCountAnalog": 9, "IpRxFpgaAvail": true}])", 77,
       CKestrelDiscoverHardware::PRESENCE_NO_AV_SUBSYSTEM, CKestrelDiscoverHardware::PRESENCE_NO_AV_SUBSYSTEM,
       CKestrelDiscoverHardware::PRESENCE_NO_AV_SUBSYSTEM},
      {R"([{"Description": "HISI_AV", "AudioCountAnalog": 2, "CompositeAvail": true, "AsiAvail": false,
            "IpRxFpgaAvail": true},
          {"Description": "HISI_AV", "AudioCountAnalog": 5, "AsiAvail": true}])",
       2, CKestrelDiscoverHardware::PRESENCE_PRESENT, CKestrelDiscoverHardware::PRESENCE_ABSENT,
       CKestrelDiscoverHardware::PRESENCE_PRESENT},
      {R"([{"Description": "HISI_AV"}])", 0, CKestrelDiscoverHardware::PRESENCE_ABSENT,
       CKestrelDiscoverHardware::PRESENCE_ABSENT, CKestrelDiscoverHardware::PRESENCE_ABSENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subsystems);
    root.Write(kLookupPath, std::string(R"({"Boards": {"0534": {"*": {"*": {"*": {"Subsystems": )") +
                                c.subsystems + "}}}}}}");
    CKestrelDiscoverHardware hw;
    ASSERT_TRUE(hw.Initialize());
    // A start value no case delivers, so that a count left untouched (77, no AV subsystem) differs
    // from one set to 0 (key missing).
    unsigned analog = 77;
    hw.GetAudioCounts(analog);
    EXPECT_EQ(analog, c.analog);
    EXPECT_EQ(hw.GetCompositePresence(), c.composite);
    EXPECT_EQ(hw.GetAsiPresence(), c.asi);
    EXPECT_EQ(hw.GetIpRxFpgaPresence(), c.ipRx);
  }
}

TEST_F(DiscoverHardwareTest, BasebandInputKeys) {
  WriteBoard();
  typedef CKestrelDiscoverHardware H;
  // A key that is false and a key that is missing both give PRESENCE_ABSENT: the second case has
  // HdmiInputAvail false, the third has no VsbTunerAvail at all. Under "FPGA" the tuner key is
  // ignored.
  const struct {
    const char* subsystems;
    H::Presence_e tuner, hdmi;
  } cases[] = {
      {R"([{"Description": "FPGA", "VsbTunerAvail": true}])", H::PRESENCE_NO_AV_SUBSYSTEM, H::PRESENCE_NO_AV_SUBSYSTEM},
      {R"([{"Description": "HISI_AV", "VsbTunerAvail": true, "HdmiInputAvail": false}])", H::PRESENCE_PRESENT,
       H::PRESENCE_ABSENT},
      {R"([{"Description": "HISI_AV", "HdmiInputAvail": true}])", H::PRESENCE_ABSENT, H::PRESENCE_PRESENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subsystems);
    root.Write(kLookupPath, std::string(R"({"Boards": {"0534": {"*": {"*": {"*": {"Subsystems": )") +
                                c.subsystems + "}}}}}}");
    H hw;
    ASSERT_TRUE(hw.Initialize());
    EXPECT_EQ(hw.GetVsbTunerPresence(), c.tuner);
    EXPECT_EQ(hw.GetHdmiInputPresence(), c.hdmi);
  }
}

// MAC addresses by board serial. A MAC that is missing or rejected answers false and leaves
// both outputs as they were (never true with a stale address).
TEST_F(DiscoverHardwareTest, MacAddressesBySerial) {
  root.Write(kLookupPath, R"({"Boards": {}})");
  // Recognisable old values: an expected result ending in 01 or 02 means that the output was not
  // written.
  const XP::CMacAddress old1("00:00:00:00:00:01"), old2("00:00:00:00:00:02");
  // The number of members decides how the node is read. A single "MAC" sets only the first address
  // and still succeeds; two members need a valid MAC1 and MAC2; none or three are refused. With a
  // valid MAC1 but a bad MAC2, the first output must stay old as well.
  const struct {
    const char* configuration;
    bool ok;
    const char* mac1;
    const char* mac2;
  } cases[] = {
      {R"({"MAC": "00:11:22:33:44:55"})", true, "00:11:22:33:44:55", "00:00:00:00:00:02"},
      {R"({"MAC1": "00:11:22:33:44:56", "MAC2": "00:11:22:33:44:57"})", true, "00:11:22:33:44:56", "00:11:22:33:44:57"},
      // Two members: MAC1 and MAC2 are read, whatever the names; MAC2 is missing here.
      {R"({"MAC": "00:11:22:33:44:55", "MAC1": "00:11:22:33:44:56"})", false, "00:00:00:00:00:01", "00:00:00:00:00:02"},
      {R"({"MAC1": "00:11:22:33:44:56", "MAC2": "not a mac"})", false, "00:00:00:00:00:01", "00:00:00:00:00:02"},
      {R"({"MAC": "bad"})", false, "00:00:00:00:00:01", "00:00:00:00:00:02"},
      {R"({"MAC": "00:11:22:33:44:55", "MAC1": "00:11:22:33:44:56", "MAC2": "00:11:22:33:44:57"})", false,
       "00:00:00:00:00:01", "00:00:00:00:00:02"},
      {R"({})", false, "00:00:00:00:00:01", "00:00:00:00:00:02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configuration);
    WriteBoard(c.configuration);
    CKestrelDiscoverHardware hw;
    // Fresh copies for each case, so that an address set in an earlier round cannot satisfy a
    // later check.
    XP::CMacAddress mac1(old1), mac2(old2);
    EXPECT_EQ(hw.GetMacAddresses("S1", mac1, mac2), c.ok);
    EXPECT_EQ(mac1, XP::CMacAddress(c.mac1));
    EXPECT_EQ(mac2, XP::CMacAddress(c.mac2));
    // "S1" is the serial WriteBoard gives its only board, so "S2" must fail even where the
    // configuration is good.
    EXPECT_FALSE(hw.GetMacAddresses("S2", mac1, mac2));
  }
}

TEST_F(DiscoverHardwareTest, ControlPortMacAddress) {
  root.Write(kLookupPath, R"({"Boards": {}})");
  // With a single MAC, an all-zero given address is replaced by MAC plus 0x010000, which raises
  // the fourth octet: 33 becomes 34, and ff becomes 00 with a carry into the third. A given
  // address that is not zero is kept. With two members, a usable MAC2 is the answer; if MAC2 is
  // all zero, MAC1 plus 0x010000 is taken, even over a given address. Where false is expected, the
  // given address stays.
  const struct {
    const char* configuration;
    const char* given;
    bool ok;
    const char* result;
  } cases[] = {
      {R"({"MAC": "00:11:22:33:44:55"})", "00:00:00:00:00:00", true, "00:11:22:34:44:55"},
      {R"({"MAC": "00:11:22:ff:ff:01"})", "00:00:00:00:00:00", true, "00:11:23:00:ff:01"},  // carries
      {R"({"MAC": "ff:ff:ff:ff:00:00"})", "00:00:00:00:00:00", true, "00:00:00:00:00:00"},  // 48-bit wrap
      {R"({"MAC": "00:11:22:33:44:55"})", "00:00:00:00:00:07", true, "00:00:00:00:00:07"},
      {R"({"MAC1": "00:11:22:33:44:56", "MAC2": "00:11:22:33:44:57"})", "00:00:00:00:00:00", true, "00:11:22:33:44:57"},
      {R"({"MAC1": "00:11:22:33:44:56", "MAC2": "00:00:00:00:00:00"})", "00:00:00:00:00:09", true, "00:11:22:34:44:56"},
      {R"({"MAC1": "00:11:22:33:44:56"})", "00:00:00:00:00:09", false, "00:00:00:00:00:09"},
      {R"({"MAC": "bogus"})", "00:00:00:00:00:09", false, "00:00:00:00:00:09"},
      {R"({"MAC1": "bogus", "MAC2": "00:11:22:33:44:57"})", "00:00:00:00:00:09", false, "00:00:00:00:00:09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.configuration) + " " + c.given);
    WriteBoard(c.configuration);
    CKestrelDiscoverHardware hw;
    XP::CMacAddress mac(c.given);
    EXPECT_EQ(hw.GetControlPortMacAddress("S1", mac), c.ok);
    EXPECT_EQ(mac, XP::CMacAddress(c.result));
  }
}

TEST_F(DiscoverHardwareTest, IpMacOverrideMapsTheSourceRangeOntoPairs) {
  CKestrelDiscoverHardware hw;
  CKestrelDiscoverHardware::IpMacOverride_t setting;
  // Each source address maps to two neighbouring targets: targetFirst plus twice the offset from
  // sourceFirst, and the one after it. For 00:81 the offset is 1, giving ff:02 and ff:03; for
  // 00:ff it is 127, giving ff:fe and ff:ff. Both ends of the range are included.
  setting.sourceFirst = XP::CMacAddress("00:50:c2:00:00:80");
  setting.sourceLast = XP::CMacAddress("00:50:c2:00:00:ff");  // 128 addresses
  setting.targetFirst = XP::CMacAddress("00:50:c2:00:ff:00");  // 256 addresses, crossing an octet
  hw.SetIpMacOverride(setting);
  const struct {
    const char* mac1;
    const char* out1;
    const char* out2;
  } cases[] = {
      {"00:50:c2:00:00:80", "00:50:c2:00:ff:00", "00:50:c2:00:ff:01"},
      {"00:50:c2:00:00:81", "00:50:c2:00:ff:02", "00:50:c2:00:ff:03"},
      {"00:50:c2:00:00:ff", "00:50:c2:00:ff:fe", "00:50:c2:00:ff:ff"},  // sourceLast
      {"00:50:c2:00:00:7f", "00:50:c2:00:00:7f", "aa:aa:aa:aa:aa:aa"},  // one below: unchanged
      {"00:50:c2:00:01:00", "00:50:c2:00:01:00", "aa:aa:aa:aa:aa:aa"},  // one above
  };
  for (const auto& c : cases) {
    // The second address starts with a pattern that no mapping yields, so the cases just outside
    // the range show that it is left alone too.
    XP::CMacAddress mac1(c.mac1), mac2("aa:aa:aa:aa:aa:aa");
    hw.OverrideIpMacAddresses(mac1, mac2);
    EXPECT_EQ(mac1, XP::CMacAddress(c.out1)) << c.mac1;
    EXPECT_EQ(mac2, XP::CMacAddress(c.out2)) << c.mac1;
  }
  // The delivered setting: 128 sources onto 256 targets.
  const CKestrelDiscoverHardware::IpMacOverride_t delivered = CKestrelDiscoverHardware::DefaultIpMacOverride();
  // The range includes both ends, so a difference of 127 means 128 sources; at two targets each
  // they need 256 addresses. Only the size of the source range is checked here, not the addresses
  // themselves.
  EXPECT_EQ(delivered.sourceLast.ToUInt64() - delivered.sourceFirst.ToUInt64(), 127u);
}

}  // namespace
