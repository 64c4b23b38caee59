// The builders that word data: values from the rule's "extData" and from the data engine,
// read as "talon.server" only, in the branch and order that needs them.
#include <gtest/gtest.h>

#include "MsgFixture.h"
#include "MpegIpMsgs.h"

using MsgTest::Params;
using MsgTest::RunKey;

namespace {

// The rule's data for one label at the condition's instance ".6".
std::string Ctx(std::initializer_list<std::pair<const char*, const char*>> values) {
  // The pair {"a", "4"} gives {"condition": {"context": {"a": {".6": {"value": 4}}}}}. The value
  // is pasted in without quotes, so a caller can pass a number, a quoted text or a whole object,
  // but it must be valid JSON by itself.
  std::string out = R"({"condition": {"context": {)";
  bool first = true;
  for (const auto& v : values) {
    out += std::string(first ? "" : ", ") + "\"" + v.first + "\": {\".6\": {\"value\": " + v.second + "}}";
    first = false;
  }
  return out + "}}}";
}

// Runs the builder with newVal 2, the raised value, checks that it succeeds with transition 3 and
// hands back the text. The checks are EXPECT because a gtest ASSERT can't be used in a function
// that returns a value.
std::string Raised(const std::string& label, const std::string& inst, const std::string& extData,
                   Talon::CDataEngine& engine) {
  Talon::CRet r = RunKey("kestrel.logmsg." + label, Params("2", inst, extData), engine);
  EXPECT_TRUE(r.Success()) << label;
  EXPECT_EQ(r.Val()["transition"].ToInt32(), 3) << label;
  return r.Val()["msg"].ToString();
}

}  // namespace

TEST(DataBuildersTest, ConnectionDecryptionAndHlsTextsFromTheRulesData) {
  MsgTest::Engine engine;
  // Error 1 hands over to the state, so error 1 with state 2 says Connecting, while error 4 keeps
  // its own text whatever the state is. 4294967300 is 2^32 + 4: cut to 32 bits it would become 4
  // and give the rejected text, so expecting Unknown proves that the range is checked. The array
  // case carries no instance key and its value is still found.
  const struct {
    const char* label;
    std::string extData;
    const char* msg;
  } cases[] = {
      {"srtinputConnectionErrCond", Ctx({{"srtinputConnectionError", "1"}, {"srtinputConnectionState", "2"}}),
       "SRT Receive Connection Error: Connecting"},
      {"srtinputConnectionErrCond", Ctx({{"srtinputConnectionError", "4"}, {"srtinputConnectionState", "3"}}),
       "SRT Receive Connection Error: The remote stream rejected the connection."},
      {"srtinputConnectionErrCond", Ctx({{"srtinputConnectionError", "\"3\""}}),  // values arrive as text
       "SRT Receive Connection Error: The remote stream has disconnected."},
      {"srtinputConnectionErrCond", Ctx({{"srtinputConnectionError", "1"}, {"srtinputConnectionState", "7"}}),
       "SRT Receive Connection Error: Unknown"},
      {"zixiinputConnectionErrCond", Ctx({{"zixiinputConnectionError", "4"}}),
       "Zixi Input Connection Error: The server failed to authorize the password."},
      {"zixiinputConnectionErrCond", Ctx({{"zixiinputConnectionError", "3"}}),
       "Zixi Input Connection Error: The remote host, port, or stream ID is not found."},
      {"zixiinputConnectionErrCond", Ctx({{"zixiinputConnectionError", "6"}}), "Zixi Input Connection Error: Unknown"},
      {"zixiinputConnectionErrCond", Ctx({{"zixiinputConnectionError", "1"}, {"zixiinputConnectionState", "3"}}),
       "Zixi Input Connection Error: Connected"},
      // Error 0 (absent) words the error, never the state.
      {"zltpinputConnectionErrCond", Ctx({{"zltpinputConnectionState", "2"}}), "ZLTP Receive Connection Error: Unknown"},
      {"zltpinputConnectionErrCond", Ctx({{"zltpinputConnectionError", "5"}}), "ZLTP Receive Connection Error: Other"},
      {"hlsrxConnectionErrCond", Ctx({{"hlsrxConnectionState", "9"}}), "HLS Receive Connection Error: Unknown"},
      {"hlsrxConnectionErrCond", Ctx({{"hlsrxConnectionState", "2"}}),
       "HLS Receive Connection Error: Unable To Process HLS Input"},
      {"hlsrxConnectionErrCond", Ctx({{"hlsrxConnectionState", "8"}}), "HLS Receive Connection Error: End Of Reading"},
      {"srtinputDecryptionErrCond", Ctx({{"srtinputDecryptionState", "5"}}),
       "SRT Receive Decryption Error: Wrong Passphrase"},
      // The Zixi decryption builder reads no state.
      {"zixiinputDecryptionErrCond", Ctx({{"zixiinputDecryptionState", "5"}}), "Zixi Input Decryption Error"},
      // Mistyped data reads as 0.
      {"srtinputConnectionErrCond", Ctx({{"srtinputConnectionError", "-4"}}), "SRT Receive Connection Error: Unknown"},
      {"srtinputConnectionErrCond", Ctx({{"srtinputConnectionError", "4294967300"}}),
       "SRT Receive Connection Error: Unknown"},
      {"srtinputConnectionErrCond", Ctx({{"srtinputConnectionError", "{\"x\": 4}"}}),
       "SRT Receive Connection Error: Unknown"},
      {"srtinputConnectionErrCond", R"({"condition": {"context": {"srtinputConnectionError": [{"value": 4}]}}})",
       "SRT Receive Connection Error: The remote stream rejected the connection."},
      {"srtinputConnectionErrCond", R"({"condition": "4"})", "SRT Receive Connection Error: Unknown"},
      {"srtinputConnectionErrCond", R"("text")", "SRT Receive Connection Error: Unknown"},
  };
  // The extData is printed on failure because many rows share a label and differ only in their
  // data.
  for (const auto& c : cases) EXPECT_EQ(Raised(c.label, ".6", c.extData, engine.Real()), c.msg) << c.extData;
  // Nothing here touches the data engine.
  engine.Recording().Clear();
  // Reads through Real() bypass the recorder, so one case is run again on Recording() to show that
  // the list of reads stays empty.
  Raised("srtinputConnectionErrCond", ".6", cases[0].extData, engine.Recording());
  EXPECT_TRUE(engine.Recording().Reads().empty());
}

TEST(DataBuildersTest, BackupInputNamesThePrimarySourcesRow) {
  MsgTest::Engine engine;
  // With no rows at all the label is empty, which leaves two spaces in the text. The builder still
  // succeeds.
  EXPECT_EQ(Raised("inputBackupInputActiveCond", ".0", "", engine.Real()), "Backup Input Active:  has failed");
  // Each row holds instance, id and label. SRT sits at instance .1 but has id 6, so a builder that
  // took the primary source for a row instance would find nothing.
  const char* rows[][3] = {{".1", "6", "SRT"}, {".2", "2", "MPEG/IP"}, {".7", "7", "HLS"}};
  for (const auto& r : rows) {
    engine.Set("FxInputSrc", "inputsrcId", r[0], r[1]);
    engine.Set("FxInputSrc", "inputsrcLabel", r[0], r[2]);
  }
  // The primary is stored as ".6" and the id column as "6"; the match has to hold in spite of the
  // leading dot.
  engine.Set("FxSelection", "inputPrimarySrc", ".0", ".6");
  EXPECT_EQ(Raised("inputBackupInputActiveCond", ".0", "", engine.Real()), "Backup Input Active: SRT has failed");
  engine.Set("FxSelection", "inputPrimarySrc", ".0", ".2");
  EXPECT_EQ(Raised("inputBackupInputActiveCond", ".0", "", engine.Real()), "Backup Input Active: MPEG/IP has failed");
  // A primary no row has: the label is empty. The cleared text reads nothing.
  engine.Set("FxSelection", "inputPrimarySrc", ".0", ".9");
  EXPECT_EQ(Raised("inputBackupInputActiveCond", ".0", "", engine.Recording()), "Backup Input Active:  has failed");
  // Both columns and the primary source come from a single request, so the builder doesn't go back
  // to the engine for each row. The "%" in the request below asks for every instance of a column.
  ASSERT_EQ(engine.Recording().Reads().size(), 1u);
  EXPECT_EQ(engine.Recording().Reads()[0].user, "talon.server");
  EXPECT_EQ(engine.Recording().Reads()[0].request, R"(["inputsrcId.%","inputsrcLabel.%","inputPrimarySrc.0"])");
  engine.Recording().Clear();
  // newVal 1 gives a fixed text, so the builder must pick its branch before it reads anything.
  EXPECT_EQ(RunKey("kestrel.logmsg.inputBackupInputActiveCond", Params("1"), engine.Recording()).Val()["msg"].ToString(),
            "Primary Input Active");
  EXPECT_TRUE(engine.Recording().Reads().empty());
}

TEST(DataBuildersTest, PidTextsReadTheSelectedServicesPidAtTheInstance) {
  MsgTest::Engine engine;
  // Service values sit at one-part instances such as .1, audio values at two-part ones such as
  // .1.2. Every PID is different, so a builder that reads the wrong label or the wrong audio row
  // shows a wrong number.
  engine.Set("FxService", "selectedservicePcrPid", ".1", "100");
  engine.Set("FxService", "selectedserviceVideoPid", ".1", "101");
  engine.Set("FxService", "selectedscte35Pid", ".1", "500");
  engine.Set("FxAudio", "selectedaudioPid", ".1.2", "257");
  engine.Set("FxAudio", "selectedaudioPid", ".1.3", "258");
  // The rows for .1.4, .2 and the empty instance have no value behind them. The text then ends
  // right after "PID " and the result is still a success, which Raised checks.
  const struct {
    const char* label;
    const char* inst;
    const char* msg;
  } cases[] = {
      {"selectedservicePcrPidNotPresentCond", ".1", "Selected Pcr Pid Not Present: PID 100"},
      {"selectedserviceVideoPidNotPresentCond", ".1", "Selected Video Pid Not Present: PID 101"},
      {"selectedscte35PidNotPresentCond", ".1", "Selected SCTE35 Pid Not Present: PID 500"},
      {"selectedaudioAudioPidNotPresentCond", ".1.3", "Selected Audio Pid Not Present: PID 258"},
      {"pidlockEsTypeMismatchVideoCond", ".1", "ES Type Mismatched for PID 101"},
      {"audiopidlockEsTypeMismatchAudioCond", ".1.2", "ES Type Mismatched for PID 257"},
      {"audiopidlockEsTypeMismatchAudioCond", ".1.4", "ES Type Mismatched for PID "},
      {"selectedservicePcrPidNotPresentCond", ".2", "Selected Pcr Pid Not Present: PID "},
      {"selectedservicePcrPidNotPresentCond", "", "Selected Pcr Pid Not Present: PID "},
  };
  for (const auto& c : cases) EXPECT_EQ(Raised(c.label, c.inst, "", engine.Real()), c.msg) << c.inst;
  engine.Recording().Clear();
  Raised("selectedservicePcrPidNotPresentCond", ".1", "", engine.Recording());
  // One read of one label at the event's own instance: the builder neither scans the column nor
  // asks for the other PIDs.
  ASSERT_EQ(engine.Recording().Reads().size(), 1u);
  EXPECT_EQ(engine.Recording().Reads()[0].request, R"(["selectedservicePcrPid.1"])");
  EXPECT_EQ(engine.Recording().Reads()[0].user, "talon.server");
}

TEST(DataBuildersTest, SynchronisationNamesPcrAloneOrVideoAndEachAudioWithItsPid) {
  MsgTest::Engine engine;
  // Audio 1 to 8 get PIDs 256 to 263, so audio 3 has 258 and audio 8 has 263.
  for (int i = 1; i <= 8; ++i) engine.Set("FxAudio", "selectedaudioPid", ".1." + std::to_string(i), std::to_string(255 + i));
  // Unlike Ctx, this gives each status its own instance. A label listed twice gets both instances
  // under one key, as the case with .1.8 and .1.9 needs.
  auto sync = [](std::initializer_list<std::pair<const char*, std::pair<const char*, int>>> statuses) {
    Talon::CParam ext;
    for (const auto& s : statuses) ext["condition"]["context"][s.first][s.second.first]["value"] = s.second.second;
    return ext.Serialize();
  };
  // A status of 1 means out of sync. PCR wins over the rest and ends the work before any PID is
  // read, hence 0 reads. Otherwise all eight audio PIDs are read, even when no audio is out of
  // sync. Audio .1.9 lies past the eighth and is left out, and a video status at .1.2 doesn't
  // count for .1.1. Two names joined take "are", one name or none takes "is".
  const struct {
    std::string extData;
    const char* msg;
    size_t reads;
  } cases[] = {
      {sync({{"selectedservicePcrSyncStatus", {".1.1", 1}},
             {"selectedserviceVideoSyncStatus", {".1.1", 1}},
             {"selectedaudioSyncStatus", {".1.1", 1}}}),
       "PCR is Out of Sync", 0},
      {sync({{"selectedserviceVideoSyncStatus", {".1.1", 1}}, {"selectedaudioSyncStatus", {".1.3", 1}}}),
       "Video, Audio with Pid 258 are Out of Sync", 8},
      {sync({{"selectedaudioSyncStatus", {".1.1", 1}}}), "Audio with Pid 256 is Out of Sync", 8},
      {sync({{"selectedaudioSyncStatus", {".1.8", 1}}, {"selectedaudioSyncStatus", {".1.9", 1}}}),
       "Audio with Pid 263 is Out of Sync", 8},
      {sync({{"selectedservicePcrSyncStatus", {".1.1", 2}}, {"selectedserviceVideoSyncStatus", {".1.2", 1}}}),
       " is Out of Sync", 8},
      {"", " is Out of Sync", 8},
  };
  for (const auto& c : cases) {
    // Without this the reads of earlier cases would add up and the count would not belong to this
    // case.
    engine.Recording().Clear();
    EXPECT_EQ(Raised("selectedserviceEsSyncErrorCond", ".1", c.extData, engine.Recording()), c.msg) << c.extData;
    EXPECT_EQ(engine.Recording().Reads().size(), c.reads) << c.extData;
  }
  // These are the reads of the last case, the one with empty extData. They show that each PID is
  // asked for by itself, in order from .1.1 to .1.8.
  const auto reads = engine.Recording().Reads();
  ASSERT_EQ(reads.size(), 8u);
  EXPECT_EQ(reads[0].request, R"(["selectedaudioPid.1.1"])");
  EXPECT_EQ(reads[7].request, R"(["selectedaudioPid.1.8"])");
}

TEST(DataBuildersTest, OutputAgainstInputReadsBeforeLookingAtNewVal) {
  MsgTest::Engine engine;
  // Number 2 means MPEG/IP in the input list but SRT in the output list. Both selections below are
  // 2, so looking one up in the wrong list would change the text. Here the selected number is the
  // row's instance, with no id column in between.
  engine.Set("FxInputSrc", "inputsrcLabel", ".2", "MPEG/IP");
  engine.Set("FxInputSrc", "inputsrcLabel", ".6", "SRT");
  engine.Set("FxOutputSrc", "outputsrcLabel", ".2", "SRT");
  engine.Set("FxOutputSrc", "outputsrcLabel", ".1", "MPEG/IP");
  engine.Set("FxSelection", "inputActiveSrc", ".0", "2");
  engine.Set("FxSelection", "outputTransmitSrc", ".0", "2");
  EXPECT_EQ(Raised("outputSrcErrCond", ".0", "", engine.Real()), "SRT is incompatible with MPEG/IP input");
  EXPECT_EQ(RunKey("kestrel.logmsg.outputSrcErrCond", Params("1"), engine.Real()).Val()["msg"].ToString(),
            "SRT is compatible with MPEG/IP input");
  engine.Recording().Clear();
  // newVal 0 is neither raised nor cleared, so there is no text and the result fails. The read has
  // still been made, because this builder fetches its four values before it chooses the wording.
  EXPECT_FALSE(RunKey("kestrel.logmsg.outputSrcErrCond", Params("0"), engine.Recording()).Success());
  ASSERT_EQ(engine.Recording().Reads().size(), 1u);
  EXPECT_EQ(engine.Recording().Reads()[0].request,
            R"(["inputActiveSrc.0","inputsrcLabel.%","outputTransmitSrc.0","outputsrcLabel.%"])");
}

TEST(DataBuildersTest, FecIncreaseAndCounterResetStatistics) {
  MsgTest::Engine engine;
  // The increase is read from the engine at the event's instance, while the statistics below come
  // wholly from extData.
  engine.Set("FxMpegIp", "mpegiprxFecUncorrectedIncrease", ".1.2", "12");
  EXPECT_EQ(Raised("mpegiprxFecErrorCond", ".1.2", "", engine.Real()), "FEC uncorrect packet counter incremented by 12.");

  // The value is shown in thousandths with three decimals: 1500 gives 1.500 and 999 gives 0.999.
  // 262142 is the last value shown as it is; from 262143 on the text stays at >262.143. A negative
  // value reads as 0, and a number given as text is accepted.
  const struct {
    const char* worst;
    const char* iat;
  } iats[] = {{"262142", "262.142"}, {"262143", ">262.143"}, {"4294967295", ">262.143"}, {"1500", "1.500"},
              {"0", "0.000"},        {"-5", "0.000"},        {"\"999\"", "0.999"}};
  for (const auto& i : iats) {
    // The counters lie at the top level of extData, not under condition and context. 4294967295 is
    // the largest unsigned 32-bit number and must come out whole, where a signed reading would
    // print -1.
    const std::string ext = std::string(R"({"mpegiprcvRtpOutOfOrderCount": 1, "mpegiprcvRtpDuplicateCount": 2,
        "mpegiprcvRtpLostPacketCount": 3, "mpegiprcvFecCorrectedCount": 4, "mpegiprcvFecUncorrectedCount": 4294967295,
        "mpegiprcvWorstIatHistorical": )") + i.worst + "}";
    // Both newVal and inst are left out: this builder words an event that has no raised or cleared
    // side.
    Talon::CRet r = RunKey("kestrel.logmsg.mpegiprxCounterResetOccurred", Params("", "", ext), engine.Real());
    EXPECT_EQ(r.Val()["msg"].ToString(),
              std::string("IP Statistics:  RTP - OO: 1, Dup: 2, Lost: 3; FEC - Cor: 4, Un: 4294967295; IAT: ") + i.iat)
        << i.worst;
  }
}

TEST(DataBuildersTest, ReceiveDetailsRecordOfTheEventsInstance) {
  MsgTest::Engine engine;
  engine.Set("FxMpegIp", "mpegiprcvDestinationIp", ".1.2", "239.1.1.1");
  engine.Set("FxMpegIp", "mpegiprcvPort", ".1.2", "5000");
  // NIC number 1 of the stream at .1.2 leads to NIC row .1.1, the decoder's part of the instance
  // plus the NIC number. The address at .1.2 is there to expose a lookup by the stream's own
  // instance.
  engine.Set("FxMpegIp", "mpegiprxNic", ".1.2", "1");
  engine.Set("FxMpegIpNic", "mpegipnicIpAddr", ".1.1", "10.0.0.5");
  engine.Set("FxMpegIpNic", "mpegipnicIpAddr", ".1.2", "10.0.0.6");
  // Mode 2 becomes Unicast and puts "*" in place of the destination; mode 1 becomes Multicast and
  // keeps it. Other modes are shown as stored, also with the destination.
  const struct {
    const char* mode;
    const char* shown;
    const char* destination;
  } modes[] = {{"2", "Unicast", "*"}, {"1", "Multicast", "239.1.1.1"}, {"0", "0", "239.1.1.1"}, {"x", "x", "239.1.1.1"}};
  for (const auto& m : modes) {
    engine.Set("FxMpegIp", "mpegiprcvStreamMode", ".1.2", m.mode);
    Talon::CParam p;
    // This functor takes its instance from "evtlogInst", where the message builders take "inst".
    // Its key also starts with a capital K.
    p["evtlogInst"] = ".1.2";
    Talon::CRet r = RunKey("Kestrel.syslogmsg.mpegiprxReceiveDetails", p, engine.Real());
    ASSERT_TRUE(r.Success());
    // Comparing the serialized text pins the names, their order and the absence of further
    // members, all of which end up in the syslog line.
    EXPECT_EQ(r.Val().Serialize(), std::string(R"({"MpegIpNic":{"mpegipnicIpAddr":"10.0.0.5"},"MpegIpRx":{)") +
                                       R"("mpegiprcvDestinationIp":")" + m.destination +
                                       R"(","mpegiprcvPort":"5000","mpegiprcvStreamMode":")" + m.shown + "\"}}")
        << m.mode;
    // The record is extra data for a line that already has its text, so it must not bring a "msg"
    // of its own.
    EXPECT_FALSE(r.Val().KeyExists("msg"));
  }
  // Nothing known about the instance: empty texts, still a success.
  Talon::CRet empty = CMpegIpRxSyslog().Execute(Talon::CParam(), engine.Real());
  // ASSERT, because the value of a failed result would not have the members read below.
  ASSERT_TRUE(empty.Success());
  EXPECT_EQ(empty.Val()["MpegIpRx"]["mpegiprcvPort"].ToString(), "");
  EXPECT_EQ(empty.Val()["MpegIpNic"]["mpegipnicIpAddr"].ToString(), "");
}
