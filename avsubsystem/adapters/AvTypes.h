// The enumerations plover's adapters carry: elementary-stream kinds, codecs, the decoded
// raster and audio descriptions reported to the controller, and the output and caption
// settings the output manager passes down. Values are those of the link; where a name is
// ours the comment says what the value stands for. Every enumeration has a fixed underlying
// type: a number from the link or the library is a valid value even when no name has it.
#pragma once

#include <cstdint>

#include "vidformat/BasebandTypes.h"

// The kind a PID is set for (IDemux::SetPid).
enum EsType_e : int {
    ES_TYPE_AUDIO = 0,     // indexed, four entries
    ES_TYPE_PCR = 1,
    ES_TYPE_DATA = 2,      // accepted and ignored
    ES_TYPE_VIDEO = 3,
    ES_TYPE_TELETEXT = 4,  // one extra PID, kept in the adapter only
    ES_TYPE_SUBTITLE = 5,  // four extra PIDs, kept in the adapter only
};

enum DecoderEvents_e : int {
    STOP_REQUIRED = 0,         // an audio, video or PCR PID changed
    TELETEXT_PID_CHANGED = 3,  // the ES_TYPE_TELETEXT PID changed
};

enum VideoType_e : int {
    VIDEO_TYPE_NONE = 0,
    VIDEO_TYPE_MPEG2 = 1,
    VIDEO_TYPE_H264 = 2,
    VIDEO_TYPE_HEVC = 3,
    VIDEO_TYPE_AVS = 4,
    VIDEO_TYPE_AVS2 = 5,
};

enum AudioType_e : int {
    AUDIO_TYPE_NONE = 0,
    AUDIO_TYPE_MPEG1 = 1,
    AUDIO_TYPE_MPEG2 = 2,
    AUDIO_TYPE_AC3 = 3,
    AUDIO_TYPE_EAC3 = 5,
    AUDIO_TYPE_AAC = 6,       // ADTS
    AUDIO_TYPE_AAC_LATM = 7,  // the second kind of AAC: LATM
    AUDIO_TYPE_DRA = 8,
};

// The decoder's synchronisation mode as the link sets it (the library's mode + 1).
enum DecoderSyncMode_e : int {
    DECODER_SYNC_FREE_RUN = 1,
    DECODER_SYNC_PCR = 2,
    DECODER_SYNC_AUDIO = 3,
    DECODER_SYNC_VIDEO = 4,
    DECODER_SYNC_AUTO = 5,
    DECODER_SYNC_SYSTEM_CLOCK = 6,
    DECODER_SYNC_LOW_LATENCY = 7,
};

enum VideoScanType_e : int {
    VIDEO_SCAN_UNKNOWN = 0,
    VIDEO_SCAN_INTERLACED = 1,
    VIDEO_SCAN_PROGRESSIVE = 2,
    VIDEO_SCAN_SEGMENTED = 3,  // the format id's third scan kind (progressive segmented frame)
};

// VideoFrameRate_e: vidformat/BasebandTypes.h, shared with the controller.

enum VideoAspectRatio_e : int {
    VIDEO_ASPECT_UNKNOWN = 0,
    VIDEO_ASPECT_16_9 = 1,
    VIDEO_ASPECT_4_3 = 2,
};

enum VideoProfile_e : int {
    VIDEO_PROFILE_UNKNOWN = 0,
    VIDEO_PROFILE_MPEG2_SIMPLE = 1,
    VIDEO_PROFILE_MPEG2_MAIN = 2,
    VIDEO_PROFILE_MPEG2_422 = 3,
    VIDEO_PROFILE_MPEG2_SNR = 4,
    VIDEO_PROFILE_MPEG2_SPATIAL = 5,
    VIDEO_PROFILE_MPEG2_HIGH = 6,
    VIDEO_PROFILE_BASELINE = 7,
    VIDEO_PROFILE_MAIN = 8,  // H.264 Main and HEVC Main
    VIDEO_PROFILE_EXTENDED = 9,
    VIDEO_PROFILE_HIGH = 10,
    VIDEO_PROFILE_HIGH10 = 11,
    VIDEO_PROFILE_HIGH422 = 12,
    VIDEO_PROFILE_HIGH444 = 13,
    VIDEO_PROFILE_MAIN10 = 14,
    VIDEO_PROFILE_MAIN_STILL = 15,
    VIDEO_PROFILE_RANGE_EXTENSIONS = 16,
    VIDEO_PROFILE_HIGH_THROUGHPUT = 17,
};

enum VideoLevel_e : int {
    VIDEO_LEVEL_UNKNOWN = 0,
    VIDEO_LEVEL_LOW = 1,
    VIDEO_LEVEL_MAIN = 2,
    VIDEO_LEVEL_HIGH1440 = 3,
    VIDEO_LEVEL_HIGH = 4,
    VIDEO_LEVEL_1 = 5,
    VIDEO_LEVEL_1B = 6,
    VIDEO_LEVEL_1_1 = 7,
    VIDEO_LEVEL_1_2 = 8,
    VIDEO_LEVEL_1_3 = 9,
    VIDEO_LEVEL_2 = 10,
    VIDEO_LEVEL_2_1 = 11,
    VIDEO_LEVEL_2_2 = 12,
    VIDEO_LEVEL_3 = 13,
    VIDEO_LEVEL_3_1 = 14,
    VIDEO_LEVEL_3_2 = 15,
    VIDEO_LEVEL_4 = 16,
    VIDEO_LEVEL_4_1 = 17,
    VIDEO_LEVEL_4_2 = 18,
    VIDEO_LEVEL_5 = 19,
    VIDEO_LEVEL_5_1 = 20,
    VIDEO_LEVEL_5_2 = 21,
    VIDEO_LEVEL_6 = 22,
    VIDEO_LEVEL_6_1 = 23,
    VIDEO_LEVEL_6_2 = 24,
};

enum VideoChromaFormat_e : int {
    VIDEO_CHROMA_UNKNOWN = 0,
    VIDEO_CHROMA_420 = 1,
    VIDEO_CHROMA_422 = 2,
    VIDEO_CHROMA_444 = 3,
};

enum ChromaBitDepth_e : int {
    CHROMA_BIT_DEPTH_UNKNOWN = 0,
    CHROMA_BIT_DEPTH_8 = 1,
    CHROMA_BIT_DEPTH_9 = 2,
    CHROMA_BIT_DEPTH_10 = 3,
};

// The decoded audio's coding as reported to the controller.
enum AudioTypeStatus_e : int {
    AUDIO_STATUS_NONE = 0,
    AUDIO_STATUS_MPEG1 = 2,
    AUDIO_STATUS_MPEG2 = 3,
    AUDIO_STATUS_AC3 = 4,
    AUDIO_STATUS_EAC3 = 7,
    AUDIO_STATUS_AAC = 8,
    AUDIO_STATUS_AAC_LATM = 9,
};

// Channel coding as front/rear channels (+ LFE); the link's other codings are not produced here.
enum AudioChannelCoding_e : int {
    AUDIO_CODING_UNKNOWN = 0,
    AUDIO_CODING_1_0 = 2,
    AUDIO_CODING_2_0 = 3,
    AUDIO_CODING_3_2 = 8,
    AUDIO_CODING_3_2_LFE = 10,
    AUDIO_CODING_3_4_LFE = 11,
};

enum SyncStatus_e : int {
    SYNC_STATUS_UNKNOWN = 0,
    SYNC_STATUS_LOCKED = 1,
    SYNC_STATUS_UNLOCKED = 2,
};

enum Status_e : int {
    STATUS_UNKNOWN = 0,
    STATUS_YES = 1,
    STATUS_NO = 2,
};

// Output settings the output manager hands to IVideoOutput; the adapter of this SoC keeps
// none of them, so only the values the link uses are named.
enum RasterColor_e : int {
    RASTER_COLOR_BLACK = 1,
    RASTER_COLOR_BLUE = 2,
};

enum RasterMode_e : int {
    RASTER_MODE_FREEZE = 1,  // hold the last picture
    RASTER_MODE_COLOR = 2,   // show the raster colour
};

enum ColourSpace : int {
    COLOUR_SPACE_BT2020 = 0,
    COLOUR_SPACE_BT709 = 1,
};

enum SdDisplayMode_e : int {
    SD_DISPLAY_LETTERBOX = 1,
    SD_DISPLAY_CENTRE_CUT = 2,
    SD_DISPLAY_SQUEEZE = 3,
};

enum HdDisplayMode_e : int {
    HD_DISPLAY_PILLARBOX = 1,
    HD_DISPLAY_ZOOM = 2,
    HD_DISPLAY_STRETCH = 3,
};

enum OverlayCcType_e : int {
    OVERLAY_CC_NTSC = 1,  // line 21
    OVERLAY_CC_DTV = 2,
};

// CC1 to CC4.
enum OverlayNtscCcType_e : int {
    OVERLAY_NTSC_CC1 = 1,
    OVERLAY_NTSC_CC2 = 2,
    OVERLAY_NTSC_CC3 = 3,
    OVERLAY_NTSC_CC4 = 4,
};

// DTVCC services 1 to 6.
enum OverlayDtvCcType_e : int {
    OVERLAY_DTV_SERVICE1 = 1,
    OVERLAY_DTV_SERVICE2 = 2,
    OVERLAY_DTV_SERVICE3 = 3,
    OVERLAY_DTV_SERVICE4 = 4,
    OVERLAY_DTV_SERVICE5 = 5,
    OVERLAY_DTV_SERVICE6 = 6,
};
