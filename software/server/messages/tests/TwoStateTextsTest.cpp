// Every two-state key, unit by unit, with its texts: "newVal" 1 gives the OK text (cleared),
// 2 the error text (raised), anything else no entry. The error texts of the builders that
// add data are given as they read with no data at all.
#include <gtest/gtest.h>

#include <vector>

#include "MsgFixture.h"

using MsgTest::Params;
using MsgTest::RunKey;

namespace {

// One key's row: the label without "kestrel.logmsg.", the text for "newVal" 1 and the text for
// "newVal" 2. Both texts are compared in full, blanks included.
struct Texts_t {
  const char* label;
  const char* ok;
  const char* error;
};
// The name serves only the failure trace; the test does not check that the keys really come from
// that unit.
struct Unit_t {
  const char* name;
  std::vector<Texts_t> keys;
};

// The engine is empty when these texts are built, so a builder that inserts data leaves a gap. "
// is compatible with  input" therefore starts with a blank and has two in the middle, and the PID
// texts end in a blank. Trimming such strings breaks the comparison. The keys claimed by two
// builders are listed under SelectedAudioMsgs and SelectedServiceMsgs, not under
// ServiceSelectionMsgs. Adding a row means raising the count of 61 checked at the end of the test.
const Unit_t kUnits[] = {
    {"AsiInMsgs", {{"asiinputInputLossCond", "ASI Input Lock Loss OK", "ASI Input Lock Loss Error"}}},
    {"AudioServiceMsgs", {{"audiosrvNotDecodingCond", "Audio Decoding", "Audio Not Decoding"}}},
    {"HlsMsgs",
     {{"hlsrxTsSyncLossErrCond", "TS Sync Loss OK", "TS Sync Loss Error"},
      {"hlsrxConnectionErrCond", "HLS Receive Connection OK", "HLS Receive Connection Error: Unknown"},
      {"hlsrxRateExceedErrCond", "HLS Receive Rate OK", "HLS Receive Rate Exceed 20M"}}},
    {"InputMsgs",
     {{"inputNotPresentCond", "Transport Stream Present", "Transport Stream Not Present"},
      {"inputBackupInputActiveCond", "Primary Input Active", "Backup Input Active:  has failed"}}},
    {"MpegIpMsgs",
     {{"mpegiprxFecErrorCond", "FEC Reception OK", "FEC uncorrect packet counter incremented by ."},
      {"mpegiprxRtpErrorCond", "RTP Reception OK", "RTP Reception Error"},
      {"mpegiprxIpLossErrCond", "IP Loss OK", "IP Loss Error"},
      {"mpegiprxLinkLossCond", "Link Loss OK", "Link Loss Error"},
      {"mpegiprxTsSyncLossCond", "TS Sync Loss OK", "TS Sync Loss Error"},
      {"mpegiptxUnicastReceiverNotFoundCond", "Unicast Receiver Found", "Unicast Receiver Not Found"},
      {"mpegiprxBitrateExceededErrorCond", "Bitrate Exceeded OK", "Bitrate Exceeded Error"},
      {"mpegiprxRateExceedErrCond", "MPEGIP Receive Rate OK", "MPEGIP Receive Rate Exceed 60M"}}},
    {"OutputInterfaceMsgs",
     {{"networkadapteroutputDroppedPacketCond", "Packets Dropped - Cleared", "Packets Dropped"},
      {"outputNicLinkLossCond", "Link Loss OK", "Link Loss Error"},
      {"outputSrcErrCond", " is compatible with  input", " is incompatible with  input"}}},
    {"ZltpMsgs",
     {{"zltpinputTsSyncLossErrCond", "TS Sync Loss OK", "TS Sync Loss Error"},
      {"zltpinputLostPacketsErrCond", "ZLTP Receive Lost Packets OK", "ZLTP Receive Lost Packets Error"},
      {"zltpinputConnectionErrCond", "ZLTP Receive Connection OK", "ZLTP Receive Connection Error: Unknown"},
      {"zltpinputRateExceedErrCond", "ZLTP Receive Rate OK", "ZLTP Receive Rate Exceed 30M"}}},
    {"RtmpMsgs", {{"rtmpinputRateExceedErrCond", "RTMP Receive Rate OK", "RTMP Receive Rate Exceed 12M"}}},
    {"SdiMsgs", {{"sdiinputInputLossCond", "SDI Input Lock Loss OK", "SDI Input Lock Loss Error"}}},
    {"SelectedAudioMsgs",
     {{"selectedaudioAudioPidNotPresentCond", "Selected Audio Pid Present", "Selected Audio Pid Not Present: PID "}}},
    {"SelectedServiceMsgs",
     {{"selectedserviceVideoPidNotPresentCond", "Selected Video Pid Present", "Selected Video Pid Not Present: PID "},
      {"selectedservicePcrPidNotPresentCond", "Selected Pcr Pid Present", "Selected Pcr Pid Not Present: PID "}}},
    {"ServiceSelectionMsgs",
     {{"servicelockNoServicesDetectedCond", "Services Detected", "No Services Detected"},
      {"servicelockServiceNotFoundCond", "Service Found", "Service Not Found"},
      {"selectedscte35PidNotPresentCond", "Selected SCTE35 Pid Present", "Selected SCTE35 Pid Not Present: PID "},
      {"pidlockEsTypeMismatchVideoCond", "ES Type Matched", "ES Type Mismatched for PID "},
      {"audiopidlockEsTypeMismatchAudioCond", "ES Type Matched", "ES Type Mismatched for PID "},
      {"selectedserviceEsSyncErrorCond", "In Sync", " is Out of Sync"}}},
    {"SrtMsgs",
     {{"srtinputTsSyncLossErrCond", "TS Sync Loss OK", "TS Sync Loss Error"},
      {"srtinputNakErrCond", "SRT Receive NAK Received OK", "SRT Receive NAK Received Error"},
      {"srtinputLostPacketsErrCond", "SRT Receive Lost Packets OK", "SRT Receive Lost Packets Error"},
      {"srtinputUncorrectedPacketsErrCond", "SRT Receive Uncorrected Packets OK",
       "SRT Receive Uncorrected Packets Error"},
      {"srtinputDecryptionErrCond", "SRT Receive Decryption OK", "SRT Receive Decryption Error: Unknown"},
      {"srtinputConnectionErrCond", "SRT Receive Connection OK", "SRT Receive Connection Error: Unknown"},
      {"srtinputRateExceedErrCond", "SRT Receive Rate OK", "SRT Receive Rate Exceed 30M"}}},
    {"VideoMsgs",
     {{"videooutputNotDecodingCond", "Video Decoding", "Video Not Decoding"},
      {"videooutputAutoVideoFormatCond", "Video Output Auto Format OK", "Video Output Auto Format Error"},
      {"videoInputUnsupportedCond", "Input Video Supported", "Input Video Unsupported"}}},
    {"VsbMsgs",
     {{"vsbinputRfLockLostCond", "RF Lock Lost Recovered", "RF Lock Lost Error"},
      {"vsbinputTsSyncLossCond", "TS Sync Loss OK", "TS Sync Loss Error"},
      {"vsbinputLowLevelCond", "Low Level OK", "Low Level Error"},
      {"vsbinputLowMerCond", "Low MER OK", "Low MER Error"}}},
    {"XcodeMsgs",
     {{"xcodemanagerVideoSourceErrCond", "Video Source for Xcode OK", "Video Source for Xcode Error"},
      {"xcodemanagerAudioSourceErrCond", "Audio Source for Xcode OK", "Audio Source for Xcode Error"},
      {"xcodemanagerVideoProcessErrCond", "Video Process in Xcode OK", "Video Process in Xcode Error"},
      {"xcodemanagerAudioProcessErrCond", "Audio Process for Xcode OK", "Audio Process for Xcode Error"}}},
    {"ZixiMsgs",
     {{"zixiinputTsSyncLossErrCond", "TS Sync Loss OK", "TS Sync Loss Error"},
      {"zixiinputDroppedPacketsErrCond", "Zixi Input Dropped Packets OK", "Zixi Input Dropped Packets Error"},
      {"zixiinputNotRecoveredPacketsErrCond", "Zixi Input Not Recovered Packets OK",
       "Zixi Input Not Recovered Packets Error"},
      {"zixiinputDecryptionErrCond", "Zixi Input Decryption OK", "Zixi Input Decryption Error"},
      {"zixiinputConnectionErrCond", "Zixi Input Connection OK", "Zixi Input Connection Error: Unknown"},
      {"zixiinputRateExceedErrCond", "ZIXI Receive Rate OK", "ZIXI Receive Rate Exceed 30M"}}},
    {"HisiMsgs",
     {{"hisiStartupFailedCond", "Subsystem Startup is ok", "Subsystem Startup Failed"},
      {"hisiNetworkConnectFailedCond", "Subsystem Network status is normal", "Subsystem Network status is abnormal"},
      {"hisiUpgradeFailedCond", "Subsystem Upgrade is ok", "Subsystem Upgrade Failed"},
      {"hisiUpgradingCond", "Subsystem is not upgrading", "Subsystem is upgrading"}}},
};

// "newVal" values that word nothing: other numbers, absent, and values that are not a number.
const char* const kNoEntry[] = {"0", "3", "-1", "", "\"abc\"", "2.5", "true", "{}", "4294967298"};

}  // namespace

// Runs each key through the registry with 1, with 2 and with every value of kNoEntry, and checks
// text and transition together. The transition numbers seen in these tests are 1 for a one-shot, 2
// for cleared and 3 for raised.
TEST(TwoStateTextsTest, EveryUnitWordsOneAndTwoAndNothingElse) {
  // One engine serves all the keys and nothing is ever set in it. A Set call added here would fill
  // the gaps in the error texts and make the table's strings wrong.
  MsgTest::Engine engine;
  size_t keys = 0;
  for (const Unit_t& unit : kUnits) {
    for (const Texts_t& t : unit.keys) {
      // Counted by hand across the nested lists, since no single container holds all the rows.
      ++keys;
      const std::string key = std::string("kestrel.logmsg.") + t.label;
      // Lasts for one round of the loop and adds unit and key to each failure reported in it.
      // Without it a failed text could not be traced to its key, as several keys share texts such
      // as "TS Sync Loss OK".
      SCOPED_TRACE(std::string(unit.name) + " " + key);
      Talon::CRet cleared = RunKey(key, Params("1"), engine.Real());
      // An ASSERT, because the next lines read the value: after a failed run they would only
      // report follow-on errors. It ends the whole test, so the keys after this one are not tried
      // in that run.
      ASSERT_TRUE(cleared.Success());
      EXPECT_EQ(cleared.Val()["msg"].ToString(), t.ok);
      // The OK text goes with transition 2, which clears the condition.
      EXPECT_EQ(cleared.Val()["transition"].ToInt32(), 2);
      Talon::CRet raised = RunKey(key, Params("2"), engine.Real());
      ASSERT_TRUE(raised.Success());
      EXPECT_EQ(raised.Val()["msg"].ToString(), t.error);
      // The error text goes with transition 3, which raises the condition.
      EXPECT_EQ(raised.Val()["transition"].ToInt32(), 3);
      // Several of these values catch a careless conversion. 4294967298 is 2 to the power 32 plus
      // 2, so cut to 32 bits it would read as 2 and raise the condition; 2.5 would do the same if
      // its fraction were dropped, and true could pass for 1.
      for (const char* v : kNoEntry) {
        Talon::CRet none = RunKey(key, Params(v), engine.Real());
        EXPECT_FALSE(none.Success()) << "newVal " << v;
        // Failure alone is not enough: the result must not carry a text or a transition either, so
        // a builder has to decide on "newVal" before it fills anything in.
        EXPECT_FALSE(none.Val().KeyExists("msg")) << "newVal " << v;
        EXPECT_FALSE(none.Val().KeyExists("transition")) << "newVal " << v;
      }
    }
  }
  // Catches a row lost from the table, which would otherwise just leave its key untested.
  EXPECT_EQ(keys, 61u);  // 72 keys less 9 instance names, the counter reset and the receive details
}

// The reset is an event and not a state, so it has no OK and error pair. The same text and
// transition must come back for 1 and 2 as well as for 0, -1 and an empty value, which make the
// two-state builders fail.
TEST(TwoStateTextsTest, CounterResetIsAOneShotWhateverNewValHolds) {
  MsgTest::Engine engine;
  for (const char* v : {"1", "2", "0", "-1", ""}) {
    Talon::CRet r = RunKey("kestrel.logmsg.mpegiprxCounterResetOccurred", Params(v), engine.Real());
    ASSERT_TRUE(r.Success()) << v;
    EXPECT_EQ(r.Val()["transition"].ToInt32(), 1) << v;
    // The counters read 0 and the IAT figure 0.000, with three decimals, because the engine holds
    // no statistics here.
    EXPECT_EQ(r.Val()["msg"].ToString(),
              "IP Statistics:  RTP - OO: 0, Dup: 0, Lost: 0; FEC - Cor: 0, Un: 0; IAT: 0.000")
        << v;
  }
}
