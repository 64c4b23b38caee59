// The feature table and feature availability against base-features fixtures.
#include <gtest/gtest.h>

#include <string>

#include "CKestrelDiscoverFeatures.h"
#include "ConfigFixture.h"

namespace {

using ConfigTest::LogCapture;
using ConfigTest::TempRoot;

// The discover file written in SetUp names this same path as "baseFeaturesFile", so the two texts
// have to stay equal or the tables written by the tests are never read.
const char* const kFeaturesPath = "/usr/share/subsystems/features.json";

// SetUp provides the discover file, the system configuration and the lookup file but no feature
// table, so each test has to settle what is at kFeaturesPath before it builds a
// CKestrelDiscoverFeatures.
class FeatureTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.Write(CKestrelDiscoverHardware::kDiscoverFile,
               R"({"configFile": "/tmp/sc.json", "lookupFile": "/usr/share/subsystems/lookup.json",
                   "baseFeaturesFile": "/usr/share/subsystems/features.json"})");
    // Board "0534" is the key under which WriteSubsystems files its list. The board info carries
    // nothing else, and "Options" is a plain string rather than an object, which the first test
    // reads back as "7".
    root.Write("/tmp/sc.json", R"({"Boards": {"1": {"BoardInfo": {"Board": "0534"}}}, "Unit": {"Options": "7"}})");
    WriteSubsystems(R"([{"Description": "HISI_AV", "AudioCountAnalog": 2}])");
  }
  // The argument is the text of a JSON array, pasted in unchecked. The three "*" levels let the
  // list apply to board "0534" although its board info gives no further fields. A second call
  // replaces the list from SetUp.
  void WriteSubsystems(const std::string& subsystems) {
    root.Write("/usr/share/subsystems/lookup.json",
               R"({"Boards": {"0534": {"*": {"*": {"*": {"Subsystems": )" + subsystems + "}}}}}}");
  }
  TempRoot root;
};

TEST_F(FeatureTableTest, RowsInKeyOrderWithExactSupportTexts) {
  // Rows "a" and "b" share number 10 to show which one wins, "e" has no number, "f" has a number
  // without an enumerator, and "h" gives its number as a string. The audio part leaves out
  // "AudioDecodeCount" on purpose.
  root.Write(kFeaturesPath, R"({"BaseFeatures": {
      "a": {"Feature_e": 10, "SupportState": "Supported", "DefaultState": "enable"},
      "b": {"Feature_e": 10, "SupportState": "Unsupported", "DefaultState": "enable"},
      "c": {"Feature_e": 3, "SupportState": "Supported", "DefaultState": "Enable"},
      "d": {"Feature_e": 11, "SupportState": "supported", "DefaultState": "enable"},
      "e": {"SupportState": "Supported"},
      "f": {"Feature_e": 21, "SupportState": "Supported"},
      "g": {"Feature_e": 18, "SupportState": "Supported", "DefaultState": "enable"},
      "h": {"Feature_e": "20", "SupportState": "Supported"}},
    "AudioFeatures": {"AudioSdiGroupCount": 4}})");
  LogCapture log;
  CKestrelDiscoverFeatures features;
  const CFeatureInfo& table = features.GetFeatureInfo();

  EXPECT_FALSE(features.GetSrtInputAvail());  // the later key "b" wins
  // Rows "a" and "b" both say "enable", so this flag holds whichever of them was stored last.
  EXPECT_TRUE(table.GetFeatureDefState(CFeatureInfo::FEATURE_SRT_INPUT));
  EXPECT_TRUE(features.GetSdiOutputAvail());
  EXPECT_FALSE(table.GetFeatureDefState(CFeatureInfo::FEATURE_SDI_OUTPUT));  // "Enable" is not "enable"
  EXPECT_FALSE(features.GetZixiInputAvail());  // "supported" is unknown ...
  EXPECT_TRUE(table.GetFeatureDefState(CFeatureInfo::FEATURE_ZIXI_INPUT));  // ... the flag is set anyway
  EXPECT_TRUE(log.Contains("DetermineBaseFeatures Unknown feature state"));
  EXPECT_EQ(table.GetFeatureState(CFeatureInfo::FEATURE_NONE), CFeatureInfo::Supported);  // row without number
  // Rows "g" and "h" are the supported rows behind this check and the next, so the number written
  // as the string "20" counts like a plain one.
  EXPECT_TRUE(features.GetUhd4kDecodingAvail());
  EXPECT_TRUE(features.GetWrbInputAvail());
  // Row "f" says Supported for 21, yet the query answers Unsupported: a number outside the
  // enumeration gains nothing from its row.
  EXPECT_EQ(table.GetFeatureState(static_cast<CFeatureInfo::Feature_e>(21)), CFeatureInfo::Unsupported);
  // None of these features has a row in the table, and a feature without a row counts as
  // unavailable.
  for (bool avail : {features.GetHdmiOutputAvail(), features.GetCvbsOutputAvail(), features.GetIpOutputAvail(),
                     features.GetUdpInputAvail(), features.GetRtmpInputAvail(), features.GetHlsInputAvail(),
                     features.GetRtspInputAvail(), features.GetMpeg2DecodingAvail(), features.GetH264DecodingAvail(),
                     features.GetHevcDecodingAvail(), features.GetMpeg1l2DecodingAvail(),
                     features.GetAacDecodingAvail(), features.GetAc3DecodingAvail(),
                     features.GetPlaybackAndRecordingAvail()})
    EXPECT_FALSE(avail);

  // "AudioFeatures" without "AudioDecodeCount" gives 0, not 1.
  unsigned analog = 99, decode = 99, groups = 99;
  features.GetAvailableAudioCounts(analog, decode, groups);
  // The analog count is the "AudioCountAnalog" of the HISI_AV subsystem in the lookup file, while
  // the other two counts belong to the feature table. The start value 99 would show an output that
  // was not written.
  EXPECT_EQ(analog, 2u);
  EXPECT_EQ(decode, 0u);
  EXPECT_EQ(groups, 4u);
  EXPECT_TRUE(log.Contains("GetAvailableAudioCounts audioSdiGroupCount 4"));
  EXPECT_TRUE(features.GetDecoderAvail());
  EXPECT_TRUE(features.GetSubsystemAvail("HISI_AV"));
  // Descriptions are compared with case, so the lower-case spelling finds nothing.
  EXPECT_FALSE(features.GetSubsystemAvail("hisi_av"));
  EXPECT_EQ(features.GetUndetectableOptions().ToString(), "7");
}

TEST_F(FeatureTableTest, MissingOrMalformedTableLeavesEverythingUnavailable) {
  // The three passes are a missing file, text that breaks off inside an array, and valid JSON
  // without either expected object. The cast gives the list one element type, since a bare nullptr
  // beside string literals would not deduce.
  for (const char* text : {static_cast<const char*>(nullptr), "{\"BaseFeatures\": [", "{\"Other\": 1}"}) {
    if (text)
      root.Write(kFeaturesPath, text);
    else
      root.Remove(kFeaturesPath);
    // The capture has to exist before the object is built, because the two lines checked below are
    // logged during construction, before any getter is called.
    LogCapture log;
    CKestrelDiscoverFeatures features;
    EXPECT_TRUE(log.Contains("DetermineBaseFeatures unable to find BASE_FEATURES"));
    EXPECT_TRUE(log.Contains("DetermineBaseFeatures unable to find AUDIO_FEATURES"));
    EXPECT_FALSE(features.GetSrtInputAvail());
    EXPECT_FALSE(features.GetSdiOutputAvail());
    EXPECT_FALSE(features.GetHdmiOutputAvail());
    unsigned analog = 0, decode = 0, groups = 0;
    features.GetAvailableAudioCounts(analog, decode, groups);
    // Without an "AudioFeatures" object both counts fall back to 1, unlike the first test, where
    // the object exists and its missing member gives 0. Starting from 0 proves that the 1 was
    // written.
    EXPECT_EQ(decode, 1u);
    EXPECT_EQ(groups, 1u);
  }
}

TEST_F(FeatureTableTest, WithoutAnAvSubsystemThereIsNoDecoderAndNoAnalogAudio) {
  root.Write(kFeaturesPath, R"({"BaseFeatures": {}, "AudioFeatures": {"AudioDecodeCount": 2, "AudioSdiGroupCount": 3}})");
  // The 6 sits on a subsystem other than HISI_AV and must not be taken over, so the analog count
  // below is 0 and no decoder is reported, although "FPGA" itself is found.
  WriteSubsystems(R"([{"Description": "FPGA", "AudioCountAnalog": 6}])");
  CKestrelDiscoverFeatures features;
  unsigned analog = 99, decode = 0, groups = 0;
  features.GetAvailableAudioCounts(analog, decode, groups);
  EXPECT_EQ(analog, 0u);
  // The decode and group counts come straight from the feature table and do not depend on a
  // decoder being present.
  EXPECT_EQ(decode, 2u);
  EXPECT_EQ(groups, 3u);
  EXPECT_FALSE(features.GetDecoderAvail());
  EXPECT_TRUE(features.GetSubsystemAvail("FPGA"));
}

}  // namespace
