// The simulated unit's files read through the configuration classes, without a warning.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "CKestrelDiscoverFeatures.h"
#include "ConfigFixture.h"
#include "VmxSystemConfig.h"
#include "simunit/SimUnit.h"
#include "talon/CParam.h"

namespace {

using ConfigTest::LogCapture;
using ConfigTest::TempRoot;

// A file that cannot be opened gives an empty string and no error, so a caller notices it when its
// check of the content fails.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct UnitCase {
  SimUnit::Unit_e unit;
  bool reducedFeaturesOn;  // SRT, Zixi, ZLTP inputs, IP and SDI outputs
};

// Each parameter is one unit with the value expected of its reduced features; all other
// expectations in the test body hold for both units.
class SimUnitTest : public ::testing::TestWithParam<UnitCase> {};

TEST_P(SimUnitTest, ReadsWithoutAWarning) {
  TempRoot root;
  // The files have to be in place before any configuration object is built. Stopping here keeps a
  // failed installation from showing up as a long row of wrong features.
  ASSERT_TRUE(SimUnit::Install(GetParam().unit, root.Root()));
  // Both captures start after the installation and before the first reader, so they cover what the
  // configuration classes report and nothing that Install might print.
  LogCapture log;
  ::testing::internal::CaptureStderr();

  CKestrelDiscoverFeatures features;
  const bool on = GetParam().reducedFeaturesOn;
  EXPECT_EQ(features.GetSrtInputAvail(), on);
  EXPECT_EQ(features.GetZixiInputAvail(), on);
  EXPECT_EQ(features.GetWrbInputAvail(), on);
  EXPECT_EQ(features.GetIpOutputAvail(), on);
  EXPECT_EQ(features.GetSdiOutputAvail(), on);
  // From here on the expected values are fixed, because the reduced unit loses nothing but the
  // five features checked above.
  EXPECT_TRUE(features.GetHdmiOutputAvail());
  EXPECT_TRUE(features.GetCvbsOutputAvail());
  EXPECT_TRUE(features.GetUdpInputAvail());
  EXPECT_TRUE(features.GetRtmpInputAvail());
  EXPECT_TRUE(features.GetHlsInputAvail());
  EXPECT_TRUE(features.GetH264DecodingAvail());
  EXPECT_TRUE(features.GetHevcDecodingAvail());
  EXPECT_TRUE(features.GetAc3DecodingAvail());
  EXPECT_TRUE(features.GetUhd4kDecodingAvail());
  EXPECT_TRUE(features.GetDecoderAvail());
  unsigned analog = 0, decode = 0, groups = 0;
  features.GetAvailableAudioCounts(analog, decode, groups);
  EXPECT_EQ(analog, 2u);
  EXPECT_EQ(decode, 2u);
  EXPECT_EQ(groups, 4u);
  EXPECT_EQ(features.GetCompositePresence(), CKestrelDiscoverHardware::PRESENCE_PRESENT);
  EXPECT_EQ(features.GetUnitSerial(), "KU25110037");
  EXPECT_FALSE(features.GetUndetectableOptions().IsNull());
  CKestrelDiscoverHardware::Hardware_t hw;
  // The record's serial is the key for the control port query below, so the test cannot usefully
  // go on without it.
  ASSERT_TRUE(features.GetHwInfoAtIndex(0, hw));
  EXPECT_EQ(hw.board, "0534");
  EXPECT_EQ(hw.location, "Main Board");
  EXPECT_FALSE(hw.description.empty());
  XP::CMacAddress control;
  ASSERT_TRUE(features.GetControlPortMacAddress(hw.serial, control));
  // Adding 0x10000 leaves the last two bytes alone and raises the fourth byte by one, here from 53
  // to 54.
  EXPECT_EQ(control, XP::CMacAddress("02:4b:45:54:00:10"));  // "MAC" + 0x10000
  EXPECT_EQ(features.GetDeviceList().size(), 3u);

  // The system configuration as the server's resources hold it: every value a JSON string.
  Talon::CParam config;
  ASSERT_TRUE(config.DeserializeFile(SysEnv::Path("/tmp/systemconfig.json")));
  const Talon::CParam& info = config["Boards"]["1"]["BoardInfo"];
  for (size_t i = 0; i < info.Length(); ++i) EXPECT_TRUE(info.At(i).IsString()) << info.GetKey(i);
  // This second reader works on the document parsed above, whereas CKestrelDiscoverFeatures found
  // its files by itself. Both must agree on the location name "Main Board".
  VmxSystemConfig sc(config);
  ASSERT_TRUE(sc.Initialize());
  EXPECT_EQ(sc.GetBoardCount(), 1u);
  EXPECT_EQ(sc.GetProductId(), "KESTREL52");
  VmxSystemConfig::MacAddresses_t macs;
  EXPECT_TRUE(sc.GetMacAddresses(macs));
  VmxSystemConfig::ProgramType_e type;
  std::string bit, bin;
  EXPECT_TRUE(sc.GetSsProgramTypeAndPaths("HISI_AV", type, bit, bin));
  VmxSystemConfig::Hardware_t record;
  ASSERT_TRUE(sc.GetHwInfoAtIndex(0, record));
  EXPECT_EQ(record.location, "Main Board");

  // The model of board "0534" and the hardware version the base interface reads.
  Talon::CParam models;
  ASSERT_TRUE(models.DeserializeFile(SysEnv::Path("/usr/share/oem/models.json")));
  bool found = false;
  // The flag stays set once a module matches, so the position of board "0534" in the list does not
  // matter.
  for (size_t i = 0; i < models["Modules"].Length(); ++i)
    found = found || models["Modules"].At(i)["Components"]["Board"].ToString() == "0534";
  EXPECT_TRUE(found);
  // Searching backwards from position 0 can match at the very start or not at all, which makes
  // this a prefix test. An empty text gives npos and fails.
  EXPECT_EQ(ReadText(SysEnv::Path("/tmp/hwVersion")).rfind("hwVersion=", 0), 0u);

  // The captured text has to be fetched after the last read above, as this call also ends the
  // capture.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(log.Warnings().empty()) << ::testing::PrintToString(log.Warnings());
  for (const char* miss : {"Lookup file failed", "Config file failed", "GetHwInfoAtIndex hardwareboard is empty"})
    EXPECT_FALSE(log.Contains(miss)) << miss;
}

// The full unit expects the five switchable features to be available and the reduced unit expects
// them all to be missing.
INSTANTIATE_TEST_SUITE_P(Units, SimUnitTest,
                         ::testing::Values(UnitCase{SimUnit::Full, true}, UnitCase{SimUnit::Reduced, false}));

}  // namespace
