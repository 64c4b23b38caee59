// Program settings of the player and their application (stop, configure, restart).
#include "HisiDemux.h"

#include <cstring>

namespace {

// Edits the player's settings one field at a time and applies each edit at once. A setter for a
// record field reloads the library's record into m_Current, changes that field and calls Apply;
// UpdateProgSettings then compares the whole record with m_Applied and, on a difference, stops the
// player, hands it the record and starts audio and video again. PIDs are also kept in members,
// which decide whether a PID counts as new and answer queries for teletext and subtitles.
// BondAvHandle must supply the player handle before the other calls can address that player.
const char* const kCategory = "hisiav.hisidemux";

// A failed step's result as the 16-bit answer: its code's low 16 bits, or 0xFFFF when
// those are 0, so that no failure ever reads as success.
uint16_t FailureResult(int code)
{
    // The mask keeps only the low half: 0x80120005 gives 0x0005, while 0x80120000 leaves 0 and so
    // becomes 0xFFFF on the next line.
    uint16_t low = static_cast<uint16_t>(static_cast<uint32_t>(code) & 0xFFFFu);
    return low != 0 ? low : 0xFFFF;
}

}  // namespace

HisiDemux::HisiDemux()
    : m_Log(log4cpp::Category::getInstance(kCategory)),
      m_AudioPids(kPidListSize, 0),
      m_SubtitlePids(kPidListSize, 0),
      m_VideoPid(0),
      m_PcrPid(0),
      m_TeletextPid(0),
      m_Player(0),
      m_Changed(false)
{
    // Both records start as identical bytes, so an apply before the first load or edit finds no
    // difference and leaves the player alone.
    std::memset(&m_Current, 0, sizeof m_Current);
    std::memset(&m_Applied, 0, sizeof m_Applied);
}

HisiDemux::~HisiDemux() {}

// Only stores the handle, which is 0 until then; settings already held are not applied to the new
// player here.
void HisiDemux::BondAvHandle(uint32_t player) { m_Player = player; }

bool HisiDemux::LoadCurrent(const char* function)
{
    // The library fills a local record, so a failed read leaves m_Current as it was. On success
    // m_Current is replaced whole, and an edit to it that never reached the library is lost.
    _AV_SETTING_S record;
    std::memset(&record, 0, sizeof record);
    if (av_get_config(m_Player, &record) != 0) {
        m_Log.error("%s av_get_config error", function);
        return false;
    }
    m_Log.debug("%s av_get_config success", function);
    m_Current = record;
    return true;
}

bool HisiDemux::Apply() { return UpdateProgSettings() == 0; }

bool HisiDemux::SetPid(uint16_t pid, EsType_e type) { return SetPid(pid, type, 0); }

// Returns true when the apply succeeded, even if the PID was already set. For audio and subtitles
// index picks one of kPidListSize (4) entries, so 0 to 3 are accepted; the other types ignore it.
bool HisiDemux::SetPid(uint16_t pid, EsType_e type, uint16_t index)
{
    m_Log.debug("%s: Pid - %d, EsType - %d, Index - %d", __PRETTY_FUNCTION__, pid, type, index);
    if (!LoadCurrent(__PRETTY_FUNCTION__))
        return false;

    bool pidChanged = false;
    switch (type) {
    case ES_TYPE_AUDIO:
        // This exit comes after LoadCurrent, so m_Current is already refreshed, but neither the
        // PID lists nor the player are touched.
        if (index >= kPidListSize)
            return false;
        if (m_AudioPids[index] != pid) {
            m_AudioPids[index] = pid;
            m_Current.u16AudioPid = pid;
            pidChanged = true;
        }
        break;
    case ES_TYPE_PCR:
        if (m_PcrPid != pid) {
            m_PcrPid = pid;
            m_Current.u16PcrPid = pid;
            pidChanged = true;
        }
        break;
    case ES_TYPE_VIDEO:
        if (m_VideoPid != pid) {
            m_VideoPid = pid;
            m_Current.u16VideoPid = pid;
            pidChanged = true;
        }
        break;
    case ES_TYPE_DATA:
        break;
    case ES_TYPE_TELETEXT:
        // A teletext PID lives only in this member and has no field set in the record, so by
        // itself it does not make the apply restart the player. The subtitle list works the same
        // way.
        if (m_TeletextPid != pid) {
            m_TeletextPid = pid;
            RaiseEvent(TELETEXT_PID_CHANGED);
        }
        break;
    case ES_TYPE_SUBTITLE:
        if (index >= kPidListSize)
            return false;
        if (m_SubtitlePids[index] != pid)
            m_SubtitlePids[index] = pid;
        break;
    default:
        break;
    }
    if (pidChanged) {
        m_Log.debug("Send STOP_REQUIRED");
        RaiseEvent(STOP_REQUIRED);
    }
    // Runs even when the PID was not new: a record just loaded that differs from m_Applied, or an
    // earlier apply that failed, still leads to a restart here.
    return Apply();
}

uint16_t HisiDemux::GetPid(EsType_e type) { return GetPid(type, 0); }

// Audio, PCR and video PIDs are what the library reports now, while teletext and subtitle PIDs
// come from the members. The status read comes first for every type, so its failure gives 0 for
// the member-held ones too. Only subtitles use index.
uint16_t HisiDemux::GetPid(EsType_e type, uint16_t index)
{
    m_Log.debug("%s: EsType - %d, Index - %d", __PRETTY_FUNCTION__, type, index);
    _AV_STATUS_INFO_S status;
    std::memset(&status, 0, sizeof status);
    if (av_get_status_info(m_Player, &status) != 0) {
        m_Log.error("%s: av_get_status_info failed", __PRETTY_FUNCTION__);
        return 0;
    }
    switch (type) {
    case ES_TYPE_AUDIO: return status.u16AudioPid;
    case ES_TYPE_PCR: return status.u16PcrPid;
    case ES_TYPE_VIDEO: return status.u16VideoPid;
    case ES_TYPE_TELETEXT: return m_TeletextPid;
    case ES_TYPE_SUBTITLE:
        if (index >= kPidListSize) {
            m_Log.error("Index %d is invalid", index);
            return 0;
        }
        return m_SubtitlePids[index];
    default: return 0;
    }
}

bool HisiDemux::SetServiceName(std::string name)
{
    if (!LoadCurrent(__PRETTY_FUNCTION__))
        return false;
    // Cut to the field with its terminator; the rest of the field is cleared so that no
    // tail of a longer earlier name stays behind.
    char* field = m_Current.szServiceName;
    const size_t size = sizeof m_Current.szServiceName;
    std::memset(field, 0, size);
    // At most size - 1 bytes are copied, so the last cleared byte stays as terminator. With an
    // 8-byte field, a 7-byte name fits whole and an 8-byte name loses its last byte.
    std::memcpy(field, name.data(), name.size() < size ? name.size() : size - 1);
    return Apply();
}

std::string HisiDemux::GetServiceName()
{
    _AV_SETTING_S record;
    std::memset(&record, 0, sizeof record);
    if (av_get_config(m_Player, &record) != 0) {
        m_Log.error("%s av_get_config error", __PRETTY_FUNCTION__);
        return "Undefined";
    }
    // The length is bounded by the field, so a name that fills it without a terminator is not read
    // past its end.
    return std::string(record.szServiceName, strnlen(record.szServiceName, sizeof record.szServiceName));
}

bool HisiDemux::SetServiceId(uint16_t serviceId)
{
    if (!LoadCurrent(__PRETTY_FUNCTION__))
        return false;
    m_Current.u16ServiceNumber = serviceId;
    return Apply();
}

uint16_t HisiDemux::GetServiceId()
{
    _AV_SETTING_S record;
    std::memset(&record, 0, sizeof record);
    if (av_get_config(m_Player, &record) != 0) {
        m_Log.error("%s av_get_config error", __PRETTY_FUNCTION__);
        return 0;
    }
    return record.u16ServiceNumber;
}

// An unlisted type falls back to MPEG2, with the error line as the only sign of it. The text is a
// string literal, so the caller may keep the pointer and must not free it; a null text skips it.
uint32_t HisiDemux::VideoTypeToCodec(VideoType_e type, const char** text)
{
    const char* line = "\tVideo Stream Type error\n";
    uint32_t codec = DB_VCODEC_MPEG2;
    switch (type) {
    case VIDEO_TYPE_MPEG2: line = "\tVideo Stream Type MPEG2\n"; codec = DB_VCODEC_MPEG2; break;
    case VIDEO_TYPE_H264: line = "\tVideo Stream Type H264\n"; codec = DB_VCODEC_H264; break;
    case VIDEO_TYPE_HEVC: line = "\tVideo Stream Type HEVC\n"; codec = DB_VCODEC_HEVC; break;
    case VIDEO_TYPE_AVS: line = "\tVideo Stream Type AVS\n"; codec = DB_VCODEC_AVS; break;
    case VIDEO_TYPE_AVS2: line = "\tVideo Stream Type AVS2\n"; codec = DB_VCODEC_AVS2; break;
    default: break;
    }
    if (text)
        *text = line;
    return codec;
}

uint32_t HisiDemux::AudioTypeToCodec(AudioType_e type, const char** text)
{
    const char* line = "\tAudio Stream Type error\n";
    uint32_t codec = DB_ACODEC_MPEG2;
    switch (type) {
    case AUDIO_TYPE_MPEG1: line = "\tAudio Stream Type MPGE1\n"; codec = DB_ACODEC_MPEG1; break;
    case AUDIO_TYPE_MPEG2: line = "\tAudio Stream Type MPGE2\n"; codec = DB_ACODEC_MPEG2; break;
    case AUDIO_TYPE_AC3: line = "\tAudio Stream Type AC3\n"; codec = DB_ACODEC_AC3; break;
    case AUDIO_TYPE_EAC3: line = "\tAudio Stream Type EAC3\n"; codec = DB_ACODEC_EAC3; break;
    case AUDIO_TYPE_AAC: line = "\tAudio Stream Type AAC\n"; codec = DB_ACODEC_AAC; break;
    // Shares its log text with plain AAC, so the log cannot tell the two apart although the codec
    // values are separate cases.
    case AUDIO_TYPE_AAC_LATM: line = "\tAudio Stream Type AAC\n"; codec = DB_ACODEC_AAC_LATM; break;
    case AUDIO_TYPE_DRA: line = "\tAudio Stream Type DRA\n"; codec = DB_ACODEC_DRA; break;
    default: break;
    }
    if (text)
        *text = line;
    return codec;
}

bool HisiDemux::SetServiceVideoCodecType(VideoType_e type)
{
    if (!LoadCurrent(__PRETTY_FUNCTION__))
        return false;
    const char* line = nullptr;
    m_Current.u32VideoCodec = VideoTypeToCodec(type, &line);
    m_Log.debug("%s", line);
    return Apply();
}

bool HisiDemux::SetServiceAudioCodecType(AudioType_e type)
{
    if (!LoadCurrent(__PRETTY_FUNCTION__))
        return false;
    const char* line = nullptr;
    m_Current.u32AudioCodec = AudioTypeToCodec(type, &line);
    m_Log.debug("%s", line);
    return Apply();
}

int HisiDemux::SetDecoderSyncMode(uint8_t, _AV_SYNC_MODE_E) { return 0; }

// Goes straight to the library, outside the settings record, so it neither marks a change nor
// restarts the player. The first argument is ignored because there is one player; the library's
// code is returned unchanged, as in the three setters that follow.
int HisiDemux::SetDecoderUdpBufferSize(uint8_t, int size)
{
    int rc = av_set_udp_buffer_size(m_Player, size);
    if (rc != 0)
        m_Log.error("call av_set_udp_buffer_size failed: return #%x ", rc);
    return rc;
}

int HisiDemux::SetDecoderDemuxBufferSize(uint8_t, int size)
{
    int rc = av_set_demux_buffer_size(m_Player, size);
    if (rc != 0)
        m_Log.error("call av_set_demux_buffer_size failed: return #%x ", rc);
    return rc;
}

int HisiDemux::SetDecoderAudioBufferSize(uint8_t, int size)
{
    int rc = av_set_audio_buffer_size(m_Player, size);
    if (rc != 0)
        m_Log.error("call av_set_audio_buffer_size failed: return #%x ", rc);
    return rc;
}

int HisiDemux::SetDecoderVideoBufferSize(uint8_t, int size)
{
    int rc = av_set_video_buffer_size(m_Player, size);
    if (rc != 0)
        m_Log.error("call SetDecoderVideoBufferSize failed: return #%x ", rc);
    return rc;
}

bool HisiDemux::ClearBuffer()
{
    av_stop(m_Player);
    av_reset(m_Player);
    // The settings are the same as before, so without this flag the apply would find nothing to do
    // and the player would stay stopped. The results of the stop and reset are not checked; the
    // answer is that of the restart.
    m_Changed = true;
    return Apply();
}

uint16_t HisiDemux::UpdateProgSettings()
{
    // Compares raw bytes of the whole record, so one differing field is enough to restart both
    // audio and video.
    if (std::memcmp(&m_Current, &m_Applied, sizeof m_Current) != 0) {
        m_Log.debug("%s progSettings is changed", __PRETTY_FUNCTION__);
        // Copied before the player accepts it, so m_Applied means the last set tried. After a
        // failure the two records are equal, and m_Changed alone brings about the retry.
        m_Applied = m_Current;
        m_Changed = true;
    }
    if (!m_Changed) {
        m_Log.debug("%s progSettings is not changed", __PRETTY_FUNCTION__);
        return 0;
    }

    // A failed step leaves the changed flag set, so that the next apply tries again.
    int rc = av_stop(m_Player);
    if (rc != 0) {
        m_Log.error("%s stop av failed", __PRETTY_FUNCTION__);
        return FailureResult(rc);
    }
    m_Log.info("HisiVideoDecoder::GetCodec: pcrPid: %u, vidPid: %u, audPid: %u, video type: %d, audio type: %d, ",
               m_Applied.u16PcrPid, m_Applied.u16VideoPid, m_Applied.u16AudioPid,
               static_cast<int>(m_Applied.u32VideoCodec), static_cast<int>(m_Applied.u32AudioCodec));
    rc = av_set_config(m_Player, &m_Applied);
    if (rc != 0) {
        m_Log.error("%s av set config error", __PRETTY_FUNCTION__);
        return FailureResult(rc);
    }
    rc = av_start_audio(m_Player);
    // Video is started even if audio failed. The codes are joined by OR, so when both fail the
    // result may match neither: 1 and 2 give 3.
    rc |= av_start_video(m_Player);
    if (rc != 0) {
        m_Log.error("%s av start error", __PRETTY_FUNCTION__);
        return FailureResult(rc);
    }
    // Reached only after stop, configure and both starts succeeded, which is what makes the next
    // unchanged apply a no-op.
    m_Changed = false;
    return 0;
}

// These three answer true without keeping or calling a handler, so the stop before a new record is
// the one UpdateProgSettings makes itself.
bool HisiDemux::Subscribe(const XP::CFunctor<void(DecoderEvents_e)>&) { return true; }
bool HisiDemux::RaiseEvent(DecoderEvents_e) { return true; }
bool HisiDemux::Unsubscribe(const XP::CFunctor<void(DecoderEvents_e)>&) { return true; }

_AV_SYNC_MODE_E HisiDemux::DecoderSyncModeToAvSyncMode(DecoderSyncMode_e mode)
{
    switch (mode) {
    case DECODER_SYNC_FREE_RUN: return AV_SYNC_MODE_FREE_RUN;
    case DECODER_SYNC_PCR: return AV_SYNC_MODE_PCR;
    case DECODER_SYNC_AUDIO: return AV_SYNC_MODE_AUDIO;
    case DECODER_SYNC_VIDEO: return AV_SYNC_MODE_VIDEO;
    case DECODER_SYNC_AUTO: return AV_SYNC_MODE_AUTO;
    case DECODER_SYNC_SYSTEM_CLOCK: return AV_SYNC_MODE_SYSTEM_CLOCK;
    case DECODER_SYNC_LOW_LATENCY: return AV_SYNC_MODE_LOW_LATENCY;
    default: return AV_SYNC_MODE_AUTO;
    }
}

// Copies the settings as last loaded or edited here, without asking the library. A null pointer is
// accepted and also gives 0.
int HisiDemux::GetProgSettings(_AV_SETTING_S* settings)
{
    if (settings)
        *settings = m_Current;
    return 0;
}

bool HisiDemux::Start() { return true; }
bool HisiDemux::Stop() { return true; }
