/*
 * Turns queued Set operations into calls on the demultiplexer, the output manager, the chip and
 * the status monitor. QueueOperation stores an operation and ScheduleConfiguration asks for a
 * pass; ProcessConfiguration then takes the operations out in order and looks up each one's item,
 * which gives the value type. Apply finds the handler for the op id, reads and checks the value
 * and runs the handler. Output settings are collected by the handlers and applied once at the end
 * of the pass. Two flags owned by the creator are raised here and answered elsewhere on the same
 * thread.
 */
#include "ConfigManager.h"

#include <map>
#include <string>

#include "Bound.h"
#include "CMutexLock.h"
#include "link/HisiSystemOps.h"
#include "link/LinkItems.h"

namespace {

// Names the pass in log lines; SetStatusEnable and Apply use it too because they run inside the
// pass.
const char* const kPass = "void ConfigManager::ProcessConfiguration()";

// The width of a numeric value type on the link; 0 for the others.
unsigned Width(DataVarType_e type) {
  // The 0 for other types makes ReadNumber refuse them, so a string item can never be read as a
  // number.
  switch (type) {
    case VT_INT8: case VT_UINT8: case VT_BOOL: return 1;
    case VT_INT16: case VT_UINT16: return 2;
    case VT_INT32: case VT_UINT32: return 4;
    default: return 0;
  }
}

// The value of a numeric item in its type (signed types sign-extended); false when the data
// is not exactly one value of that type.
bool ReadNumber(const SsOp& op, DataVarType_e type, long long& value) {
  const unsigned width = Width(type);
  // The length must match exactly: one data byte for a VT_UINT16 item is refused, not padded, and
  // so are three.
  if (width == 0 || op.GetDataLength() != width) return false;
  const unsigned raw = op.GetData(width);
  // The raw bits get their sign here. The byte 0xFF becomes -1 as VT_INT8 but stays 255 as
  // VT_UINT8, and 0xFFFE becomes -2 as VT_INT16 but stays 65534 as VT_UINT16.
  switch (type) {
    case VT_INT8: value = static_cast<signed char>(raw); break;
    case VT_INT16: value = static_cast<short>(raw); break;
    case VT_INT32: value = static_cast<int>(raw); break;
    default: value = raw; break;
  }
  return true;
}

// The values the demultiplexer can take: codecs of the link's enumerations, PIDs of 13 bits.
// The output manager's setters check their own.
bool InRange(unsigned opId, int value) {
  switch (opId) {
    case AV_OP_SERVICESELECTION_VIDEO_CODEC_TYPE: return value >= VIDEO_TYPE_NONE && value <= VIDEO_TYPE_AVS2;
    case AV_OP_SERVICESELECTION_AUDIO_CODEC_TYPE:
      // 4 is refused on its own, even where it lies between the two ends.
      return value >= AUDIO_TYPE_NONE && value <= AUDIO_TYPE_DRA && value != 4;
    case AV_OP_SERVICESELECTION_PCR: case AV_OP_SERVICESELECTION_VIDEO: case AV_OP_SERVICESELECTION_AUDIO1:
      // The handlers cast a PID to 16 bits, so this test must come first: 65792 would otherwise be
      // cut to PID 256. The highest value let through is 8191.
      return value >= 0 && value <= 0x1FFF;
    default: return true;
  }
}

}  // namespace

// The collaborators and both flags are kept by reference and must outlive this object. The flags
// belong to the caller, which reads and resets them.
ConfigManager::ConfigManager(IDecoderChip& chip, IDemux& demux, OutputManager& output, COpSsDataMap& items,
                             XP::CSchedule& schedule, StatusMonitor& statusMonitor, bool& versionAndReadyAgain,
                             bool& statusClearDone)
    : m_Log(log4cpp::Category::getInstance("hisiav.configmanager")),
      m_Chip(chip),
      m_Demux(demux),
      m_Output(output),
      m_Queue(kQueueLimit),
      m_Items(items),
      m_Schedule(schedule),
      m_Pending(),
      m_PendingLock("ConfigManager"),
      m_StatusMonitor(statusMonitor),
      m_VersionAndReadyAgain(versionAndReadyAgain),
      m_StatusClearDone(statusClearDone),
      m_ChipInitialized(false),
      m_Reporting(false),
      m_Dropped(0),
      m_Passes(0) {}

ConfigManager::~ConfigManager() {
  // The pending pass is bound to a bare pointer to this object, so one that still waits must be
  // cancelled before the members go.
  XP::CMutexLock lock(m_PendingLock);
  m_Pending.Cancel();
}

bool ConfigManager::QueueOperation(XP::CSharedPtr<SsOp> op) {
  if (m_Queue.Enqueue(op)) return true;
  // The increment returns the new total, so the test for the first drop and the log line use the
  // same number.
  const uint64_t dropped = ++m_Dropped;
  const auto now = std::chrono::steady_clock::now();
  // The first drop is logged at once, later ones at most once a second. With drops at 0 s, 0.4 s
  // and 1.2 s, the first and third are logged, and the third line reports 3 dropped so far, so the
  // silent one is still counted.
  if (dropped == 1 || now - m_LastDropLog >= std::chrono::seconds(1)) {
    m_LastDropLog = now;
    m_Log.error("QueueOperation: %d operations wait for a TransactionEnd; OpId=%u dropped (%llu dropped so far)",
                kQueueLimit, op->GetOpId(), static_cast<unsigned long long>(dropped));
  }
  return false;
}

void ConfigManager::ScheduleConfiguration() {
  XP::CMutexLock lock(m_PendingLock);
  // Several requests before the pass runs shrink to one. No operation is lost by that, since a
  // single pass empties the whole queue.
  m_Pending.Cancel();
  m_Pending = m_Schedule.AddEvent(Bound<&ConfigManager::ProcessConfiguration>(this), 0, false);
}

void ConfigManager::ProcessConfiguration() {
  XP::CSharedPtr<SsOp> op;
  // The loop runs until the queue is empty, not up to a TransactionEnd. Sets that arrive while the
  // pass runs are therefore applied in it as well, and the pass their own TransactionEnd asks for
  // may find nothing left.
  while (m_Queue.Dequeue(0, op)) {
    m_Log.debug("%s: OpId=%u OpType=%d", kPass, op->GetOpId(), static_cast<int>(op->GetOpType()));
    const std::vector<unsigned char> index = op->GetIndexList();
    // Only the first index value counts: an index list of {2} gives decoder 2, an empty list gives
    // decoder 0.
    const unsigned decoder = index.empty() ? 0 : index[0];
    const COpSsData* item = m_Items.GetByOpId(op->GetOpId());
    if (item == nullptr) {
      m_Log.warn("%s: Unable to find OpId=%u in map!", kPass, op->GetOpId());
      // An unknown op id costs only its own operation; the ones behind it are still applied.
      continue;
    }
    Apply(*op, *item, decoder);
  }
  // This stays outside the loop so that settings sent together, such as the format mode and the
  // manual format, are all stored before they are applied. It also runs when the queue was empty.
  m_Output.ApplySettings(false);
  // Counted last, so a reader that sees the number rise knows that the settings of that pass have
  // been applied.
  ++m_Passes;
}

void ConfigManager::SetStatusEnable(uint8_t value) {
  // 1 enables and 2 disables; other values, 0 included, change nothing.
  if (value == 1) {
    m_Log.debug("%s: m_StatusMonitor.StartReporting() Enable", kPass);
    // The chip is initialised by the first enable, not by the constructor, and before reporting
    // starts. The flag records that the call was made, so a disable followed by an enable does not
    // repeat it.
    if (!m_ChipInitialized) {
      if (!m_Chip.Initialize()) m_Log.error("%s: the decoder chip did not initialise", kPass);
      m_ChipInitialized = true;
    }
    // m_Reporting keeps starts and stops paired: the values 1, 1, 2, 2 give one StartReporting and
    // one StopReporting.
    if (!m_Reporting) {
      m_StatusMonitor.StartReporting();
      m_Reporting = true;
    }
  } else if (value == 2) {
    m_Log.debug("%s: m_StatusMonitor.StopReporting() Disable", kPass);
    if (m_Reporting) {
      m_StatusMonitor.StopReporting();
      m_Reporting = false;
    }
  }
}

// What each handled op id does with its value. A numeric value arrives as read in the item's
// type; every value of that type is defined here (the setters refuse what they cannot take).
const ConfigManager::Handler_t* ConfigManager::FindHandler(unsigned opId) {
  using V = const Value_t&;
  // Built on the first call and kept until the program ends, so the pointers handed out stay
  // valid. The lambdas capture nothing, which lets them convert to the plain function pointer in
  // Handler_t; the object they work on comes in as their first argument. A new op id needs an
  // entry here and an item in the map, or the pass never reaches its handler.
  static const std::map<unsigned, Handler_t> kHandlers = {
      {HISI_OP_STATUS_ENABLE, {READS_NUMBER, nullptr,
                               [](ConfigManager& c, V v) { c.SetStatusEnable(static_cast<uint8_t>(v.number)); }}},
      {HISI_OP_UPDATE, {READS_NUMBER, nullptr,
                        [](ConfigManager& c, V v) {
                          // Only 1 starts an upgrade; other values are accepted without effect or
                          // log line.
                          if (v.number != 1) return;
                          c.m_Log.info("start upgrading...");
                          c.m_Chip.Upgrade();
                        }}},
      // These two carry nothing that is read.
      {HISI_OP_CHECK_READY, {READS_NOTHING, nullptr, [](ConfigManager& c, V) { c.m_VersionAndReadyAgain = true; }}},
      {HISI_OP_STATUS_CLEAR, {READS_NOTHING, nullptr,
                              [](ConfigManager& c, V) {
                                c.m_Log.debug("HISI_OP_SYSTEM_STATUS_CLEAR");
                                c.m_StatusMonitor.ClearStatus();
                                c.m_Demux.ClearBuffer();
                                // Raised after both clearing calls. The reply itself is not sent
                                // here: ReportStatusClearDone finds the flag at its next run and
                                // sends it.
                                c.m_StatusClearDone = true;
                              }}},
      {AV_OP_ANALOGAUDIO_PORT, {READS_NUMBER, "AV_OP_ANALOGAUDIO_PORT",
                                [](ConfigManager& c, V v) {
                                  // The output handlers that take a number as first argument pass
                                  // a fixed 0, so the operation's index has no influence on them.
                                  c.m_Output.SetAnalogAudioState(0, static_cast<AnalogAudio_e>(v.number));
                                }}},
      {AV_OP_ANALOGAUDIO_OUTPUT_LEVEL, {READS_NUMBER, "AV_OP_ANALOGAUDIO_OUTPUT_LEVEL",
                                        [](ConfigManager& c, V v) {
                                          // The cast to a signed byte gives the same gain for
                                          // either item type: 0xFA reads as -6 from VT_INT8 and as
                                          // 250 from VT_UINT8, and both arrive as -6.
                                          c.m_Output.SetAnalogAudioLevelGain(0, static_cast<int8_t>(v.number));
                                        }}},
      {AV_OP_COMPOSITE_525_STD, {READS_NUMBER, "AV_OP_COMPOSITE_525_STD",
                                 [](ConfigManager& c, V v) {
                                   c.m_Output.SetComposite525Std(0, static_cast<Composite525_e>(v.number));
                                 }}},
      {AV_OP_COMPOSITE_625_STD, {READS_NUMBER, "AV_OP_COMPOSITE_625_STD",
                                 [](ConfigManager& c, V v) {
                                   c.m_Output.SetComposite625Std(0, static_cast<Composite625_e>(v.number));
                                 }}},
      {AV_OP_OVERLAY_TYPE, {READS_NUMBER, "AV_OP_OVERLAY_TYPE",
                            [](ConfigManager& c, V v) {
                              // 2 alone switches this state on; each other value switches it off.
                              c.m_Output.SetOverlayCcState(v.number == 2 ? ENABLE_ON : ENABLE_OFF);
                            }}},
      {AV_OP_OVERLAY_CC_TYPE, {READS_NUMBER, "AV_OP_OVERLAY_CC_TYPE",
                               [](ConfigManager& c, V v) {
                                 c.m_Output.SetOverlayCcType(static_cast<OverlayCcType_e>(v.number));
                               }}},
      {AV_OP_OVERLAY_NTSC_CC_DATA_TYPE, {READS_NUMBER, "AV_OP_OVERLAY_NTSC_CC_DATA_TYPE",
                                         [](ConfigManager& c, V v) {
                                           c.m_Output.SetOverlayNtscCcDataType(
                                               static_cast<OverlayNtscCcType_e>(v.number));
                                         }}},
      {AV_OP_OVERLAY_DTV_CC_DATA_TYPE, {READS_NUMBER, "AV_OP_OVERLAY_DTV_CC_DATA_TYPE",
                                        [](ConfigManager& c, V v) {
                                          c.m_Output.SetOverlayDtvCcDataType(
                                              static_cast<OverlayDtvCcType_e>(v.number));
                                        }}},
      {AV_OP_SERVICESELECTION_VIDEO_CODEC_TYPE, {READS_NUMBER, "AV_OP_SERVICESELECTION_VIDEO_CODEC_TYPE",
                                                 [](ConfigManager& c, V v) {
                                                   c.m_Demux.SetServiceVideoCodecType(
                                                       static_cast<VideoType_e>(v.number));
                                                 }}},
      {AV_OP_SERVICESELECTION_AUDIO_CODEC_TYPE, {READS_NUMBER, "AV_OP_SERVICESELECTION_AUDIO_CODEC_TYPE",
                                                 [](ConfigManager& c, V v) {
                                                   c.m_Demux.SetServiceAudioCodecType(
                                                       static_cast<AudioType_e>(v.number));
                                                 }}},
      {AV_OP_SERVICESELECTION_PCR, {READS_NUMBER, "AV_OP_SERVICESELECTION_PCR",
                                    [](ConfigManager& c, V v) {
                                      // InRange has already limited the value to 13 bits, so the
                                      // cast loses nothing here or in the video and audio handlers
                                      // below.
                                      c.m_Demux.SetPid(static_cast<uint16_t>(v.number), ES_TYPE_PCR, 0);
                                    }}},
      {AV_OP_SERVICESELECTION_VIDEO, {READS_NUMBER, "AV_OP_SERVICESELECTION_VIDEO",
                                      [](ConfigManager& c, V v) {
                                        c.m_Demux.SetPid(static_cast<uint16_t>(v.number), ES_TYPE_VIDEO, 0);
                                      }}},
      {AV_OP_SERVICESELECTION_AUDIO1, {READS_NUMBER, "AV_OP_SERVICESELECTION_AUDIO1",
                                       [](ConfigManager& c, V v) {
                                         c.m_Demux.SetPid(static_cast<uint16_t>(v.number), ES_TYPE_AUDIO, 0);
                                       }}},
      {AV_OP_SERVICESELECTION_AUDIO2, {READS_NUMBER, "AV_OP_SERVICESELECTION_AUDIO2", [](ConfigManager&, V) {}}},
      {AV_OP_SERVICESELECTION_SERVICE_NAME, {READS_TEXT, "AV_OP_SERVICESELECTION_SERVICE_NAME",
                                             [](ConfigManager& c, V v) {
                                               // An empty text leaves the present service name in
                                               // place.
                                               if (!v.text.empty()) c.m_Demux.SetServiceName(v.text);
                                             }}},
      {AV_OP_SERVICESELECTION_SERVICE_NUM, {READS_NUMBER, "AV_OP_SERVICESELECTION_SERVICE_NUM",
                                            [](ConfigManager& c, V v) {
                                              c.m_Demux.SetServiceId(static_cast<uint16_t>(v.number));
                                            }}},
      {AV_OP_COMPOSITE_LINE21_CC, {READS_NUMBER, "AV_OP_COMPOSITE_LINE21_CC",
                                   [](ConfigManager& c, V v) {
                                     c.m_Output.SetCompositeLine21Cc(static_cast<Enable_e>(v.number));
                                   }}},
      {AV_OP_VIDEOOUTPUT_FORMAT_MODE, {READS_NUMBER, "VIDEOOUTPUT_FORMAT_MODE",
                                       [](ConfigManager& c, V v) {
                                         c.m_Output.SetVideoFormatMode(0, static_cast<FormatMode_e>(v.number));
                                       }}},
      {AV_OP_VIDEOOUTPUT_MANUAL_FORMAT, {READS_NUMBER, "VIDEOOUTPUT_MANUAL_FORMAT",
                                         [](ConfigManager& c, V v) {
                                           c.m_Output.SetVideoFormat(0, static_cast<uint32_t>(v.number));
                                         }}},
      {AV_OP_DECODERADVANCESETTING_AUDIO_DIGITAL_MODE,
       {READS_NUMBER, "AV_OP_AUDIO_DIGITAL_MODE",
        [](ConfigManager& c, V v) {
          // 0 means no change; it is not passed on as a mode.
          if (v.number == 0) return;
          const _AOUT_DIGITAL_OUTPUT_MODE_E mode =
              OutputManager::AudioDigitalModeToAvDigitalMode(static_cast<AudioDigitalMode_e>(v.number));
          // The HDMI mode follows decoder 0; the same operation for another decoder is accepted
          // and has no effect.
          if (v.decoder == 0) c.m_Output.SetHdmiSetDigitalMode(static_cast<uint8_t>(mode));
        }}},
      // Accepted; there is nothing to do and nothing is logged.
      {AV_OP_DECODERADVANCESETTING_DECODER_SYNC_MODE, {READS_NOTHING, nullptr, [](ConfigManager&, V) {}}},
      {AV_OP_DECODERADVANCESETTING_UDP_BUFFER_SIZE,
       {READS_NUMBER, "AV_OP_UDP_BUFFER_SIZE",
        [](ConfigManager& c, V v) {
          // 0 leaves the present size alone, here and in the three handlers below. These four pass
          // the operation's index on, so each decoder can have its own sizes.
          if (v.number != 0) c.m_Demux.SetDecoderUdpBufferSize(static_cast<uint8_t>(v.decoder), v.number);
        }}},
      {AV_OP_DECODERADVANCESETTING_DEMUX_BUFFER_SIZE,
       {READS_NUMBER, "AV_OP_DEMUX_BUFFER_SIZE",
        [](ConfigManager& c, V v) {
          if (v.number != 0) c.m_Demux.SetDecoderDemuxBufferSize(static_cast<uint8_t>(v.decoder), v.number);
        }}},
      {AV_OP_DECODERADVANCESETTING_AUDIO_BUFFER_SIZE,
       {READS_NUMBER, "AV_OP_DECODE_AUDIO_BUFFER_SIZE",
        [](ConfigManager& c, V v) {
          if (v.number != 0) c.m_Demux.SetDecoderAudioBufferSize(static_cast<uint8_t>(v.decoder), v.number);
        }}},
      {AV_OP_DECODERADVANCESETTING_VIDEO_BUFFER_SIZE,
       {READS_NUMBER, "AV_OP_DECODE_VIDEO_BUFFER_SIZE",
        [](ConfigManager& c, V v) {
          if (v.number != 0) c.m_Demux.SetDecoderVideoBufferSize(static_cast<uint8_t>(v.decoder), v.number);
        }}},
  };
  const auto it = kHandlers.find(opId);
  // The caller gets a null pointer for an op id without an entry and must test for it.
  return it == kHandlers.end() ? nullptr : &it->second;
}

void ConfigManager::Apply(const SsOp& op, const COpSsData& item, unsigned decoder) {
  const unsigned opId = op.GetOpId();
  const DataVarType_e type = item.GetDataType();
  const Handler_t* handler = FindHandler(opId);
  // The kind of value the handler reads must fit the item's type. A text handler with a VT_UINT8
  // item compares true with false and is turned away, as is a number handler with a VT_STRING
  // item. Handlers that read nothing accept any type.
  if (handler == nullptr ||
      (handler->reads != READS_NOTHING && (handler->reads == READS_TEXT) != (type == VT_STRING))) {
    m_Log.debug("unhandled opId = %d, data type = %d", opId, static_cast<int>(type));
    return;
  }
  // Handlers that read nothing get this as it stands: number 0, empty text and the decoder.
  Value_t value{0, std::string(), decoder};
  if (handler->reads == READS_TEXT) {
    value.text = op.GetDataString();
    m_Log.debug("%s opId = %d, value = %s", handler->logName, opId, value.text.c_str());
  } else if (handler->reads == READS_NUMBER) {
    long long v = 0;
    if (!ReadNumber(op, type, v)) {
      m_Log.warn("%s: OpId=%u: %u data bytes do not read as value type %d; skipped", kPass, opId,
                 op.GetDataLength(), static_cast<int>(type));
      return;
    }
    // VT_UINT32 values above 2147483647 turn negative here. A handler that casts back to uint32_t
    // still gets the original: 4294967295 becomes -1 and then 4294967295 again.
    value.number = static_cast<int>(v);
    // Tested after the cast, on the very number the handler will receive, so a PID that has turned
    // negative is refused too.
    if (!InRange(opId, value.number)) {
      m_Log.warn("%s: OpId=%u value %d is out of range; skipped", kPass, opId, value.number);
      return;
    }
    if (handler->logName != nullptr) m_Log.debug("%s opId = %d, value = %d", handler->logName, opId, value.number);
  }
  handler->apply(*this, value);
}
