// Decoded-audio description. A failed status read gives 0 without a log line.
#include "HisiAudioDecoder.h"

#include <cstring>

namespace {

// Describes the decoded audio by reading the library's status afresh for each question and
// translating its codes into the link's. Channel count and bit rate are not taken from the status:
// its audio PID is used to look them up in the probe's cache, so they are known only once the
// probe has seen that stream. The player handle must be bonded before the answers mean anything.
const char* const kCategory = "hisiav.hisiaudiodecoder";

}  // namespace

HisiAudioDecoder::HisiAudioDecoder(FfAvProbe& probe)
    : m_Log(log4cpp::Category::getInstance(kCategory)), m_Probe(probe), m_Player(0), m_Codec(AUDIO_TYPE_NONE)
{
}

HisiAudioDecoder::~HisiAudioDecoder() {}

void HisiAudioDecoder::BondAvHandle(uint32_t player) { m_Player = player; }

// False means that the library call failed, and the getters then return their zero value. Each
// getter takes its own snapshot, so two calls in a row may describe different moments.
bool HisiAudioDecoder::ReadStatus(_AV_STATUS_INFO_S& status) const
{
    std::memset(&status, 0, sizeof status);
    return av_get_status_info(m_Player, &status) == 0;
}

// Only remembers the codec and tells whether it differs from the last one; the library is not
// called. Setting AUDIO_TYPE_NONE first thus returns false.
bool HisiAudioDecoder::SetCodec(AudioType_e codec)
{
    m_Log.debug("%s: codec - %d", __PRETTY_FUNCTION__, codec);
    bool changed = codec != m_Codec;
    m_Codec = codec;
    return changed;
}

AudioTypeStatus_e HisiAudioDecoder::MapFormat(uint32_t format)
{
    switch (format) {
    case DB_ACODEC_MPEG1: return AUDIO_STATUS_MPEG1;
    case DB_ACODEC_MPEG2: return AUDIO_STATUS_MPEG2;
    case DB_ACODEC_AAC: return AUDIO_STATUS_AAC;
    case DB_ACODEC_AAC_LATM: return AUDIO_STATUS_AAC_LATM;
    case DB_ACODEC_AC3: return AUDIO_STATUS_AC3;
    case DB_ACODEC_EAC3: return AUDIO_STATUS_EAC3;
    default: return AUDIO_STATUS_NONE;
    }
}

// Six channels become 3/2 with LFE and eight become 3/4 with LFE. Counts without a case, such as 3
// or 7, are unknown, as is the 0 the probe gives for a PID it does not hold.
AudioChannelCoding_e HisiAudioDecoder::MapChannels(uint32_t channels)
{
    switch (channels) {
    case 1: return AUDIO_CODING_1_0;
    case 2: return AUDIO_CODING_2_0;
    case 5: return AUDIO_CODING_3_2;
    case 6: return AUDIO_CODING_3_2_LFE;
    case 8: return AUDIO_CODING_3_4_LFE;
    default: return AUDIO_CODING_UNKNOWN;
    }
}

// Turns a sample width into the link's code: 16 gives 1, 20 gives 2, 24 gives 3. Code 0 covers
// other widths and, through GetBitsPerSample, a failed read.
uint32_t HisiAudioDecoder::MapBitWidth(uint32_t bits)
{
    switch (bits) {
    case 16: return 1;
    case 20: return 2;
    case 24: return 3;
    default: return 0;
    }
}

AudioTypeStatus_e HisiAudioDecoder::GetCodec() const
{
    _AV_STATUS_INFO_S status;
    return ReadStatus(status) ? MapFormat(status.u32AudioFormat) : AUDIO_STATUS_NONE;
}

AudioChannelCoding_e HisiAudioDecoder::GetCodingMode() const
{
    _AV_STATUS_INFO_S status;
    return ReadStatus(status) ? MapChannels(m_Probe.GetAudioChannels(status.u16AudioPid)) : AUDIO_CODING_UNKNOWN;
}

uint32_t HisiAudioDecoder::GetBitRate() const
{
    _AV_STATUS_INFO_S status;
    // The probe's 64-bit rate is narrowed to 32 bits; values up to 4294967295 pass unchanged.
    return ReadStatus(status) ? static_cast<uint32_t>(m_Probe.GetAudioBitRate(status.u16AudioPid)) : 0;
}

uint32_t HisiAudioDecoder::GetBitsPerSample() const
{
    _AV_STATUS_INFO_S status;
    return ReadStatus(status) ? MapBitWidth(status.u32BitWidth) : 0;
}

uint32_t HisiAudioDecoder::GetSamplingRate() const
{
    _AV_STATUS_INFO_S status;
    return ReadStatus(status) ? status.u32SampleRate : 0;
}

uint32_t HisiAudioDecoder::GetFrameCount() const
{
    _AV_STATUS_INFO_S status;
    return ReadStatus(status) ? status.u32AudioFrameCount : 0;
}

uint64_t HisiAudioDecoder::GetPts() const
{
    _AV_STATUS_INFO_S status;
    return ReadStatus(status) ? status.u64AudioPts : 0;
}

int8_t HisiAudioDecoder::GetDialNorm() const { return 0; }
SyncStatus_e HisiAudioDecoder::GetSyncStatus() const { return SYNC_STATUS_UNKNOWN; }
bool HisiAudioDecoder::SetAudioMode(int) { return false; }
// The handler is not kept, and RaiseEvent calls nothing.
bool HisiAudioDecoder::Subscribe(const XP::CFunctor<void(DecoderEvents_e)>&) { return true; }
bool HisiAudioDecoder::Unsubscribe(const XP::CFunctor<void(DecoderEvents_e)>&) { return true; }
bool HisiAudioDecoder::RaiseEvent(DecoderEvents_e) { return true; }
bool HisiAudioDecoder::Start() { return true; }
bool HisiAudioDecoder::Stop() { return true; }
