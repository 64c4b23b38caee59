// The groups, lists and mappings the A/V interface declares, on the shipped data model:
// instances and their index bytes, the format list, the feature values, the ranges a
// client write must keep, and the conversion of a stored manual format across a restart.
#include "HisiAvFixture.h"
#include "sysenv/testing/LogCapture.h"
#include "vidformat/UhdVidFormat.h"

using namespace HisiAvTest;
using Talon::COid;

namespace {

// Checks the A/V interface from the client's side: each test builds a unit with chosen features
// and counts, reads or writes variables by label and instance, and compares the answers with the
// records kept by the recording link. Tests that look at sent records start through
// BuildAndListen, so that the link is empty and transaction ends are sent before the first write.
// The others use Build alone and look only at the data model, the log or a stored database.
// Server, link and clock come from the fixture, and StartServer has to come before Build whenever
// a test needs a second interface.
class HisiAvDataGroupsTest : public HisiAvFixture {
 protected:
  // Builds the unit and closes each client transaction as the framework would.
  void BuildAndListen(const Unit_t& unit) {
    Build(unit);
    // Waits until the ready check has sent its first request at time 0 and sleeps again. A failed
    // assertion here leaves only this helper, so the calling test would go on without a registered
    // handler.
    ASSERT_TRUE(m_clock.AdvanceTo(0, 1));
    // Without this registration no transaction end would follow a client's Set, and the tests that
    // expect kEnd would fail.
    Engine().RegTalonEventHandler(m_iface.get());
    // Drops the start-up request and its end, so that later takes hold only what the test itself
    // caused.
    m_link.Take();
  }
};

TEST_F(HisiAvDataGroupsTest, EveryItemOfTheMappedTablesIsDeclaredAndMappedOnce) {
  // The capture has to exist before Build, because mapping complaints are logged while the
  // interface is constructed.
  LogCapture log("kestrel52.hisiavinterface");
  Build({true, true, true, 2, 2, 4});
  for (const char* bad : {"does not properly map", "Unable to insert"}) EXPECT_FALSE(log.Has(bad)) << bad;
  EXPECT_EQ(Read("hisisystemHeartBeatCount", COid(0)), "0");
  EXPECT_EQ(Read("hisisystemSoftwareVersion", COid(0)), "0");
  EXPECT_EQ(Read("hisisystemReady", COid(0)), "0");
}

TEST_F(HisiAvDataGroupsTest, EachInstanceCarriesItsIndexOnTheLink) {
  BuildAndListen({false, false, false, 2, 2, 4});
  struct Case {
    const char* label;
    COid inst;
    const char* value;
    // Layout: type 0 for Set, op id low byte first, number of index bytes, the index bytes, data
    // length, data high byte first. Index bytes count from 0, so audiopidlockPid at (1, 2) with
    // value 256 gives index 1, length 2 and data 1, 0.
    Bytes record;
  } cases[] = {
      {"analogaudioPort", COid(1, 1), "1", {0, 18, 0, 1, 0, 1, 1}},
      {"analogaudioPort", COid(1, 2), "1", {0, 18, 0, 1, 1, 1, 1}},
      {"audiopidlockPid", COid(1, 2), "256", {0, 64, 0, 1, 1, 2, 1, 0}},
      {"decoderadvancesettingAudioBufferSize", COid(1, 1), "65535", {0, 0x31, 1, 1, 0, 2, 0xFF, 0xFF}},
      {"sdiaudioGroupPair1", COid(1, 1, 1), "3", {0, 184, 0, 2, 0, 0, 1, 3}},
      {"sdiaudioGroupPair1", COid(1, 1, 4), "3", {0, 184, 0, 2, 0, 3, 1, 3}},
      {"videooutputFormatMode", COid(1), "2", {0, 0x03, 1, 1, 0, 1, 2}},
      {"servicelockServiceName", COid(1), "News 24", {0, 232, 0, 1, 0, 7, 'N', 'e', 'w', 's', ' ', '2', '4'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + c.inst.OidStr());
    ASSERT_TRUE(Write(c.label, c.inst, c.value).Success());
    // Taking the records also empties the link, so each case sees only its own Set and the end
    // that closes it.
    EXPECT_EQ(m_link.TakeRecords(), (std::vector<Bytes>{c.record, kEnd}));
  }
  // Instances the unit does not have.
  for (const COid& missing : {COid(1, 3), COid(1, 0)}) EXPECT_FALSE(Write("analogaudioPort", missing, "1").Success());
  // The unit has four groups, so the last component may run from 1 to 4, which go out as index
  // bytes 0 to 3.
  EXPECT_FALSE(Write("sdiaudioGroupPair1", COid(1, 1, 5), "1").Success());
  EXPECT_FALSE(Write("sdiaudioGroupPair1", COid(1, 2, 1), "1").Success());
  // A refused write leaves nothing on the link, not even a transaction end.
  EXPECT_TRUE(m_link.Take().empty());
}

TEST_F(HisiAvDataGroupsTest, ClientWritesKeepToTheLinkTypeAndTheValidators) {
  BuildAndListen({false, false, false, 1, 1, 0});
  // The case table keeps only a pointer to this text, so the string must outlive the loop.
  const std::string tooLong(241, 'x');
  struct Case {
    const char* label;
    COid inst;
    const char* value;
    bool accepted;
    // A value can fit the link type and still be refused: 8191 fits the two bytes of a PID and 65
    // the four of a format. Names go out as numbers, such as G1P1 as 0, while "481" becomes
    // 0x01E1.
    Bytes data;  // of the Set sent when accepted
  } cases[] = {
      {"analogaudioOutputLevel", COid(1, 1), "-128", true, {0x80}},
      {"analogaudioOutputLevel", COid(1, 1), "128", false, {}},
      {"analogaudioPort", COid(1, 1), "256", false, {}},
      {"analogaudioPort", COid(1, 1), "-1", false, {}},
      {"decoderadvancesettingAudioBufferSize", COid(1, 1), "65536", false, {}},
      {"overlayImageScte35EventId", COid(1), "4294967295", true, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"overlayImageScte35EventId", COid(1), "-1", false, {}},
      {"pidlockVideoPid", COid(1), "256", true, {0x01, 0x00}},
      {"pidlockVideoPid", COid(1), "8191", false, {}},
      {"serviceselectionVideo", COid(1), "HDMI", true, {0x00, 0x00}},
      {"serviceselectionAudio1", COid(1), "G1P1", true, {0x00, 0x00}},
      {"serviceselectionAudio1", COid(1), "481", true, {0x01, 0xE1}},
      {"videooutputManualFormat", COid(1), "66", true, {0, 0, 0, 66}},
      {"videooutputManualFormat", COid(1), "65", false, {}},
      {"overlayDvbSubtitleLanguage", COid(1), "eng", true, {'e', 'n', 'g'}},
      {"overlayDvbSubtitleLanguage", COid(1), tooLong.c_str(), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + "=" + std::string(c.value).substr(0, 20));
    EXPECT_EQ(Write(c.label, c.inst, c.value).Success(), c.accepted);
    std::vector<Bytes> sent = m_link.TakeRecords();
    if (!c.accepted) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 2u);
    // Skips type, two id bytes, index count, one index byte and length. This holds only for
    // records with a single index byte; one with two would need an offset of 7.
    EXPECT_EQ(Bytes(sent[0].begin() + 6, sent[0].end()), c.data);
  }
}

TEST_F(HisiAvDataGroupsTest, AnalogueCountZeroAndTheUnmappedAudioOffsetGroup) {
  LogCapture log("kestrel52.hisiavinterface");
  BuildAndListen({false, false, true, 0, 2, 0});
  EXPECT_EQ(Read("avssconfigAudioCountAnalog", COid(1)), "0");
  EXPECT_EQ(Read("avssconfigAudioDecodeCount", COid(1)), "2");
  EXPECT_EQ(Read("avssconfigAc3DecodingAvail", COid(1)), "1");
  EXPECT_EQ(Read("avssconfigUhdDecodingAvail", COid(1)), "0");
  EXPECT_EQ(Read("avssconfigPlaybackRecordingAvail", COid(1)), "0");
  // Calls the engine directly because Read returns just the value, and the point here is that the
  // instance does not exist.
  EXPECT_FALSE(Engine().GetVar(Talon::DB_AUTH_USER, "analogaudioPort", COid(1, 1)).Success());
  for (unsigned j : {1u, 2u}) EXPECT_EQ(Read("selectedaudioPid", COid(1, j)), "0");
  // The offsets exist per decoder but are not mapped: written, kept, nothing sent.
  EXPECT_TRUE(Write("audiooffsetAudioOffset", COid(1, 2), "-5").Success());
  EXPECT_EQ(Read("audiooffsetAudioOffset", COid(1, 2)), "-5");
  EXPECT_TRUE(m_link.Take().empty());
  // The log proves that the write did reach the interface and was dropped for want of a mapping,
  // which the empty link alone would not show.
  EXPECT_TRUE(log.Has("Unable to Find Mapped Setting audiooffsetAudioOffset.1.2"));
  EXPECT_TRUE(log.Has("Interface::HandleUnmappedSetting Not Handled"));
}

TEST_F(HisiAvDataGroupsTest, TheFormatListHoldsTheFormatsOfTheUnit) {
  const std::vector<std::string> hd = {
      "720x480i 4x3 29.97fps",     "720x480i 16x9 29.97fps",    "720x576i 4x3 25.00fps",
      "720x576i 16x9 25.00fps",    "1280x720p 16x9 50.00fps",   "1280x720p 16x9 59.94fps",
      "1280x720p 16x9 60.00fps",   "1920x1080i 16x9 25.00fps",  "1920x1080i 16x9 29.97fps",
      "1920x1080i 16x9 30.00fps",  "1920x1080p 16x9 23.98fps",  "1920x1080p 16x9 24.00fps",
      "1920x1080p 16x9 25.00fps",  "1920x1080p 16x9 29.97fps",  "1920x1080p 16x9 30.00fps",
      "1920x1080p 16x9 50.00fps",  "1920x1080p 16x9 59.94fps",  "1920x1080p 16x9 60.00fps"};
  const std::vector<std::string> uhd = {
      "3840x2160p 16x9 23.98fps", "3840x2160p 16x9 24.00fps", "3840x2160p 16x9 25.00fps",
      "3840x2160p 16x9 29.97fps", "3840x2160p 16x9 30.00fps", "3840x2160p 16x9 50.00fps",
      "3840x2160p 16x9 60.00fps", "4096x2160p 16x9 24.00fps", "4096x2160p 16x9 25.00fps",
      "4096x2160p 16x9 30.00fps", "4096x2160p 16x9 50.00fps", "4096x2160p 16x9 60.00fps"};
  for (bool withUhd : {false, true}) {
    SCOPED_TRACE(withUhd ? "UHD" : "HD");
    // Each pass needs a new server, so that the rows of the HD unit cannot be counted for the UHD
    // one.
    StartServer("");
    Build({withUhd, false, false, 1, 1, 0});
    Talon::CParam names(Talon::PARAM_LIST);
    names.AddParam("Format");
    const Talon::CParam rows = Engine().GetGroups(Talon::DB_AUTH_USER, names, COid(".0"), 0).Val()["Format"];
    std::vector<std::string> expected = hd;
    if (withUhd) expected.insert(expected.end(), uhd.begin(), uhd.end());
    // The expected labels are all different, so this count (18, or 30 with UHD) together with the
    // set comparison below also rules out duplicate rows, which the set alone would hide.
    ASSERT_EQ(rows.Length(), expected.size());
    std::set<std::string> labels;
    for (size_t i = 0; i < rows.Length(); ++i) {
      const uint32_t id = rows[i]["formatId"].ToUInt32();
      // Each row sits at .1.<id>, names its own identifier, and is not for the second output.
      EXPECT_EQ(rows.GetKey(i), ".1." + std::to_string(id));
      EXPECT_EQ(rows[i]["formatLabel"].ToString(), UhdVidFormat(id).GetFormatString());
      EXPECT_EQ(rows[i]["formatSecondVidOutputAvail"].ToString(), "0");
      labels.insert(rows[i]["formatLabel"].ToString());
    }
    EXPECT_EQ(labels, std::set<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(Read("avssconfigUhdDecodingAvail", COid(1)), withUhd ? "1" : "0");
  }
}

TEST_F(HisiAvDataGroupsTest, AStoredManualFormatOfTheOlderIdentifierIsConvertedOnce) {
  // A file under the temporary root, since an in-memory database would lose the value at the
  // restart.
  const std::string db = m_root + "/settings.db";
  const std::string converted = std::to_string(
      UhdVidFormat(VideoFormatBase::RES_720X480, VideoFormatBase::SCAN_INTERLACED, VideoFormatBase::AR_4X3,
                   VideoFormatBase::FR_29_97)
          .GetId());
  struct Case {
    const char* stored;
    std::string after;
  } cases[] = {{"755097634", converted}, {"755097635", "755097635"}, {"3139", "3139"}};
  // The cases share one database file; each publishes its own value over what the case before
  // left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    StartServer(db);
    Build();
    Publish("videooutputManualFormat", COid(1), c.stored);
    StartServer(db);  // the unit restarts with the stored value
    ASSERT_TRUE(Engine().IsPersistent());
    // The conversion shows only after this second Build, when a new interface meets the stored
    // value. 755097634 becomes 66, while its neighbour 755097635 and the current identifier 3139
    // stay as they are.
    Build();
    EXPECT_EQ(Read("videooutputManualFormat", COid(1)), c.after);
  }
  // Ties the computed identifier to a literal, so a change in how UhdVidFormat numbers its formats
  // is noticed here.
  EXPECT_EQ(converted, "66");
}

}  // namespace
