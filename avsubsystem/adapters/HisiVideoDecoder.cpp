// Decoded-video description and the library's frame event.
#include "HisiVideoDecoder.h"

#include <cstring>

namespace {

// Describes the video being played by joining three sources: the library's status record, the
// stream probe, and values the library delivers with each new frame. Most queries read the status
// first, because its video PID tells the probe which stream to look at, and then translate the raw
// number through a Map function. AvEventCallback works on static members only, and GetFormat picks
// up the aspect ratio it left there. The player and window handles have to be bonded before the
// status reads and the callback can use them, and SetCodec before profile, level, chroma or bit
// depth can be known.
const char* const kCategory = "hisiav.hisivideodecoder";

}  // namespace

// Static because the frame callback reads and writes them without an object, and atomic so that it
// may do so while another thread runs the queries. Each value is atomic by itself; a group of them
// is not updated as one.
std::atomic<uint32_t> HisiVideoDecoder::s_Player(0);
std::atomic<uint32_t> HisiVideoDecoder::s_Window(0);
std::atomic<int32_t> HisiVideoDecoder::s_AspectRatio(VIDEO_ASPECT_UNKNOWN);
std::atomic<int32_t> HisiVideoDecoder::s_LastHeight(0);
std::atomic<int32_t> HisiVideoDecoder::s_NewHeight(0);
std::atomic<int32_t> HisiVideoDecoder::s_ChromaFormat(VIDEO_CHROMA_UNKNOWN);

HisiVideoDecoder::HisiVideoDecoder(FfAvProbe& probe, HisiDemux& demux)
    : m_Log(log4cpp::Category::getInstance(kCategory)), m_Probe(probe), m_Demux(demux), m_Codec(VIDEO_TYPE_NONE)
{
    // Static values outlive an object, so each construction clears what an earlier one left. It
    // also means a second object would wipe the handles of the first.
    s_Player = 0;
    s_Window = 0;
    s_AspectRatio = VIDEO_ASPECT_UNKNOWN;
    s_LastHeight = 0;
    s_NewHeight = 0;
    s_ChromaFormat = VIDEO_CHROMA_UNKNOWN;
}

HisiVideoDecoder::~HisiVideoDecoder() {}

void HisiVideoDecoder::BondAvHandle(uint32_t player) { s_Player = player; }
void HisiVideoDecoder::BondWindowHandle(uint32_t window) { s_Window = window; }
bool HisiVideoDecoder::Initialize() { return true; }
bool HisiVideoDecoder::Start() { return true; }
bool HisiVideoDecoder::Stop() { return true; }

// The record is zeroed first, so fields the library does not fill read as 0. On false the callers
// here drop the record and return their own failure value.
bool HisiVideoDecoder::ReadStatus(_AV_STATUS_INFO_S& status) const
{
    std::memset(&status, 0, sizeof status);
    return av_get_status_info(s_Player, &status) == 0;
}

// False means the codec was already set, not that something failed. The new codec is only
// remembered, to choose the tables for profile and level and to enable the chroma and bit depth
// queries; the player is not told.
bool HisiVideoDecoder::SetCodec(VideoType_e codec)
{
    if (codec == m_Codec)
        return false;
    m_Log.debug("%s: codec - %d", __PRETTY_FUNCTION__, codec);
    m_Log.debug("Send STOP_REQUIRED");
    m_Codec = codec;
    return true;
}

// Asks the library for its configured codec rather than returning m_Codec, so the two can differ.
// VIDEO_TYPE_NONE stands both for a failed read and for a codec without a case below.
VideoType_e HisiVideoDecoder::GetCodec()
{
    _AV_SETTING_S settings;
    std::memset(&settings, 0, sizeof settings);
    if (av_get_config(s_Player, &settings) != 0) {
        m_Log.warn("av_get_config error\n");
        return VIDEO_TYPE_NONE;
    }
    switch (settings.u32VideoCodec) {
    case DB_VCODEC_H264: return VIDEO_TYPE_H264;
    case DB_VCODEC_HEVC: return VIDEO_TYPE_HEVC;
    case DB_VCODEC_MPEG2: return VIDEO_TYPE_MPEG2;
    default: return VIDEO_TYPE_NONE;
    }
}

// Whole rates are recognised by the numerator alone, while the 1000-based ones also need the
// denominator 1001. So 60000/1001 is 59.94, and 29.97 when interlaced; 25 stays 25 either way;
// 30000/1000 is unknown.
VideoFrameRate_e HisiVideoDecoder::MapFrameRate(uint32_t numerator, uint32_t denominator, bool interlaced)
{
    VideoFrameRate_e rate = VIDEO_FRAME_RATE_UNKNOWN;
    switch (numerator) {
    case 50: rate = VIDEO_FRAME_RATE_50; break;
    case 25: rate = VIDEO_FRAME_RATE_25; break;
    case 30: rate = VIDEO_FRAME_RATE_30; break;
    case 24: rate = VIDEO_FRAME_RATE_24; break;
    case 60: rate = VIDEO_FRAME_RATE_60; break;
    case 24000: rate = denominator == 1001 ? VIDEO_FRAME_RATE_23_98 : VIDEO_FRAME_RATE_UNKNOWN; break;
    case 30000: rate = denominator == 1001 ? VIDEO_FRAME_RATE_29_97 : VIDEO_FRAME_RATE_UNKNOWN; break;
    case 60000: rate = denominator == 1001 ? VIDEO_FRAME_RATE_59_94 : VIDEO_FRAME_RATE_UNKNOWN; break;
    default: break;
    }
    if (interlaced) {
        // An interlaced picture's rate given in fields becomes its frame rate.
        switch (rate) {
        case VIDEO_FRAME_RATE_59_94: return VIDEO_FRAME_RATE_29_97;
        case VIDEO_FRAME_RATE_60: return VIDEO_FRAME_RATE_30;
        case VIDEO_FRAME_RATE_50: return VIDEO_FRAME_RATE_25;
        default: break;
        }
    }
    return rate;
}

// The same number means different things by codec: 4 is Main for MPEG2 but the range extensions
// for HEVC. The codec therefore has to be the one the value was read for.
VideoProfile_e HisiVideoDecoder::MapProfile(VideoType_e codec, uint32_t value)
{
    switch (codec) {
    case VIDEO_TYPE_MPEG2:
        switch (value) {
        case 1: return VIDEO_PROFILE_MPEG2_HIGH;
        case 2: return VIDEO_PROFILE_MPEG2_SPATIAL;
        case 3: return VIDEO_PROFILE_MPEG2_SNR;
        case 4: return VIDEO_PROFILE_MPEG2_MAIN;
        case 5: return VIDEO_PROFILE_MPEG2_SIMPLE;
        case 8: return VIDEO_PROFILE_MPEG2_422;
        default: return VIDEO_PROFILE_UNKNOWN;
        }
    case VIDEO_TYPE_H264:
        switch (value) {
        case 66: return VIDEO_PROFILE_BASELINE;
        case 77: return VIDEO_PROFILE_MAIN;
        case 88: return VIDEO_PROFILE_EXTENDED;
        case 100: return VIDEO_PROFILE_HIGH;
        case 110: return VIDEO_PROFILE_HIGH10;
        case 122: return VIDEO_PROFILE_HIGH422;
        case 144: return VIDEO_PROFILE_HIGH444;
        default: return VIDEO_PROFILE_UNKNOWN;
        }
    case VIDEO_TYPE_HEVC:
        switch (value) {
        case 1: return VIDEO_PROFILE_MAIN;
        case 2: return VIDEO_PROFILE_MAIN10;
        case 3: return VIDEO_PROFILE_MAIN_STILL;
        case 4: return VIDEO_PROFILE_RANGE_EXTENSIONS;
        case 5: return VIDEO_PROFILE_HIGH_THROUGHPUT;
        default: return VIDEO_PROFILE_UNKNOWN;
        }
    default: return VIDEO_PROFILE_UNKNOWN;
    }
}

// H.264 values are ten times the level, so 31 is 3.1; HEVC values are thirty times it, so 93 is
// 3.1 as well. Value 30 is thus level 3 in H.264 but level 1 in HEVC. For MPEG2 a smaller number
// is a higher level.
VideoLevel_e HisiVideoDecoder::MapLevel(VideoType_e codec, uint32_t value)
{
    switch (codec) {
    case VIDEO_TYPE_MPEG2:
        switch (value) {
        case 2:
        case 4: return VIDEO_LEVEL_HIGH;
        case 5:
        case 8: return VIDEO_LEVEL_MAIN;
        case 6: return VIDEO_LEVEL_HIGH1440;
        case 10: return VIDEO_LEVEL_LOW;
        default: return VIDEO_LEVEL_UNKNOWN;
        }
    case VIDEO_TYPE_H264:
        switch (value) {
        case 10: return VIDEO_LEVEL_1;
        case 11: return VIDEO_LEVEL_1_1;
        case 12: return VIDEO_LEVEL_1_2;
        case 13: return VIDEO_LEVEL_1_3;
        case 20: return VIDEO_LEVEL_2;
        case 21: return VIDEO_LEVEL_2_1;
        case 22: return VIDEO_LEVEL_2_2;
        case 30: return VIDEO_LEVEL_3;
        case 31: return VIDEO_LEVEL_3_1;
        case 32: return VIDEO_LEVEL_3_2;
        case 40: return VIDEO_LEVEL_4;
        case 41: return VIDEO_LEVEL_4_1;
        case 42: return VIDEO_LEVEL_4_2;
        case 50: return VIDEO_LEVEL_5;
        case 51: return VIDEO_LEVEL_5_1;
        default: return VIDEO_LEVEL_UNKNOWN;
        }
    case VIDEO_TYPE_HEVC:
        switch (value) {
        case 30: return VIDEO_LEVEL_1;
        case 60: return VIDEO_LEVEL_2;
        case 63: return VIDEO_LEVEL_2_1;
        case 90: return VIDEO_LEVEL_3;
        case 93: return VIDEO_LEVEL_3_1;
        case 120: return VIDEO_LEVEL_4;
        case 123: return VIDEO_LEVEL_4_1;
        case 150: return VIDEO_LEVEL_5;
        case 153: return VIDEO_LEVEL_5_1;
        case 156: return VIDEO_LEVEL_5_2;
        case 180: return VIDEO_LEVEL_6;
        case 183: return VIDEO_LEVEL_6_1;
        case 186: return VIDEO_LEVEL_6_2;
        default: return VIDEO_LEVEL_UNKNOWN;
        }
    default: return VIDEO_LEVEL_UNKNOWN;
    }
}

// Serves both the probe's answer and the pixel format of a frame event, so both have to use the
// DB_CHROMA values.
VideoChromaFormat_e HisiVideoDecoder::MapChromaFormat(uint32_t value)
{
    switch (value) {
    case DB_CHROMA_420: return VIDEO_CHROMA_420;
    case DB_CHROMA_444: return VIDEO_CHROMA_444;
    case DB_CHROMA_422: return VIDEO_CHROMA_422;
    default: return VIDEO_CHROMA_UNKNOWN;
    }
}

ChromaBitDepth_e HisiVideoDecoder::MapBitDepth(uint32_t value)
{
    switch (value) {
    case DB_BIT_DEPTH_8: return CHROMA_BIT_DEPTH_8;
    case DB_BIT_DEPTH_10: return CHROMA_BIT_DEPTH_10;
    default: return CHROMA_BIT_DEPTH_UNKNOWN;
    }
}

// Size and scan type come from the library, the rate from the probe and the aspect ratio from the
// latest frame event. On false the output arguments are left untouched, so the caller must not
// read them.
bool HisiVideoDecoder::GetFormat(unsigned& width, unsigned& height, VideoScanType_e& scan, VideoFrameRate_e& rate,
                                 VideoAspectRatio_e& aspect) const
{
    _AV_STATUS_INFO_S status;
    if (!ReadStatus(status)) {
        m_Log.error("av_get_status_info error");
        return false;
    }
    m_Log.debug("GetFormat w: %u, h: %u, fpsInt: %u, fpsDec: %u, sampleRate: %u, bitW: %u, format: %u, chn: %u\n",
                status.u32Width, status.u32Height, status.u16FrameRateInt, status.u16FrameRateDec, status.u32SampleRate,
                status.u32BitWidth, status.u32AudioFormat, status.u32Channels);
    width = status.u32Width;
    height = status.u32Height;
    // Only the value 1 counts as interlaced; any other scan value, including a zeroed field, is
    // reported as progressive.
    const bool interlaced = status.u32Scan == 1;
    scan = interlaced ? VIDEO_SCAN_INTERLACED : VIDEO_SCAN_PROGRESSIVE;
    // The rate used is the probe's fraction, not the integer and decimal parts logged above, since
    // MapFrameRate needs the exact numerator and denominator.
    FfAvProbe::FrameRate_t fr = m_Probe.GetVideoFrameRate(status.u16VideoPid);
    rate = MapFrameRate(fr.numerator, fr.denominator, interlaced);
    // Stays unknown until the first frame event has arrived, even though the size may already be
    // valid.
    aspect = static_cast<VideoAspectRatio_e>(s_AspectRatio.load());
    return true;
}

VideoChromaFormat_e HisiVideoDecoder::GetChromaFormat() const
{
    // Until SetCodec has named a codec, neither the library nor the probe is asked.
    if (m_Codec == VIDEO_TYPE_NONE)
        return VIDEO_CHROMA_UNKNOWN;
    _AV_STATUS_INFO_S status;
    if (!ReadStatus(status)) {
        m_Log.error("%s get status info error", __PRETTY_FUNCTION__);
        return VIDEO_CHROMA_UNKNOWN;
    }
    VideoChromaFormat_e chroma = MapChromaFormat(m_Probe.GetVideoChromaFormat(status.u16VideoPid));
    // The frame callback stores its own finding in the same variable, so it holds whichever of the
    // two came last.
    s_ChromaFormat = chroma;
    m_Log.debug("%s chromaFormat is %u", __PRETTY_FUNCTION__, static_cast<unsigned>(chroma));
    return chroma;
}

// Works like the chroma query, but keeps no copy: each call asks the library and the probe again.
ChromaBitDepth_e HisiVideoDecoder::GetBitDepth() const
{
    if (m_Codec == VIDEO_TYPE_NONE)
        return CHROMA_BIT_DEPTH_UNKNOWN;
    _AV_STATUS_INFO_S status;
    if (!ReadStatus(status)) {
        m_Log.warn("%s get status info error", __PRETTY_FUNCTION__);
        return CHROMA_BIT_DEPTH_UNKNOWN;
    }
    ChromaBitDepth_e depth = MapBitDepth(m_Probe.GetVideoBitDepth(status.u16VideoPid));
    m_Log.debug("%s bitDepth is %u", __PRETTY_FUNCTION__, static_cast<unsigned>(depth));
    return depth;
}

VideoProfile_e HisiVideoDecoder::GetProfile() const
{
    _AV_STATUS_INFO_S status;
    if (!ReadStatus(status)) {
        m_Log.error("%s get status info error", __PRETTY_FUNCTION__);
        return VIDEO_PROFILE_UNKNOWN;
    }
    m_Log.debug("%s profile is %u", __PRETTY_FUNCTION__, status.u32Mpeg2Profile);
    // For MPEG2 the library's own number is used and the probe is not asked; for other codecs the
    // probe looks it up by video PID. The debug line above shows the MPEG2 field whatever the
    // codec is.
    uint32_t value =
        m_Codec == VIDEO_TYPE_MPEG2 ? status.u32Mpeg2Profile : m_Probe.GetVideoProfile(status.u16VideoPid);
    return MapProfile(m_Codec, value);
}

VideoLevel_e HisiVideoDecoder::GetLevel() const
{
    _AV_STATUS_INFO_S status;
    if (!ReadStatus(status)) {
        m_Log.error("%s get status info error", __PRETTY_FUNCTION__);
        return VIDEO_LEVEL_UNKNOWN;
    }
    m_Log.debug("%s level is %u", __PRETTY_FUNCTION__, status.u32Mpeg2Level);
    // Source chosen as for the profile. With no codec set the probe is still asked, but MapLevel
    // then answers unknown for any value.
    uint32_t value = m_Codec == VIDEO_TYPE_MPEG2 ? status.u32Mpeg2Level : m_Probe.GetVideoLevel(status.u16VideoPid);
    return MapLevel(m_Codec, value);
}

std::string HisiVideoDecoder::GetServiceName(uint16_t serviceNumber) const
{
    std::string name = m_Probe.GetServiceName(serviceNumber);
    m_Log.debug("%s serviceName is %s", __PRETTY_FUNCTION__, name.c_str());
    return name;
}

uint32_t HisiVideoDecoder::GetBitrate() const { return 0; }

// A failed status read also gives 0, so a caller watching for progress cannot tell it from a
// player that has shown no frame; only the log does.
uint32_t HisiVideoDecoder::GetFrameCount() const
{
    _AV_STATUS_INFO_S status;
    if (!ReadStatus(status)) {
        m_Log.warn("%s get status info error", __PRETTY_FUNCTION__);
        return 0;
    }
    return status.u32VideoFrameCount;
}

uint32_t HisiVideoDecoder::GetDecodeFailureReason() const
{
    uint32_t reason = 0;
    m_Log.debug("%s reason is %u", __PRETTY_FUNCTION__, reason);
    return reason;
}

uint32_t HisiVideoDecoder::GetVideoSyncStatus() const
{
    uint32_t status = 0;
    m_Log.debug("%s sync status is %u", __PRETTY_FUNCTION__, status);
    return status;
}

// Only writes the buffer figures to the debug log; the result says whether they could be read, 0
// or -1, and nothing about how full the buffers are.
int HisiVideoDecoder::PrintDecdoerBufferStatus() const
{
    _AV_STATUS_INFO_S status;
    if (!ReadStatus(status)) {
        m_Log.warn("%s get status info error", __PRETTY_FUNCTION__);
        return -1;
    }
    m_Log.debug("%s sTsThresholdSize(internal UDP buffer)=%d, sTsUsageSize=%d", __PRETTY_FUNCTION__,
                static_cast<int>(status.u32TsThresholdSize), static_cast<int>(status.u32TsUsageSize));
    m_Log.debug("%s u32DmxBufSize=%d, u32DmxUsedSize=%d", __PRETTY_FUNCTION__, static_cast<int>(status.u32DmxBufSize),
                static_cast<int>(status.u32DmxUsedSize));
    m_Log.debug("%s u32DecAudBufSize=%d, u32DecVidBufSize=%d", __PRETTY_FUNCTION__,
                static_cast<int>(status.u32DecAudBufSize), static_cast<int>(status.u32DecVidBufSize));
    return 0;
}

bool HisiVideoDecoder::IsUdpBuffOverflow() const
{
    _AV_STATUS_INFO_S status;
    if (!ReadStatus(status)) {
        m_Log.error("av_get_status_info error");
        return false;
    }
    // Reports true above half of the threshold, well before it is reached: with a threshold of
    // 1000, 500 is false and 501 is true. The 64-bit factor keeps the doubling from wrapping for
    // usage of 2^31 or more. A failed read answers false.
    if (2ull * status.u32TsUsageSize > status.u32TsThresholdSize) {
        m_Log.info("sTsUsageSize:%d - sTsThresholdSize:%d", static_cast<int>(status.u32TsUsageSize),
                   static_cast<int>(status.u32TsThresholdSize));
        return true;
    }
    return false;
}

int HisiVideoDecoder::AvEventCallback(uint32_t, _AV_EVENT_E event, const void* info)
{
    // Every other event, and a frame event without data, is ignored and still answered with 0.
    if (event != AV_EVENT_NEW_VIDEO_FRAME || info == nullptr)
        return 0;
    _AV_FRAME_INFO_S frame;
    // The data arrives as an untyped pointer, so it is copied into a local record, which makes no
    // demand on its alignment. It must point to at least a whole _AV_FRAME_INFO_S.
    std::memcpy(&frame, info, sizeof frame);

    // The pair must match exactly, without reduction: 16 and 9 is recognised, 32 and 18 is
    // unknown.
    if (frame.u32AspectWidth == 16 && frame.u32AspectHeight == 9)
        s_AspectRatio = VIDEO_ASPECT_16_9;
    else if (frame.u32AspectWidth == 4 && frame.u32AspectHeight == 3)
        s_AspectRatio = VIDEO_ASPECT_4_3;
    else
        s_AspectRatio = VIDEO_ASPECT_UNKNOWN;

    s_NewHeight = static_cast<int32_t>(frame.u32SourceHeight);
    // Opens the window only when the source height changes. The last height starts at 0, so a
    // first frame of 1080 opens it, further 1080 frames do nothing, and a switch to 720 opens it
    // again. A change of width alone has no effect here.
    if (s_NewHeight.load() != s_LastHeight.load()) {
        vout_window_open(s_Window);
        s_LastHeight = s_NewHeight.load();
    }
    s_ChromaFormat = MapChromaFormat(frame.u32PixelFormat);
    return 0;
}
