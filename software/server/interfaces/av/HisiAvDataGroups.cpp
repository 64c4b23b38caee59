// HisiAvInterface: the groups and lists it declares while it is built, their mapping to
// link items, the feature values it publishes and the conversion of a stored manual
// output format of the older identifier generation.
#include <log4cpp/Category.hh>

#include "HisiAvInterface.h"
#include "link/SsDataTables.h"
#include "vidformat/UhdVidFormat.h"
#include "talon/CServerDataEngine.h"

namespace {

using Res = VideoFormatBase::Resolution_e;
using Scan = VideoFormatBase::ScanType_e;
using Aspect = VideoFormatBase::AspectRatio_e;
using Rate = VideoFormatBase::FrameRate_e;

// One row of the format tables below, holding the four parts from which UhdVidFormat derives a
// format identifier. AddFormat uses that identifier as part of the row's instance, so two rows
// with the same four parts would claim the same instance in the "Format" list.
struct Format_t {
  Res resolution;
  Scan scan;
  Aspect aspect;
  Rate rate;
};

// The formats every unit offers, in row order.
const Format_t kFormats[] = {
    {VideoFormatBase::RES_720X480, VideoFormatBase::SCAN_INTERLACED, VideoFormatBase::AR_4X3, VideoFormatBase::FR_29_97},
    {VideoFormatBase::RES_720X480, VideoFormatBase::SCAN_INTERLACED, VideoFormatBase::AR_16X9, VideoFormatBase::FR_29_97},
    {VideoFormatBase::RES_720X576, VideoFormatBase::SCAN_INTERLACED, VideoFormatBase::AR_4X3, VideoFormatBase::FR_25_00},
    {VideoFormatBase::RES_720X576, VideoFormatBase::SCAN_INTERLACED, VideoFormatBase::AR_16X9, VideoFormatBase::FR_25_00},
    {VideoFormatBase::RES_1280X720, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_50_00},
    {VideoFormatBase::RES_1280X720, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_59_94},
    {VideoFormatBase::RES_1280X720, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_60_00},
    {VideoFormatBase::RES_1920X1080, VideoFormatBase::SCAN_INTERLACED, VideoFormatBase::AR_16X9, VideoFormatBase::FR_25_00},
    {VideoFormatBase::RES_1920X1080, VideoFormatBase::SCAN_INTERLACED, VideoFormatBase::AR_16X9, VideoFormatBase::FR_29_97},
    {VideoFormatBase::RES_1920X1080, VideoFormatBase::SCAN_INTERLACED, VideoFormatBase::AR_16X9, VideoFormatBase::FR_30_00},
    {VideoFormatBase::RES_1920X1080, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_23_98},
    {VideoFormatBase::RES_1920X1080, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_24_00},
    {VideoFormatBase::RES_1920X1080, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_25_00},
    {VideoFormatBase::RES_1920X1080, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_29_97},
    {VideoFormatBase::RES_1920X1080, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_30_00},
    {VideoFormatBase::RES_1920X1080, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_50_00},
    {VideoFormatBase::RES_1920X1080, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_59_94},
    {VideoFormatBase::RES_1920X1080, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_60_00},
};

// The 2160-line formats of units that decode UHD.
const Format_t kUhdFormats[] = {
    {VideoFormatBase::RES_3840X2160, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_23_98},
    {VideoFormatBase::RES_3840X2160, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_24_00},
    {VideoFormatBase::RES_3840X2160, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_25_00},
    {VideoFormatBase::RES_3840X2160, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_29_97},
    {VideoFormatBase::RES_3840X2160, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_30_00},
    {VideoFormatBase::RES_3840X2160, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_50_00},
    {VideoFormatBase::RES_3840X2160, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_60_00},
    {VideoFormatBase::RES_4096X2160, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_24_00},
    {VideoFormatBase::RES_4096X2160, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_25_00},
    {VideoFormatBase::RES_4096X2160, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_30_00},
    {VideoFormatBase::RES_4096X2160, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_50_00},
    {VideoFormatBase::RES_4096X2160, VideoFormatBase::SCAN_PROGRESSIVE, VideoFormatBase::AR_16X9, VideoFormatBase::FR_60_00},
};

// A parameter holding the number zero. The group calls use it where a zero is to be passed, as
// distinct from the default-constructed Talon::CParam passed elsewhere.
Talon::CParam Integer0() { return Talon::CParam(0); }

// {condition: {key: instance}, ...}: condition keys handed to the data engine as they are.
Talon::CParam Conditions(std::initializer_list<std::pair<const char*, std::initializer_list<std::pair<const char*, const char*>>>> conds) {
  // Starting as an object means that an empty condition list still yields an object. The
  // ServiceLock entry below, for example, becomes {"servicelockNoServicesDetectedCond":
  // {"SiProgCountKey": ".1"}}.
  Talon::CParam p(Talon::PARAM_OBJECT);
  for (const auto& c : conds) {
    // The reference points into p, so the keys filled in here land directly in the result. Clear
    // turns the new entry into an object first; it also means that a condition name given twice
    // would keep only the keys of its last occurrence.
    Talon::CParam& keys = p[c.first];
    keys.Clear(Talon::PARAM_OBJECT);
    for (const auto& k : c.second) keys[k.first] = k.second;
  }
  return p;
}

// Yields text rather than a number because Publish takes its value as a string.
const char* Flag(bool b) { return b ? "1" : "0"; }

}  // namespace

// Creates the two groups that live at m_statusOid, instance 0, while the decoder groups below use
// instance 1. The constructor calls this before anything else is declared, since the receive
// thread later publishes the heartbeat count, software version and ready state into these
// variables. Ready starts at 0 and becomes "1" only when HandleReady runs.
void HisiAvInterface::SetUpHisiSystemDg() {
  m_log.debug("%s", "SetUpHisiSystemDg");
  Talon::CParam values(Talon::PARAM_OBJECT);
  values["hisisystemHeartBeatCount"] = 0;
  values["hisisystemSoftwareVersion"] = 0;
  values["hisisystemReady"] = 0;
  m_engine.CreateGroup("HisiSystem", m_statusOid, this, values, Talon::CParam(), Talon::CParam());
  m_engine.CreateGroup("DecodeStatus", m_statusOid, this, Talon::CParam(), Talon::CParam(), Talon::CParam());
}

// Declares the groups that exist once per unit by walking a local table and handing each row to
// CreateGroupData, which receives the operation table along with the label. The manual format is
// looked at last, after the loop has created the "VideoOutput" group.
void HisiAvInterface::SetupHisiAvDataGroups() {
  m_log.debug("%s", "SetupHisiAvDataGroups");
  struct Group_t {
    const char* label;
    COpSsData** table;
    // Passed on unchanged as the fifth and sixth arguments of CreateGroupData. An entry of {}
    // leaves a default parameter, not a zero.
    Talon::CParam p1, p2;
  } groups[] = {
      {"PidLock", pidLockSsData, {}, {}},
      {"SelectedService", selectedServiceSsData, {}, {}},
      {"SelectedOther", selectedOtherSsData, {}, {}},
      {"ServiceSelection", serviceSelectionSsData, {}, {}},
      {"Video", videoSsData, {}, {}},
      {"ServiceLock", serviceLockSsData, Integer0(), Conditions({{"servicelockNoServicesDetectedCond", {{"SiProgCountKey", ".1"}}}})},
      {"VideoOutput", videoOutputSsData, Integer0(),
       Conditions({{"videooutputNotDecodingCond", {{"InstKey", ".1.1"}}},
                   {"videooutputAutoVideoFormatCond", {{"InstKey", ".1.1"}}},
                   {"inputActiveTsErrorInd", {{"InstKey", ".1.1"}}}})},
      {"Composite", compositeSsData, {}, {}},
      {"AvSsConfig", avSsConfigSsData, {}, {}},
      {"Overlay", overlaySsData, {}, {}},
  };
  // Instances count from 1 but table indexes from 0, so instance 1 goes with index 0. The later
  // argument 1 matches the single element of this array; SdiAudio, with two indexes, passes 2.
  unsigned index[] = {0};
  for (const Group_t& g : groups)
    CreateGroupData(g.label, g.table, Talon::COid(1), index, g.p1, g.p2, 1, Talon::CParam());
  InitializeManualFormat();
}

// Replaces one known stored identifier by the current identifier of the same format. It reads the
// setting, compares it and publishes the replacement only on a match.
void HisiAvInterface::InitializeManualFormat() {
  m_log.debug("%s", "InitializeManualFormat");
  Talon::CRet read = m_engine.GetVars(Talon::DB_AUTH_USER, Talon::CParam("videooutputManualFormat.1"));
  // The answer is nested by label and then by instance, so the name asked for as
  // "videooutputManualFormat.1" is read back in two steps.
  const uint32_t stored = read.Val()["videooutputManualFormat"][".1"].ToUInt32();
  // Exactly one value is converted; a setting holding anything else, including a current
  // identifier, is left untouched.
  if (stored != kOldManualFormat) return;
  // These are the four parts of the first row of kFormats, so the published identifier matches a
  // row that AddFormats inserts afterwards. Removing or altering that row would leave the
  // converted setting without a matching entry.
  const UhdVidFormat same(VideoFormatBase::RES_720X480, VideoFormatBase::SCAN_INTERLACED, VideoFormatBase::AR_4X3,
                          VideoFormatBase::FR_29_97);
  Publish("videooutputManualFormat", Talon::COid(1), std::to_string(same.GetId()));
}

// Publishes the UHD flag, creates the list and fills it. The four unnamed flags have no effect.
// Without UHD decoding the list gets the 18 rows of kFormats; with it, the 12 rows of kUhdFormats
// follow, making 30.
void HisiAvInterface::AddFormats(bool, bool, bool, bool, bool uhd4kDecodingAvail) {
  Publish("avssconfigUhdDecodingAvail", Talon::COid(1), Flag(uhd4kDecodingAvail));
  // The list has to be created before the rows, as each AddFormat call inserts into this instance.
  const Talon::COid list(1, 1);
  m_engine.CreateList("Format", list, this, nullptr, Talon::CParam(), Talon::CParam());
  for (const Format_t& f : kFormats) AddFormat(f.resolution, f.scan, f.aspect, f.rate, list, false);
  if (!uhd4kDecodingAvail) return;
  for (const Format_t& f : kUhdFormats) AddFormat(f.resolution, f.scan, f.aspect, f.rate, list, false);
}

// Builds the format object from its parts and inserts one row with its label, identifier and
// second-output flag.
void HisiAvInterface::AddFormat(VideoFormatBase::Resolution_e resolution, VideoFormatBase::ScanType_e scan,
                                VideoFormatBase::AspectRatio_e aspect, VideoFormatBase::FrameRate_e rate,
                                const Talon::COid& listInstance, bool secondVidOutputAvail) {
  const UhdVidFormat format(resolution, scan, aspect, rate);
  Talon::CParam values(Talon::PARAM_OBJECT);
  values["formatLabel"] = format.GetFormatString();
  values["formatId"] = std::to_string(format.GetId());
  values["formatSecondVidOutputAvail"] = Flag(secondVidOutputAvail);
  // The row's instance is 1 followed by the format identifier, not a running number, so reordering
  // the tables does not change which instance a format has.
  m_engine.InsertRow("Format", listInstance, Talon::COid(1, format.GetId()), values, Talon::CParam(), Talon::CParam());
}

// Declares the analog, decoder and SDI audio groups for the given counts. A count of zero skips
// its loop, yet the analog and decoder counts are still published, as "0". The constructor passes
// false for the offset, discrete and two-set flags, so those branches stay unused with its
// arguments.
void HisiAvInterface::AddAudio(unsigned audioCountAnalog, unsigned audioDecodeCount, unsigned audioSdiGroupCount,
                               bool audioOffsetAvail, bool audioSrvDiscreteAvail, bool twoSdiAudioSets,
                               bool ac3DecodingAvail) {
  const Talon::CParam empty{};
  Publish("avssconfigAc3DecodingAvail", Talon::COid(1), Flag(ac3DecodingAvail));
  for (unsigned i = 1; i <= audioCountAnalog; ++i) {
    // The second output, for instance, has instance (1, 2) and table index 1.
    unsigned index[] = {i - 1};
    CreateGroupData("AnalogAudio", analogAudioSsData, Talon::COid(1, i), index, empty, empty, 1, empty);
  }
  Publish("avssconfigAudioCountAnalog", Talon::COid(1), std::to_string(audioCountAnalog));

  // The condition objects are built once, ahead of the loop, because each decoder instance is
  // given the same ones.
  const Talon::CParam pidAbsent = Conditions({{"selectedaudioAudioPidNotPresentCond", {{"TsSyncKey", ".1.1"}, {"SrvSelModeKey", ".1.1"}}},
                                               {"selectedaudioAudioDecodingUnsupportedCond", {{"EncodedTypeKey", ".1.1"}}}});
  const Talon::CParam typeMismatch =
      Conditions({{"audiopidlockEsTypeMismatchAudioCond", {{"TsSyncKey", ".1.1"}, {"SrvSelModeKey", ".1.1"}}}});
  const Talon::CParam notDecoding = Conditions({{"audiosrvNotDecodingCond", {{"TsSyncKey", ".1.1"}}}});
  for (unsigned j = 1; j <= audioDecodeCount; ++j) {
    const Talon::COid inst(1, j);
    unsigned index[] = {j - 1};
    CreateGroupData("SelectedAudio", selectedAudioSsData, inst, index, Integer0(), pidAbsent, 1, empty);
    CreateGroupData("AudioPidLock", audioPidLockSsData, inst, index, Integer0(), typeMismatch, 1, empty);
    CreateGroupData("AudioSrv", audioSrvSsData, inst, index, Integer0(), notDecoding, 1, empty);
    // This group is created directly in the engine for each decoder, with this object as its
    // handler and no operation table. Only when audioOffsetAvail is set does CreateGroupData run
    // for the same label and instance further down.
    m_engine.CreateGroup("AudioOffset", inst, this, Integer0(), empty, empty);
    CreateGroupData("DecoderAdvanceSetting", decoderAdvanceSettingSsData, inst, index, Integer0(), Integer0(), 1, empty);
    // Comes after the SelectedAudio group has been created and gives its PID a defined start value
    // of zero.
    Publish("selectedaudioPid", inst, "0");
    if (audioSrvDiscreteAvail)
      CreateGroupData("AudioSrvDiscrete", audioSrvDiscreteSsData, inst, index, empty, empty, 1, empty);
    if (audioOffsetAvail) CreateGroupData("AudioOffset", audioOffsetSsData, inst, index, Integer0(), empty, 1, empty);
  }
  // Published after the loop, when the groups for every counted decoder have been declared.
  Publish("avssconfigAudioDecodeCount", Talon::COid(1), std::to_string(audioDecodeCount));

  // Unlike the other groups here, this one is created with a null handler, and it is created even
  // when there are no SDI groups.
  m_engine.CreateGroup("Audio", Talon::COid(1), nullptr, empty, empty, empty);
  const unsigned sets = twoSdiAudioSets ? 2 : 1;
  for (unsigned g = 1; g <= sets; ++g) {
    for (unsigned k = 1; k <= audioSdiGroupCount; ++k) {
      // Both indexes are one less than the matching instance parts. With two sets of four groups,
      // set 2 and group 3 give instance (1, 2, 3) and index {1, 2}, out of eight groups in all;
      // with one set, g stays 1 and the first index stays 0.
      unsigned index[] = {g - 1, k - 1};
      CreateGroupData("SdiAudio", sdiAudioSsData, Talon::COid(1, g, k), index, Integer0(), Integer0(), 2, empty);
    }
  }
}
