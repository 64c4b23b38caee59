/*
 * libdecbridge: the A/V SoC's wrapper library as plover calls it (system, player, video
 * output, audio output and captions). C API; every call returns 0 on success and a non-zero
 * DB_ERR_ code otherwise. Handles are 32-bit values the library writes; 0 is never a valid
 * handle. Records are little-endian with the byte offsets pinned at the end of this file.
 *
 * Units and codes chosen here (where the callers leave them open):
 *  - buffer sizes of av_set_*_buffer_size: receive (UDP), demultiplexer and video decoder
 *    buffers in MiB, audio decoder buffer in KiB; each capped (DB_*_BUFFER_MAX_*).
 *  - status record: frame-rate decimal part in thousandths (29.970 -> 29, 970); sample rate
 *    in Hz; PTS in 90 kHz ticks; buffer sizes and fills in bytes.
 *  - chroma format and pixel format codes: DB_CHROMA_*; bit depth codes: DB_BIT_DEPTH_*.
 *  - video codec values: DB_VCODEC_*; audio codec (format) values: DB_ACODEC_*.
 *
 * Threads: every call may come from any thread. The event callback runs on the player's
 * own thread with no lock of the library held, so it may call back into the library
 * (vout_window_open, say); av_destory waits for a callback in progress.
 */
#ifndef DECBRIDGE_DECBRIDGE_H
#define DECBRIDGE_DECBRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes ------------------------------------------------------------------ */
#define DB_SUCCESS 0
#define DB_ERR_NOT_INIT ((int)0x80010001)       /* module not initialised */
#define DB_ERR_INVALID_HANDLE ((int)0x80010002) /* 0 or unknown handle */
#define DB_ERR_INVALID_PARAM ((int)0x80010003)  /* null pointer, unknown code, bad value */
#define DB_ERR_STATE ((int)0x80010004)          /* call out of order (init twice, busy...) */
#define DB_ERR_RESOURCE ((int)0x80010005)       /* socket, thread or memory refused */
#define DB_ERR_NO_DATA ((int)0x80010006)        /* nothing received yet (no PAT, say) */
#define DB_ERR_IO ((int)0x80010007)             /* file missing, unreadable or unwritable */
#define DB_ERR_PACKAGE ((int)0x80010008)        /* upgrade package refused */

/* ---- limits ---------------------------------------------------------------------------- */
/* system_get_property writes at most this many bytes, terminator included. */
#define DB_PROPERTY_VALUE_MAX 92
#define DB_UDP_BUFFER_MAX_MIB 16
#define DB_DEMUX_BUFFER_MAX_MIB 16
#define DB_VIDEO_BUFFER_MAX_MIB 32
#define DB_AUDIO_BUFFER_MAX_KIB 4096
/* An upgrade package larger than this is refused unread. */
#define DB_UPGRADE_PACKAGE_MAX 4096
#define DB_IP_TEXT_LEN 256
#define DB_SERVICE_NAME_LEN 64
#define DB_STREAM_INFO_MAX 8

/* ---- enumerations -------------------------------------------------------------------- */
typedef enum _AV_EVENT_E {
    AV_EVENT_NEW_VIDEO_FRAME = 2, /* info: AV_FRAME_INFO_S; the only event of this build */
    AV_EVENT_BUTT
} AV_EVENT_E;

typedef enum _AV_SYNC_MODE_E {
    AV_SYNC_MODE_FREE_RUN = 0,
    AV_SYNC_MODE_PCR = 1,
    AV_SYNC_MODE_AUDIO = 2,
    AV_SYNC_MODE_VIDEO = 3,
    AV_SYNC_MODE_AUTO = 4,
    AV_SYNC_MODE_SYSTEM_CLOCK = 5,
    AV_SYNC_MODE_LOW_LATENCY = 6,
    AV_SYNC_MODE_BUTT
} AV_SYNC_MODE_E;

/* Display output formats: 1 to 4 the composite standards, then the rasters. */
typedef enum _VOUT_FORMAT_E {
    VOUT_FORMAT_PAL = 1,       /* 576i, 625-line standard 1 */
    VOUT_FORMAT_NTSC = 2,      /* 480i, 525-line standard 1 */
    VOUT_FORMAT_PAL_N = 3,     /* 576i, 625-line standard 2 */
    VOUT_FORMAT_NTSC_J = 4,    /* 480i, 525-line standard 2 */
    VOUT_FORMAT_SECAM = 5,
    VOUT_FORMAT_480P = 6,
    VOUT_FORMAT_576P = 7,
    VOUT_FORMAT_720P = 8,
    VOUT_FORMAT_1080I = 9,
    VOUT_FORMAT_1080P = 10,
    VOUT_FORMAT_3840X2160 = 11,
    VOUT_FORMAT_4096X2160 = 12,
    VOUT_FORMAT_BUTT
} VOUT_FORMAT_E;

/* The display's frame-rate flag word: one of these bits (fields a second when interlaced). */
#define VOUT_RATE_STANDARD 0x001 /* the composite standard's own rate */
#define VOUT_RATE_23_976 0x002
#define VOUT_RATE_24 0x004
#define VOUT_RATE_25 0x008
#define VOUT_RATE_29_97 0x010
#define VOUT_RATE_30 0x020
#define VOUT_RATE_50 0x040
#define VOUT_RATE_59_94 0x080
#define VOUT_RATE_60 0x100

/* Window aspect codes and aspect-conversion modes. */
#define VOUT_ASPECT_AUTO 0
#define VOUT_ASPECT_16_9 1
#define VOUT_ASPECT_4_3 2
#define VOUT_WINDOW_MODE_STRETCH 0
#define VOUT_WINDOW_MODE_LETTERBOX 1
#define VOUT_WINDOW_MODE_PAN_SCAN 2
#define VOUT_WINDOW_MODE_FIT 3 /* letterbox or pillarbox, whichever keeps the aspect */

typedef enum _AOUT_DEVICE_TYPE_E {
    AOUT_DEVICE_ALL = -1, /* every device */
    AOUT_DEVICE_ANALOG = 1,
    AOUT_DEVICE_SPDIF = 2,
    AOUT_DEVICE_HDMI = 4
} AOUT_DEVICE_TYPE_E;

typedef enum _AOUT_DIGITAL_OUTPUT_MODE_E {
    AOUT_DIGITAL_MODE_PCM = 0,         /* decoded, as linear PCM */
    AOUT_DIGITAL_MODE_PASSTHROUGH = 1, /* the coded bit stream as received */
    AOUT_DIGITAL_MODE_AUTO = 2,        /* pass-through when the sink takes the format */
    AOUT_DIGITAL_MODE_BUTT
} AOUT_DIGITAL_OUTPUT_MODE_E;

/* Levels of aout_set_volume: linear 0 to 100; else dB from -70 to 0. */
#define AOUT_VOLUME_LINEAR_MAX 100
#define AOUT_VOLUME_DB_MIN (-70)
#define AOUT_VOLUME_DB_MAX 0

/* Video codec values of AV_SETTING_S and the stream records. */
#define DB_VCODEC_MPEG2 0
#define DB_VCODEC_AVS 2
#define DB_VCODEC_H264 5
#define DB_VCODEC_HEVC 38
#define DB_VCODEC_AVS2 44
/* Audio codec values of AV_SETTING_S; the status record's audio format uses 0 to 5. */
#define DB_ACODEC_MPEG1 0 /* MPEG-1 audio (stream_type 0x03; decodes 0x04 too) */
#define DB_ACODEC_MPEG2 1 /* MPEG-2 audio (stream_type 0x04; decodes 0x03 too) */
#define DB_ACODEC_AAC 2   /* AAC in ADTS (stream_type 0x0F) */
#define DB_ACODEC_AAC_LATM 3 /* AAC in LATM/LOAS (stream_type 0x11) */
#define DB_ACODEC_AC3 4
#define DB_ACODEC_EAC3 5
#define DB_ACODEC_DRA 53
/* Pixel (chroma) format codes of the frame event and chroma formats of the stream record. */
#define DB_CHROMA_422 0
#define DB_CHROMA_420 1
#define DB_CHROMA_400 2 /* monochrome */
#define DB_CHROMA_444 5
#define DB_CHROMA_UNKNOWN 19
/* Bit-depth codes of the stream record. */
#define DB_BIT_DEPTH_8 0
#define DB_BIT_DEPTH_10 1
#define DB_BIT_DEPTH_12 2
#define DB_BIT_DEPTH_UNKNOWN 3

/* Caption source (CC_ATTR_S, CC_CREATE_ATTR_S) and mode bits. */
#define CC_SOURCE_NTSC 0 /* line 21; data types 0 to 3 (CC1 to CC4) */
#define CC_SOURCE_DTV 1  /* DTVCC; data types 1 to 6 (services 1 to 6) */
#define CC_MODE_DECODE 0x1 /* decode the captions of this source */
#define CC_MODE_FORWARD 0x2 /* send the caption bytes to the controller */

/* ---- records ------------------------------------------------------------------------- */
/* Program settings of a player: what it decodes. 68 bytes. */
typedef struct _AV_SETTING_S {
    uint32_t u32SyncMode;  /* 0: AV_SYNC_MODE_E */
    uint32_t u32Reserved0; /* 4 */
    uint32_t u32VideoCodec; /* 8: DB_VCODEC_* */
    uint32_t u32AudioCodec; /* 12: DB_ACODEC_* */
    uint32_t u32Reserved1[2]; /* 16 */
    uint16_t u16PcrPid;    /* 24 */
    uint16_t u16AudioPid;  /* 26 */
    uint16_t u16Reserved2; /* 28 */
    uint16_t u16VideoPid;  /* 30 */
    uint16_t u16ServiceNumber; /* 32 */
    char szServiceName[34];    /* 34: NUL-terminated */
} AV_SETTING_S;

/* A player's status (av_get_status_info). 288 bytes; the counts are since the last
 * av_reset, the frame values those of the configured, started, matching stream. */
typedef struct _AV_STATUS_INFO_S {
    uint32_t u32State;          /* 0: 0 stopped, 1 video or audio started */
    uint32_t u32Reserved0[2];   /* 4 */
    uint32_t u32TsThresholdSize; /* 12: receive buffer bound */
    uint32_t u32TsUsageSize;     /* 16: receive buffer fill */
    uint32_t u32DmxBufSize;      /* 20 */
    uint32_t u32DmxUsedSize;     /* 24 */
    uint32_t u32Reserved1[2];    /* 28 */
    uint32_t u32AudioFrameCount; /* 36 */
    uint32_t u32Reserved2;       /* 40 */
    uint32_t u32AudioFormat;     /* 44: DB_ACODEC_* 0 to 5 */
    uint32_t u32SampleRate;      /* 48: Hz */
    uint32_t u32BitWidth;        /* 52: bits a sample where the stream carries one, else 0 */
    uint32_t u32Reserved3[4];    /* 56 */
    uint64_t u64AudioPts;        /* 72: PTS of the last audio PES, 90 kHz */
    uint32_t u32Reserved4[3];    /* 80 */
    uint16_t u16AudioPid;        /* 92 */
    uint16_t u16Reserved5;       /* 94 */
    uint32_t u32Reserved6[2];    /* 96 */
    uint32_t u32Channels;        /* 104 */
    uint32_t u32Reserved7;       /* 108 */
    uint32_t u32VideoFrameCount; /* 112 */
    uint32_t u32Reserved8[2];    /* 116 */
    uint16_t u16FrameRateInt;    /* 124 */
    uint16_t u16FrameRateDec;    /* 126: thousandths */
    uint32_t u32Mpeg2Profile;    /* 128: profile_and_level_indication >> 4 */
    uint32_t u32Mpeg2Level;      /* 132: profile_and_level_indication & 15 */
    uint32_t u32Reserved9[11];   /* 136 */
    uint32_t u32Scan;            /* 180: 1 interlaced, 2 progressive, 0 unknown */
    uint32_t u32Width;           /* 184 */
    uint32_t u32Height;          /* 188 */
    uint32_t u32Reserved10[3];   /* 192 */
    uint16_t u16VideoPid;        /* 204 */
    uint16_t u16Reserved11;      /* 206 */
    uint32_t u32Reserved12[12];  /* 208 */
    uint16_t u16PcrPid;          /* 256 */
    uint16_t u16Reserved13;      /* 258 */
    uint32_t u32Reserved14;      /* 260 */
    uint32_t u32DecVidBufSize;   /* 264 */
    uint32_t u32DecAudBufSize;   /* 268 */
    uint32_t u32DecVidBufUsed;   /* 272: bytes of the video frame being gathered */
    uint32_t u32DecAudBufUsed;   /* 276: bytes of the audio frame being gathered */
    uint32_t u32Reserved15[2];   /* 280 */
} AV_STATUS_INFO_S;

typedef struct _AV_VIDEO_STREAM_S {
    uint32_t u32Pid;           /* 0 */
    uint32_t u32Codec;         /* 4: DB_VCODEC_*, from the stream type */
    uint32_t u32Width;         /* 8 */
    uint32_t u32Height;        /* 12 */
    uint32_t u32Scan;          /* 16: 1 interlaced, 2 progressive, 0 unknown */
    uint32_t u32StreamType;    /* 20: ISO stream_type */
    uint32_t u32FrameRateNum;  /* 24: 0 until a sequence header was read */
    uint32_t u32FrameRateDen;  /* 28 */
    uint32_t u32Profile;       /* 32: MPEG-2 profile nibble, profile_idc, general_profile_idc */
    uint32_t u32Level;         /* 36: MPEG-2 level nibble, level_idc, general_level_idc */
    uint32_t u32ChromaFormat;  /* 40: DB_CHROMA_* */
    uint32_t u32BitDepth;      /* 44: DB_BIT_DEPTH_* */
    uint32_t u32AspectWidth;   /* 48: display aspect ratio */
    uint32_t u32AspectHeight;  /* 52 */
} AV_VIDEO_STREAM_S;

typedef struct _AV_AUDIO_STREAM_S {
    uint32_t u32Pid;        /* 0 */
    uint32_t u32Format;     /* 4: DB_ACODEC_*, from the frame headers */
    uint32_t u32Channels;   /* 8 */
    uint32_t u32SampleRate; /* 12 */
    uint32_t u32Valid;      /* 16: non-zero once a frame header was read */
    uint32_t u32StreamType; /* 20: ISO stream_type */
    uint64_t u64BitRate;    /* 24: bit/s, nominal from the headers, else measured */
} AV_AUDIO_STREAM_S;

typedef struct _AV_PROGRAM_S {
    uint16_t u16ServiceNumber;                /* 0 */
    char szServiceName[DB_SERVICE_NAME_LEN];  /* 2: from the SDT, empty without one */
} AV_PROGRAM_S;

/* What arrives, whatever is configured (av_get_stream_info). 1256 bytes. */
typedef struct _AV_STREAM_INFO_S {
    uint32_t u32VideoCount;   /* 0 */
    uint32_t u32Reserved0;    /* 4 */
    AV_VIDEO_STREAM_S astVideo[DB_STREAM_INFO_MAX];  /* 8 */
    uint32_t u32AudioCount;   /* 456 */
    uint32_t u32Reserved1;    /* 460 */
    AV_AUDIO_STREAM_S astAudio[DB_STREAM_INFO_MAX];  /* 464 */
    uint32_t u32ProgramCount; /* 720 */
    AV_PROGRAM_S astProgram[DB_STREAM_INFO_MAX];     /* 724 */
} AV_STREAM_INFO_S;

/* Frame information of AV_EVENT_NEW_VIDEO_FRAME. 88 bytes. */
typedef struct _AV_FRAME_INFO_S {
    uint32_t u32FrameIndex;    /* 0: frames counted since the last av_reset, this one included */
    uint32_t u32PixelFormat;   /* 4: DB_CHROMA_* */
    uint32_t u32Reserved0[12]; /* 8 */
    uint32_t u32SourceWidth;   /* 56 */
    uint32_t u32SourceHeight;  /* 60 */
    uint32_t u32Scan;          /* 64: 1 interlaced, 2 progressive */
    uint32_t u32Reserved1;     /* 68 */
    uint64_t u64Pts;           /* 72: PTS of the frame's PES, 90 kHz, 0 without one */
    uint32_t u32AspectWidth;   /* 80: display aspect 16, 9 / 4, 3 / else the reduced pair */
    uint32_t u32AspectHeight;  /* 84 */
} AV_FRAME_INFO_S;

typedef int (*AV_EVENT_CALLBACK_FN)(uint32_t player, AV_EVENT_E event, const void* info);

typedef struct _AV_EVENT_CONFIG_S {
    uint32_t u32Event;              /* AV_EVENT_E */
    AV_EVENT_CALLBACK_FN pfnCallback;
    uint32_t u32Enable;             /* 0 removes the callback */
} AV_EVENT_CONFIG_S;

/* The network input of av_prepare: a dotted IPv4 address (group) and a port. 258 bytes. */
typedef struct _AV_IP_INPUT_S {
    char szIpAddress[DB_IP_TEXT_LEN]; /* 0: NUL-terminated */
    uint16_t u16Port;                 /* 256 */
} AV_IP_INPUT_S;

typedef struct _AV_CREATE_ATTR_S {
    uint32_t u32Source; /* 4: network transport stream (the only source of this build) */
    uint32_t u32Flags;  /* 0 */
} AV_CREATE_ATTR_S;
#define AV_SOURCE_NETWORK_TS 4

/* Attribute records the callers pass unfilled; their content is not read. */
typedef struct _AV_INIT_ATTR_S { uint32_t au32Reserved[4]; } AV_INIT_ATTR_S;
typedef struct _VOUT_INIT_ATTR_S { uint32_t au32Reserved[4]; } VOUT_INIT_ATTR_S;
typedef struct _VOUT_CHANNEL_ATTR_S { uint32_t au32Reserved[4]; } VOUT_CHANNEL_ATTR_S;
typedef struct _AOUT_INIT_ATTR_S { uint32_t au32Reserved[4]; } AOUT_INIT_ATTR_S;

typedef struct _AOUT_OPEN_ATTR_S {
    uint32_t u32Port;  /* 1: the one audio output */
    int32_t s32Device; /* AOUT_DEVICE_TYPE_E; -1 every device */
} AOUT_OPEN_ATTR_S;

typedef struct _VOUT_DISPLAY_SETTING_S {
    uint32_t u32Format;    /* 0: VOUT_FORMAT_E */
    uint32_t u32RateFlags; /* 4: one VOUT_RATE_ bit */
    uint32_t u32Reserved[2];
} VOUT_DISPLAY_SETTING_S;

typedef struct _VOUT_WINDOW_SETTING_S {
    uint16_t u16X;        /* 0 */
    uint16_t u16Y;        /* 2 */
    uint16_t u16Width;    /* 4: 0 the whole display */
    uint16_t u16Height;   /* 6 */
    uint32_t u32ZOrder;   /* 8 */
    uint32_t u32Aspect;   /* 12: VOUT_ASPECT_* */
    uint32_t u32Mode;     /* 16: VOUT_WINDOW_MODE_* */
    uint32_t u32Reserved; /* 20 */
} VOUT_WINDOW_SETTING_S;

typedef struct _CC_INIT_ATTR_S {
    uint32_t u32Sources; /* 2: the number of caption sources the decoder is set up for */
} CC_INIT_ATTR_S;

typedef struct _CC_CREATE_ATTR_S {
    uint32_t u32Source; /* CC_SOURCE_* */
} CC_CREATE_ATTR_S;

typedef struct _CC_ATTR_S {
    uint32_t u32Source;       /* 0: CC_SOURCE_* */
    uint32_t u32DataType;     /* 4 */
    uint32_t u32Reserved0[5]; /* 8 */
    uint32_t u32NtscMode;     /* 28: CC_MODE_ bits */
    uint32_t u32Reserved1[5]; /* 32 */
    uint32_t u32DtvMode;      /* 52: CC_MODE_ bits */
    uint32_t u32Reserved2[2]; /* 56 */
} CC_ATTR_S;

/* ---- calls ------------------------------------------------------------------------------ */
int system_init(void);
int system_deinit(void);
/* Copies the property's value (or the default, or "" for a null default) into value,
 * cut to DB_PROPERTY_VALUE_MAX bytes with its terminator. */
int system_get_property(const char* name, char* value, const char* defaultValue);
/* Installs the package at path; the unit does not restart. */
int system_upgrade(const char* path);

int av_init(const AV_INIT_ATTR_S* attr);
int av_deinit(void);
int av_create(uint32_t* player, const AV_CREATE_ATTR_S* attr);
int av_destory(uint32_t player);
/* Receives every player from the group and port (a second call leaves the previous group). */
int av_prepare(const AV_IP_INPUT_S* input);
int av_set_event_config(uint32_t player, const AV_EVENT_CONFIG_S* config);
int av_start_video(uint32_t player);
int av_start_audio(uint32_t player);
int av_stop(uint32_t player);
int av_reset(uint32_t player);
int av_get_config(uint32_t player, AV_SETTING_S* settings);
int av_set_config(uint32_t player, const AV_SETTING_S* settings);
int av_get_status_info(uint32_t player, AV_STATUS_INFO_S* status);
int av_get_stream_info(uint32_t player, AV_STREAM_INFO_S* info);
/* The first program of the last PAT the first player received, with its PIDs and codecs. */
int av_search_progInfo(AV_SETTING_S* settings);
int av_set_udp_buffer_size(uint32_t player, int mib);
int av_set_demux_buffer_size(uint32_t player, int mib);
int av_set_audio_buffer_size(uint32_t player, int kib);
int av_set_video_buffer_size(uint32_t player, int mib);

int vout_init(const VOUT_INIT_ATTR_S* attr);
int vout_deinit(void);
int vout_open_channel(uint32_t* display, const VOUT_CHANNEL_ATTR_S* attr);
int vout_close_channel(uint32_t display, uint32_t flags);
int vout_display_get(uint32_t display, VOUT_DISPLAY_SETTING_S* settings);
int vout_display_set(uint32_t display, const VOUT_DISPLAY_SETTING_S* settings);
int vout_window_create(uint32_t display, uint32_t* window, const VOUT_WINDOW_SETTING_S* attr);
int vout_window_destroy(uint32_t display, uint32_t window, uint32_t flags);
int vout_window_attach_input(uint32_t window, uint32_t flags, uint32_t player);
int vout_window_detach_input(uint32_t window, uint32_t flags, uint32_t player);
int vout_window_open(uint32_t window);
int vout_window_close(uint32_t window);
int vout_window_get(uint32_t window, VOUT_WINDOW_SETTING_S* settings);
int vout_window_set(uint32_t window, const VOUT_WINDOW_SETTING_S* settings);

int aout_init(const AOUT_INIT_ATTR_S* attr);
int aout_deinit(uint32_t flags);
int aout_open(uint32_t* output, const AOUT_OPEN_ATTR_S* attr);
int aout_close(uint32_t output, uint32_t flags);
int aout_track_create(uint32_t output, uint32_t* track, const void* attr);
int aout_track_destroy(uint32_t track);
int aout_track_attach_input(uint32_t track, uint32_t flags, uint32_t player);
int aout_track_detach_input(uint32_t track, uint32_t flags, uint32_t player);
int aout_set_volume(uint32_t output, AOUT_DEVICE_TYPE_E device, int linear, int level);
int aout_set_mute(uint32_t output, AOUT_DEVICE_TYPE_E device, int mute);
int aout_set_digital_mode(uint32_t output, AOUT_DEVICE_TYPE_E device,
                          AOUT_DIGITAL_OUTPUT_MODE_E mode);

int cc_init(const CC_INIT_ATTR_S* attr);
int cc_deinit(void);
int cc_creat(const CC_CREATE_ATTR_S* attr);
int cc_destroy(void);
int cc_start(void);
int cc_stop(void);
int cc_set_window(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
int cc_getAttr(CC_ATTR_S* attr);
int cc_setAttr(const CC_ATTR_S* attr);
int cc_show_subtitle_enable(int on);
int cc_send_VBI_enable(int on);

#ifdef __cplusplus
}
#endif

/* ---- layout checks ------------------------------------------------------------------------ */
#ifdef __cplusplus
#define DB_LAYOUT_CHECK(cond, what) static_assert(cond, what)
#else
#define DB_LAYOUT_CHECK(cond, what) _Static_assert(cond, what)
#endif
#define DB_AT(type, field, offset) \
    DB_LAYOUT_CHECK(offsetof(type, field) == (offset), #type "." #field " at " #offset)

#if defined(__BYTE_ORDER__)
DB_LAYOUT_CHECK(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the records are little-endian");
#endif
DB_LAYOUT_CHECK(sizeof(AV_SETTING_S) == 68, "AV_SETTING_S is 68 bytes");
DB_AT(AV_SETTING_S, u32VideoCodec, 8);
DB_AT(AV_SETTING_S, u32AudioCodec, 12);
DB_AT(AV_SETTING_S, u16PcrPid, 24);
DB_AT(AV_SETTING_S, u16AudioPid, 26);
DB_AT(AV_SETTING_S, u16VideoPid, 30);
DB_AT(AV_SETTING_S, u16ServiceNumber, 32);
DB_AT(AV_SETTING_S, szServiceName, 34);

DB_LAYOUT_CHECK(sizeof(AV_STATUS_INFO_S) == 288, "AV_STATUS_INFO_S is 288 bytes");
DB_AT(AV_STATUS_INFO_S, u32TsThresholdSize, 12);
DB_AT(AV_STATUS_INFO_S, u32TsUsageSize, 16);
DB_AT(AV_STATUS_INFO_S, u32DmxBufSize, 20);
DB_AT(AV_STATUS_INFO_S, u32DmxUsedSize, 24);
DB_AT(AV_STATUS_INFO_S, u32AudioFrameCount, 36);
DB_AT(AV_STATUS_INFO_S, u32AudioFormat, 44);
DB_AT(AV_STATUS_INFO_S, u32SampleRate, 48);
DB_AT(AV_STATUS_INFO_S, u32BitWidth, 52);
DB_AT(AV_STATUS_INFO_S, u64AudioPts, 72);
DB_AT(AV_STATUS_INFO_S, u16AudioPid, 92);
DB_AT(AV_STATUS_INFO_S, u32Channels, 104);
DB_AT(AV_STATUS_INFO_S, u32VideoFrameCount, 112);
DB_AT(AV_STATUS_INFO_S, u16FrameRateInt, 124);
DB_AT(AV_STATUS_INFO_S, u16FrameRateDec, 126);
DB_AT(AV_STATUS_INFO_S, u32Mpeg2Profile, 128);
DB_AT(AV_STATUS_INFO_S, u32Mpeg2Level, 132);
DB_AT(AV_STATUS_INFO_S, u32Scan, 180);
DB_AT(AV_STATUS_INFO_S, u32Width, 184);
DB_AT(AV_STATUS_INFO_S, u32Height, 188);
DB_AT(AV_STATUS_INFO_S, u16VideoPid, 204);
DB_AT(AV_STATUS_INFO_S, u16PcrPid, 256);
DB_AT(AV_STATUS_INFO_S, u32DecVidBufSize, 264);
DB_AT(AV_STATUS_INFO_S, u32DecAudBufSize, 268);
DB_AT(AV_STATUS_INFO_S, u32DecVidBufUsed, 272);

DB_LAYOUT_CHECK(sizeof(AV_VIDEO_STREAM_S) == 56, "video stream entry is 56 bytes");
DB_AT(AV_VIDEO_STREAM_S, u32FrameRateNum, 24);
DB_AT(AV_VIDEO_STREAM_S, u32FrameRateDen, 28);
DB_AT(AV_VIDEO_STREAM_S, u32Profile, 32);
DB_AT(AV_VIDEO_STREAM_S, u32Level, 36);
DB_AT(AV_VIDEO_STREAM_S, u32ChromaFormat, 40);
DB_AT(AV_VIDEO_STREAM_S, u32BitDepth, 44);
DB_LAYOUT_CHECK(sizeof(AV_AUDIO_STREAM_S) == 32, "audio stream entry is 32 bytes");
DB_AT(AV_AUDIO_STREAM_S, u32Channels, 8);
DB_AT(AV_AUDIO_STREAM_S, u32Valid, 16);
DB_AT(AV_AUDIO_STREAM_S, u64BitRate, 24);
DB_LAYOUT_CHECK(sizeof(AV_PROGRAM_S) == 66, "program entry is 66 bytes");
DB_AT(AV_PROGRAM_S, szServiceName, 2);
DB_LAYOUT_CHECK(sizeof(AV_STREAM_INFO_S) == 1256, "AV_STREAM_INFO_S is 1256 bytes");
DB_AT(AV_STREAM_INFO_S, astVideo, 8);
DB_AT(AV_STREAM_INFO_S, u32AudioCount, 456);
DB_AT(AV_STREAM_INFO_S, astAudio, 464);
DB_AT(AV_STREAM_INFO_S, u32ProgramCount, 720);
DB_AT(AV_STREAM_INFO_S, astProgram, 724);

DB_LAYOUT_CHECK(sizeof(AV_FRAME_INFO_S) == 88, "AV_FRAME_INFO_S is 88 bytes");
DB_AT(AV_FRAME_INFO_S, u32PixelFormat, 4);
DB_AT(AV_FRAME_INFO_S, u32SourceHeight, 60);
DB_AT(AV_FRAME_INFO_S, u32AspectWidth, 80);
DB_AT(AV_FRAME_INFO_S, u32AspectHeight, 84);

DB_LAYOUT_CHECK(sizeof(AV_IP_INPUT_S) == 258, "AV_IP_INPUT_S is 258 bytes");
DB_AT(AV_IP_INPUT_S, u16Port, 256);
DB_LAYOUT_CHECK(sizeof(AV_CREATE_ATTR_S) == 8, "create attributes are two words");
DB_LAYOUT_CHECK(sizeof(AOUT_OPEN_ATTR_S) == 8, "audio open attributes are two words");
DB_AT(VOUT_DISPLAY_SETTING_S, u32Format, 0);
DB_AT(VOUT_DISPLAY_SETTING_S, u32RateFlags, 4);
DB_AT(VOUT_WINDOW_SETTING_S, u32Aspect, 12);
DB_AT(VOUT_WINDOW_SETTING_S, u32Mode, 16);
DB_AT(CC_ATTR_S, u32Source, 0);
DB_AT(CC_ATTR_S, u32DataType, 4);
DB_AT(CC_ATTR_S, u32NtscMode, 28);
DB_AT(CC_ATTR_S, u32DtvMode, 52);

#undef DB_AT

#endif /* DECBRIDGE_DECBRIDGE_H */
