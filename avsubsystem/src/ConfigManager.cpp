#include "ConfigManager.h"

#include <string>

#include "Bound.h"
#include "CMutexLock.h"
#include "link/HisiSystemOps.h"

namespace {

const char* const kPass = "void ConfigManager::ProcessConfiguration()";

// The width of a numeric value type on the link; 0 for the others.
unsigned Width(DataVarType_e type) {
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
  if (width == 0 || op.GetDataLength() != width) return false;
  const unsigned raw = op.GetData(width);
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
    case 241: return value >= VIDEO_TYPE_NONE && value <= VIDEO_TYPE_AVS2;
    case 242: return value >= AUDIO_TYPE_NONE && value <= AUDIO_TYPE_DRA && value != 4;
    case 243: case 244: case 245: return value >= 0 && value <= 0x1FFF;
    default: return true;
  }
}

}  // namespace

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
  XP::CMutexLock lock(m_PendingLock);
  m_Pending.Cancel();
}

bool ConfigManager::QueueOperation(XP::CSharedPtr<SsOp> op) {
  if (m_Queue.Enqueue(op)) return true;
  const uint64_t dropped = ++m_Dropped;
  const auto now = std::chrono::steady_clock::now();
  if (dropped == 1 || now - m_LastDropLog >= std::chrono::seconds(1)) {
    m_LastDropLog = now;
    m_Log.error("QueueOperation: %d operations wait for a TransactionEnd; OpId=%u dropped (%llu dropped so far)",
                kQueueLimit, op->GetOpId(), static_cast<unsigned long long>(dropped));
  }
  return false;
}

void ConfigManager::ScheduleConfiguration() {
  XP::CMutexLock lock(m_PendingLock);
  m_Pending.Cancel();
  m_Pending = m_Schedule.AddEvent(Bound<&ConfigManager::ProcessConfiguration>(this), 0, false);
}

void ConfigManager::ProcessConfiguration() {
  XP::CSharedPtr<SsOp> op;
  while (m_Queue.Dequeue(0, op)) {
    m_Log.debug("%s: OpId=%u OpType=%d", kPass, op->GetOpId(), static_cast<int>(op->GetOpType()));
    const std::vector<unsigned char> index = op->GetIndexList();
    const unsigned decoder = index.empty() ? 0 : index[0];
    const COpSsData* item = m_Items.GetByOpId(op->GetOpId());
    if (item == nullptr) {
      m_Log.warn("%s: Unable to find OpId=%u in map!", kPass, op->GetOpId());
      continue;
    }
    Apply(*op, *item, decoder);
  }
  m_Output.ApplySettings(false);
  ++m_Passes;
}

void ConfigManager::SetStatusEnable(uint8_t value) {
  if (value == 1) {
    m_Log.debug("%s: m_StatusMonitor.StartReporting() Enable", kPass);
    if (!m_ChipInitialized) {
      if (!m_Chip.Initialize()) m_Log.error("%s: the decoder chip did not initialise", kPass);
      m_ChipInitialized = true;
    }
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

void ConfigManager::Apply(const SsOp& op, const COpSsData& item, unsigned decoder) {
  const unsigned opId = op.GetOpId();
  // These two carry nothing that is read.
  if (opId == HISI_OP_CHECK_READY) {
    m_VersionAndReadyAgain = true;
    return;
  }
  if (opId == HISI_OP_STATUS_CLEAR) {
    m_Log.debug("HISI_OP_SYSTEM_STATUS_CLEAR");
    m_StatusMonitor.ClearStatus();
    m_Demux.ClearBuffer();
    m_StatusClearDone = true;
    return;
  }
  if (opId == 301) return;  // decoderadvancesettingDecoderSyncMode: accepted, nothing to do

  const DataVarType_e type = item.GetDataType();
  if (type == VT_STRING) {
    const std::string text = op.GetDataString();
    if (opId == 247) {
      m_Log.debug("AV_OP_SERVICESELECTION_SERVICE_NAME opId = %d, value = %s", opId, text.c_str());
      if (!text.empty()) m_Demux.SetServiceName(text);
    } else {
      m_Log.debug("unhandled opId = %d, data type = %d", opId, static_cast<int>(type));
    }
    return;
  }
  long long v = 0;
  if (!ReadNumber(op, type, v)) {
    m_Log.warn("%s: OpId=%u: %u data bytes do not read as value type %d; skipped", kPass, opId, op.GetDataLength(),
               static_cast<int>(type));
    return;
  }
  const int value = static_cast<int>(v);
  if (!InRange(opId, value)) {
    m_Log.warn("%s: OpId=%u value %d is out of range; skipped", kPass, opId, value);
    return;
  }
  switch (opId) {
    case HISI_OP_STATUS_ENABLE:
      SetStatusEnable(static_cast<uint8_t>(value));
      break;
    case HISI_OP_UPDATE:
      if (value == 1) {
        m_Log.info("start upgrading...");
        m_Chip.Upgrade();
      }
      break;
    case 18:
      m_Log.debug("AV_OP_ANALOGAUDIO_PORT opId = %d, value = %d", opId, value);
      m_Output.SetAnalogAudioState(0, static_cast<AnalogAudio_e>(value));
      break;
    case 20:
      m_Log.debug("AV_OP_ANALOGAUDIO_OUTPUT_LEVEL opId = %d, value = %d", opId, value);
      m_Output.SetAnalogAudioLevelGain(0, static_cast<int8_t>(value));
      break;
    case 114:
      m_Log.debug("AV_OP_COMPOSITE_525_STD opId = %d, value = %d", opId, value);
      m_Output.SetComposite525Std(0, static_cast<Composite525_e>(value));
      break;
    case 115:
      m_Log.debug("AV_OP_COMPOSITE_625_STD opId = %d, value = %d", opId, value);
      m_Output.SetComposite625Std(0, static_cast<Composite625_e>(value));
      break;
    case 155:
      m_Log.debug("AV_OP_OVERLAY_TYPE opId = %d, value = %d", opId, value);
      m_Output.SetOverlayCcState(value == 2 ? ENABLE_ON : ENABLE_OFF);
      break;
    case 156:
      m_Log.debug("AV_OP_OVERLAY_CC_TYPE opId = %d, value = %d", opId, value);
      m_Output.SetOverlayCcType(static_cast<OverlayCcType_e>(value));
      break;
    case 157:
      m_Log.debug("AV_OP_OVERLAY_NTSC_CC_DATA_TYPE opId = %d, value = %d", opId, value);
      m_Output.SetOverlayNtscCcDataType(static_cast<OverlayNtscCcType_e>(value));
      break;
    case 158:
      m_Log.debug("AV_OP_OVERLAY_DTV_CC_DATA_TYPE opId = %d, value = %d", opId, value);
      m_Output.SetOverlayDtvCcDataType(static_cast<OverlayDtvCcType_e>(value));
      break;
    case 241:
      m_Log.debug("AV_OP_SERVICESELECTION_VIDEO_CODEC_TYPE opId = %d, value = %d", opId, value);
      m_Demux.SetServiceVideoCodecType(static_cast<VideoType_e>(value));
      break;
    case 242:
      m_Log.debug("AV_OP_SERVICESELECTION_AUDIO_CODEC_TYPE opId = %d, value = %d", opId, value);
      m_Demux.SetServiceAudioCodecType(static_cast<AudioType_e>(value));
      break;
    case 243:
      m_Log.debug("AV_OP_SERVICESELECTION_PCR opId = %d, value = %d", opId, value);
      m_Demux.SetPid(static_cast<uint16_t>(value), ES_TYPE_PCR, 0);
      break;
    case 244:
      m_Log.debug("AV_OP_SERVICESELECTION_VIDEO opId = %d, value = %d", opId, value);
      m_Demux.SetPid(static_cast<uint16_t>(value), ES_TYPE_VIDEO, 0);
      break;
    case 245:
      m_Log.debug("AV_OP_SERVICESELECTION_AUDIO1 opId = %d, value = %d", opId, value);
      m_Demux.SetPid(static_cast<uint16_t>(value), ES_TYPE_AUDIO, 0);
      break;
    case 246:
      m_Log.debug("AV_OP_SERVICESELECTION_AUDIO2 opId = %d, value = %d", opId, value);
      break;
    case 248:
      m_Log.debug("AV_OP_SERVICESELECTION_SERVICE_NUM opId = %d, value = %d", opId, value);
      m_Demux.SetServiceId(static_cast<uint16_t>(value));
      break;
    case 252:
      m_Log.debug("AV_OP_COMPOSITE_LINE21_CC opId = %d, value = %d", opId, value);
      m_Output.SetCompositeLine21Cc(static_cast<Enable_e>(value));
      break;
    case 259:
      m_Log.debug("VIDEOOUTPUT_FORMAT_MODE opId = %d, value = %d", opId, value);
      m_Output.SetVideoFormatMode(0, static_cast<FormatMode_e>(value));
      break;
    case 262:
      m_Log.debug("VIDEOOUTPUT_MANUAL_FORMAT opId = %d, value = %d", opId, value);
      m_Output.SetVideoFormat(0, static_cast<uint32_t>(v));
      break;
    case 300:
      m_Log.debug("AV_OP_AUDIO_DIGITAL_MODE opId = %d, value = %d", opId, value);
      if (value != 0) {
        const _AOUT_DIGITAL_OUTPUT_MODE_E mode =
            OutputManager::AudioDigitalModeToAvDigitalMode(static_cast<AudioDigitalMode_e>(value));
        if (decoder == 0) m_Output.SetHdmiSetDigitalMode(static_cast<uint8_t>(mode));
      }
      break;
    case 303:
      m_Log.debug("AV_OP_UDP_BUFFER_SIZE opId = %d, value = %d", opId, value);
      if (value != 0) m_Demux.SetDecoderUdpBufferSize(static_cast<uint8_t>(decoder), value);
      break;
    case 304:
      m_Log.debug("AV_OP_DEMUX_BUFFER_SIZE opId = %d, value = %d", opId, value);
      if (value != 0) m_Demux.SetDecoderDemuxBufferSize(static_cast<uint8_t>(decoder), value);
      break;
    case 305:
      m_Log.debug("AV_OP_DECODE_AUDIO_BUFFER_SIZE opId = %d, value = %d", opId, value);
      if (value != 0) m_Demux.SetDecoderAudioBufferSize(static_cast<uint8_t>(decoder), value);
      break;
    case 306:
      m_Log.debug("AV_OP_DECODE_VIDEO_BUFFER_SIZE opId = %d, value = %d", opId, value);
      if (value != 0) m_Demux.SetDecoderVideoBufferSize(static_cast<uint8_t>(decoder), value);
      break;
    default:
      m_Log.debug("unhandled opId = %d, data type = %d", opId, static_cast<int>(type));
      break;
  }
}
