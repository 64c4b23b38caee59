// SdiTxInterface: construction, change events, clock, audio and the receiver monitor (see
// SdiTxInterface.h).
#include "SdiTxInterface.h"

#include <cstdio>
#include <map>

#include "IMemAdapter.h"
#include "Str.h"
#include "talon/CServerDataEngine.h"
#include "vidformat/SdiRasterTable.h"
#include "talon/COpS.h"

namespace {

// Turns change events into writes to the FPGA's SDI registers, calls on the clock chip and
// published status. Construction creates the groups, sets the clock and then subscribes.
// Initialize brings up the receiver and the registers, replays the stored audio settings and
// starts the monitor last. From then on HandleEvent carries out one followed variable at a time
// under m_handlerLock, while SdiStatusMonitor polls the receiver on its own period. The two meet
// in m_resetIt6801Request, which the handler sets and the monitor takes.
const char* const kFollowed[] = {
    "sdioutputClockFreqStepSizeSetting", "sdioutputClockFreqIncrease", "sdioutputClockFreqDecrease",
    "sdioutputClockFreqReset",           "sdioutputClockFreqReadback", "sdioutputVideoFormatSetting",
    "sdioutputVideoFormatModeSetting",   "sdioutputAudioSrcChange",    "videooutputCurrentOutputFormat",
    "composite525Std",                   "composite625Std",            "sdioutputIt6801Reset",
    "audiosrvAudioFormatMode",           "audiosrvBitDepth",           "audiooffsetAudioOffset",
    "videoFrameRate",
};

// Labels seeded with UNKNOWN_TEXT when the SdiOutput group is created. sdioutputAudioSrc is not
// among them because the constructor publishes a real value for it.
const char* const kStatusInitial[] = {
    "sdioutputClockFreqStepSize",        "sdioutputClockFreqDisplay",         "sdioutputVideoFormat",
    "sdioutputVideoFormatMode",          "sdioutputIt6801SrcAudioSampleRate", "sdioutputIt6801SrcTmdSclk",
    "sdioutputIt6801SrcHActive",         "sdioutputIt6801SrcVActive",         "sdioutputIt6801SrcHTotal",
    "sdioutputIt6801SrcVTotal",          "sdioutputIt6801SrcPCLK",            "sdioutputIt6801SrcWidth",
    "sdioutputIt6801SrcHeight",          "sdioutputIt6801SrcFrameRate",       "sdioutputIt6801SrcScanMode",
    "sdioutputIt6801VideoOutputConfigMode",
};

// The receiver's report, key by key, as the monitor publishes it.
const std::pair<const char*, const char*> kReport[] = {
    {"sdioutputIt6801SrcAudioSampleRate", "src_audioSampleRate"},
    {"sdioutputIt6801SrcTmdSclk", "src_tmdSclk"},
    {"sdioutputIt6801SrcHActive", "src_hActive"},
    {"sdioutputIt6801SrcVActive", "src_vActive"},
    {"sdioutputIt6801SrcHTotal", "src_hTotal"},
    {"sdioutputIt6801SrcVTotal", "src_vTotal"},
    {"sdioutputIt6801SrcPCLK", "src_pCLK"},
    {"sdioutputIt6801SrcStreamInfo", "src_streamInfo"},
    {"sdioutputIt6801VideoOutputConfigMode", "output_configMode"},
};

const char* const kFromIt6801 = "SDI_AUDIO_SRC_FROM_IT6801_SPDIF";
const char* const kFromHisi = "SDI_AUDIO_SRC_FROM_HISI_SPDIF";

// Offset written per VideoFrameRate_e 1 to 8.
const int kRateOffsets[] = {218, 214, 208, 188, 182, 85, 70, 83};

}  // namespace

SdiTxInterface::SdiTxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& memory,
                               I2cCommunicator& i2c)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_engine(engine),
      m_schedule(schedule),
      m_memory(memory),
      m_it6801(i2c, memory),
      m_oid(5),
      m_clockChip(i2c, memory),
      m_is148_5MHz(true),
      m_fractionalFormats(),
      m_manualSettings(),
      m_resetIt6801Request(false),
      m_audioSource(0),
      m_audioGroupCount(1),
      m_logger(log4cpp::Category::getInstance("kestrel.SdiTxInterface")),
      m_sleep(Pause::Sleep) {
  // The ids are worked out once here, so CheckReferenceClock only has to compare numbers.
  for (const SdiRasterTable::Format& f : SdiRasterTable::kFractional)
    m_fractionalFormats.push_back(FormatId(f.resolution, f.scan, f.aspect, f.rate));
  SetupOutputDG();
  m_clockChip.Initialize();
  // This must agree with m_is148_5MHz starting as true: CheckReferenceClock returns early when the
  // flag already fits the format, so a chip started at the other rate would stay there.
  m_clockChip.SetSdiFrequncy_148_5MHz();
  for (const char* label : kFollowed) m_engine.SubscribeVar(label, this, ".%");
  AddSdiVideoFormatManualSettings();
  // Matches m_audioSource starting at 0, which HandleEvent reports as the IT6801 source.
  Publish("sdioutputAudioSrc", kFromIt6801);
}

SdiTxInterface::~SdiTxInterface() {
  // The monitor first: it drives the receiver driver and publishes through the engine.
  m_statusEvent.CancelAndWait();
  // Mirrors the constructor's loop, with the same list and the same ".%" pattern, so a label added
  // to kFollowed is also dropped here.
  for (const char* label : kFollowed) m_engine.UnsubscribeVar(label, this, ".%");
  m_engine.UnsubscribeAllAndWait(this);
}

// Call this before Initialize if the start-up wait is to be replaced, since InitSdi waits through
// m_sleep. The receiver driver keeps its own function and needs the same one.
void SdiTxInterface::SetSleep(Pause::Function_t sleep) {
  m_sleep = sleep;
  m_it6801.SetSleep(sleep);
}

void SdiTxInterface::SetupOutputDG() {
  m_logger.debug("SdiTxInterface:: %s", "SetupOutputDG");
  Talon::CParam initial(Talon::PARAM_OBJECT);
  for (const char* label : kStatusInitial) initial[label] = UNKNOWN_TEXT;
  m_engine.CreateGroup("SdiOutput", m_oid, this, initial, Talon::CParam(), Talon::CParam());
  // SdiAudio groups sit below the output's own instance; with m_audioGroupCount at 1 there is just
  // one.
  for (uint32_t i = 1; i <= m_audioGroupCount; ++i)
    m_engine.CreateGroup("SdiAudio", AudioInstance(i), this, Talon::CParam(), Talon::CParam(), Talon::CParam());
}

// Appends the 1-based group number as the last component: 1 under instance 5 names 5.1.
Talon::COid SdiTxInterface::AudioInstance(unsigned int i) const { return Talon::COid(m_oid.OidStr() + "." + std::to_string(i)); }

// The order counts: the stored audio bits are written after InitSdi has pulsed the block's reset,
// and the monitor is added when the receiver has been initialized.
void SdiTxInterface::Initialize() {
  m_logger.debug("SdiTxInterface:: %s", "Initialize");
  UpdateSdi(true);
  InitSdi();
  UpdateVars();
  m_statusEvent = m_schedule.AddEvent(
      XP::INTERNAL::GetFunctorFactory(&SdiTxInterface::SdiStatusMonitor).Bind<&SdiTxInterface::SdiStatusMonitor>(this),
      STATUS_PERIOD_MS, true);
}

// Reached from Initialize before the monitor exists, and later from SdiStatusMonitor when a reset
// was asked for, so the receiver is not reset from two threads at once.
void SdiTxInterface::UpdateSdi(bool force) {
  m_logger.debug("%s force is %d", "UpdateSdi", force ? 1 : 0);
  m_it6801.ResetIt6801();
  m_it6801.InitializeIt6801();
}

// Blocks the caller for STARTUP_WAIT_MS between the reset pulse and the start-up registers.
void SdiTxInterface::InitSdi() const {
  m_logger.debug("SdiTxInterface:: %s", "InitSdi");
  // Writing 0 first gives a clear step up to 1 whatever the register held before.
  m_memory.Write(REG_RESET, 0);
  m_memory.Write(REG_RESET, 1);
  m_memory.Write(REG_RESET, 0);
  m_sleep(STARTUP_WAIT_MS);
  m_memory.Write(REG_STARTUP_A, 0);
  m_memory.Write(REG_STARTUP_B, 1);
  // Writes eight registers, 0xC58 down to 0xC51. The unsigned counter stops at 0xC50, well above
  // zero, so it cannot wrap, and REG_STARTUP_B at that address keeps the 1 just written.
  for (unsigned int reg = 0xC58; reg >= 0xC51; --reg) m_memory.Write(reg, 7);
  m_memory.Write(REG_STARTUP_C, 7);
}

void SdiTxInterface::UpdateVars() {
  for (uint32_t i = 1; i <= m_audioGroupCount; ++i) {
    // Groups count from 1 in the engine and from 0 in the registers: instance 1.1 sets bit 0. A
    // failed read arrives here as 0 and is applied as that enum value.
    const Talon::COid inst(Talon::COid(1, i));
    SetAudioFormatMode(i - 1, static_cast<AudioFormatMode_e>(ReadUnsigned("audiosrvAudioFormatMode", inst)));
    SetAudioDepth(i - 1, static_cast<PcmBitDepth_e>(ReadUnsigned("audiosrvBitDepth", inst)));
  }
}

// The state step runs first, so that the output mode is configured from the input format as it
// stands after it, and the report is taken last.
void SdiTxInterface::SdiStatusMonitor() {
  m_it6801.It6801StateMonitor();
  m_it6801.It6801OutputVideoModeConfig(m_it6801.GetIt6801InputVideoFormat());
  std::map<std::string, std::string> report;
  m_it6801.It6801ReportStatus(report);
  // A key absent from the report is published as empty text, so a value from an earlier run does
  // not linger.
  for (const auto& entry : kReport) {
    auto it = report.find(entry.second);
    Publish(entry.first, it == report.end() ? std::string() : it->second);
  }
  // exchange: a request made while this one is carried out stays for the next run.
  if (m_resetIt6801Request.exchange(false)) UpdateSdi(true);
}

void SdiTxInterface::DoApplySettings(const VarCache&) {}

void SdiTxInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), op.Inst(), op.Value());
}

void SdiTxInterface::HandleVars(const std::string& label, const Talon::COid&, const Talon::CParam& value) {
  m_logger.debug("%s() lable: %s value:%d", "HandleVars", label.c_str(), value.ToUInt32(0));
}

// Each label of kFollowed has a branch below; one added there without a branch would only be
// logged.
void SdiTxInterface::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                 const std::string& newValue, const Talon::CParam&) {
  m_logger.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
                 oldValue.c_str(), newValue.c_str());
  std::lock_guard<std::recursive_mutex> guard(m_handlerLock);
  // The last instance component names the audio index (1-based); 0 wraps to a huge index
  // that selects no bit and no offset register.
  const unsigned int audioIndex = instance.GetDigitR(0) - 1;
  if (label == "videooutputCurrentOutputFormat") {
    unsigned int id = 0;
    XP::Str::ToNum(id, newValue);
    // Without this test an id of 0, if not among the fractional ids, would count as an integer
    // rate and could move the clock to 148.5 MHz.
    if (id != 0) CheckReferenceClock(id);
    ApplyFormat(id, true);
  } else if (label == "composite525Std" || label == "composite625Std") {
    // The event carries a standard, not a format, so the current id is read back. The clock
    // depends on the id alone and needs no check here.
    ApplyFormat(ReadCurrentFormat(), false);
  } else if (label == "sdioutputClockFreqStepSizeSetting") {
    unsigned int hz = 0;
    XP::Str::ToNum(hz, newValue);
    // The status shows the value as entered, while the chip gets it times 1000 over 1485 with the
    // fraction dropped: 150 becomes 150000 / 1485 = 101.
    Publish("sdioutputClockFreqStepSize", XP::Str::ToStr(hz, 6));
    // 32-bit on purpose: the model bounds the setting so that the product never wraps.
    m_clockChip.SetSdiFrequncyStep(static_cast<uint32_t>(hz * 1000u) / 1485u);
  } else if (label == "sdioutputClockFreqIncrease") {
    m_clockChip.SdiFrequncyIncrement();
  } else if (label == "sdioutputClockFreqDecrease") {
    m_clockChip.SdiFrequncyDecrement();
  } else if (label == "sdioutputClockFreqReset") {
    m_clockChip.ResetSdiFrequncy();
  } else if (label == "sdioutputClockFreqReadback") {
    Publish("sdioutputClockFreqDisplay", XP::Str::ToStr(m_memory.Read(REG_SDI_CLOCK), 6));
  } else if (label == "sdioutputVideoFormatSetting") {
    unsigned int code = 0;
    XP::Str::ToNum(code, newValue);
    // Overrides the raster alone; it lasts until ApplyFormat next finds a row and writes its own.
    m_memory.Write(REG_RASTER, code);
    Publish("sdioutputVideoFormat", XP::Str::ToStr(code, 6));
  } else if (label == "sdioutputVideoFormatModeSetting") {
    unsigned int mode = 0;
    XP::Str::ToNum(mode, newValue);
    // Bit 1 is set in the register but left out of the status: mode 0 is written as 2 and
    // published as 0, mode 1 is written as 3.
    m_memory.Write(REG_RASTER_MODE, mode | 2u);
    Publish("sdioutputVideoFormatMode", XP::Str::ToStr(mode, 6));
  } else if (label == "sdioutputIt6801Reset") {
    // Requests made before the monitor's next run merge into one reset.
    m_resetIt6801Request = true;
  } else if (label == "sdioutputAudioSrcChange") {
    // The event's value is not looked at: a change of the variable flips the source.
    m_audioSource = m_audioSource == 1 ? 0 : 1;
    Publish("sdioutputAudioSrc", m_audioSource == 1 ? kFromHisi : kFromIt6801);
    m_memory.Write(REG_AUDIO_SOURCE, m_audioSource);
  } else if (label == "audiooffsetAudioOffset") {
    int offset = 0;
    XP::Str::ToNum(offset, newValue);
    AdjustAVOffset(audioIndex, offset);
  } else if (label == "audiosrvAudioFormatMode") {
    AudioFormatMode_e mode = static_cast<AudioFormatMode_e>(0);
    XP::Str::ToNum(mode, newValue);
    SetAudioFormatMode(audioIndex, mode);
  } else if (label == "audiosrvBitDepth") {
    PcmBitDepth_e depth = static_cast<PcmBitDepth_e>(0);
    XP::Str::ToNum(depth, newValue);
    SetAudioDepth(audioIndex, depth);
  } else if (label == "videoFrameRate") {
    // The register value depends on the rate, so the stored offsets are applied again.
    // SetAudioOffset reads the new rate from the engine, not from newValue.
    for (uint32_t i = 1; i <= m_audioGroupCount; ++i)
      AdjustAVOffset(i - 1, ReadSigned("audiooffsetAudioOffset", Talon::COid(1, i)));
  }
}

void SdiTxInterface::CheckReferenceClock(unsigned int id) {
  bool integer = true;
  for (unsigned int fractional : m_fractionalFormats)
    if (fractional == id) integer = false;
  // A format of the same rate family leaves the chip and the published step size alone, so a step
  // set by hand survives it.
  if (integer == m_is148_5MHz) return;
  m_is148_5MHz = integer;
  if (integer) {
    m_clockChip.SetSdiFrequncy_148_5MHz();
    Publish("sdioutputClockFreqStepSize", "0");
  } else {
    m_clockChip.SetSdiFrequncy_148_35MHz();
    Publish("sdioutputClockFreqStepSize", "150000");
  }
}

// For rates 1 to 8 the offset passed in has no effect: rate 3 gives kRateOffsets[2], 208. Rate 0,
// which is also what a failed read yields, or 9 returns the offset itself.
int SdiTxInterface::OffsetForRate(unsigned int rate, int offset) {
  return rate >= 1 && rate <= 8 ? kRateOffsets[rate - 1] : offset;
}

void SdiTxInterface::AdjustAVOffset(unsigned int index, int offset) { SetAudioOffset(index, offset); }

void SdiTxInterface::SetAudioOffset(unsigned int index, int offset) {
  m_logger.debug("%s index = %d - fpgaOffset: %d ", "SetAudioOffset", index, offset);
  const unsigned int rate = ReadUnsigned("videoFrameRate", Talon::COid(1));
  m_logger.debug("%s frameRate = %d", "SetAudioOffset", rate);
  // A negative offset is written in two's complement, so -1 becomes 0xFFFFFFFF.
  const unsigned int value = static_cast<unsigned int>(OffsetForRate(rate, offset));
  if (index != 0 && index != 1) return;
  m_memory.Write(index == 0 ? REG_OFFSET_0 : REG_OFFSET_1, value);
  // The value is in its register before the load bit is raised; the bit is dropped again so that
  // the next change can raise it anew.
  m_memory.Write(REG_OFFSET_LOAD, 1);
  m_memory.Write(REG_OFFSET_LOAD, 0);
}

namespace {
// The index's bit set or cleared; an index of 32 or more selects no bit.
unsigned int WithBit(unsigned int value, unsigned int index, bool set) {
  // Shifting a 32-bit value by 32 or more is undefined in C++, and instance 0 arrives here as
  // 4294967295. For a valid index, value 5 with index 1 set gives 7, and with index 0 cleared
  // gives 4.
  if (index >= 32) return value;
  const unsigned int bit = 1u << index;
  return set ? value | bit : value & ~bit;
}
}  // namespace

// Reads, changes one bit and writes back, so the other groups keep theirs. Two overlapping calls
// could lose a bit, which m_handlerLock prevents between events.
void SdiTxInterface::SetAudioFormatMode(unsigned int index, AudioFormatMode_e mode) {
  unsigned int value = m_memory.Read(REG_AUDIO_FORMAT);
  std::printf("== index = %d - audioFormatMode set val:%d\n", index, value);
  value = WithBit(value, index, mode != AUDIO_FORMAT_MODE_PCM);
  std::printf("## index = %d - audioFormatMode set val:%d\n", index, value);
  std::fflush(stdout);
  m_memory.Write(REG_AUDIO_FORMAT, value);
}

// Any depth other than 16 bits sets the group's bit; the register does not tell the deeper ones
// apart.
void SdiTxInterface::SetAudioDepth(unsigned int index, PcmBitDepth_e depth) {
  unsigned int value = WithBit(m_memory.Read(REG_PCM_DEPTH), index, depth != PCM_BIT_DEPTH_16);
  std::printf("## index:%d - pcmBitDepth set val:%d\n", index, value);
  std::fflush(stdout);
  m_memory.Write(REG_PCM_DEPTH, value);
}

void SdiTxInterface::Publish(const char* label, const std::string& value) {
  m_engine.UpdateVar(label, m_oid, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}

// A failed read and a stored 0 look the same to the caller.
uint32_t SdiTxInterface::ReadUnsigned(const char* label, const Talon::COid& instance) const {
  Talon::CRet ret = m_engine.GetVar(Talon::DB_AUTH_USER, label, instance, true);
  return ret.Success() ? ret.Val().ToUInt32(0) : 0;
}

// The A/V interface of this build keeps the output format at instance 1, not 1.1: either serves.
uint32_t SdiTxInterface::ReadCurrentFormat() const {
  // Instance 1.1 is asked first; a failed read or an empty value moves on to 1. With neither, the
  // 0 returned is looked up like any other id.
  for (const Talon::COid& inst : {Talon::COid(1, 1), Talon::COid(1)}) {
    Talon::CRet ret = m_engine.GetVar(Talon::DB_AUTH_USER, "videooutputCurrentOutputFormat", inst, true);
    if (ret.Success() && !ret.Val().IsEmpty()) return ret.Val().ToUInt32(0);
  }
  return 0;
}

// Kept apart from ReadUnsigned so that negative offsets keep their sign.
int32_t SdiTxInterface::ReadSigned(const char* label, const Talon::COid& instance) const {
  Talon::CRet ret = m_engine.GetVar(Talon::DB_AUTH_USER, label, instance, true);
  return ret.Success() ? ret.Val().ToInt32(0) : 0;
}
