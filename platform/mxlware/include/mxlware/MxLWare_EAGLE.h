/*
 * libmxlware: our stand-in for the MxL692 (EAGLE) demodulator's host driver.
 *
 * Contract: every MxLWare_EAGLE_API_* call takes a device id 0-4 and returns an
 * MXL_STATUS_E (0 success). A call checks its arguments first (2 for an id or a value out
 * of range, 3 before MxLWare_EAGLE_API_CfgDrvInit, 4 for a second CfgDrvInit), then
 * reaches the chip only through the integrator's OEM layer (MxL_EAGLE_Oem_*, declared
 * below and defined by the program that links this library), under the device's OEM mutex.
 * Records are packed and come back in host byte order; a request record is zeroed and
 * filled only when the chip's answer has the expected status and length (otherwise
 * nothing is stored and the call gives the chip's status, or 1 for a malformed answer).
 *
 * Wire protocol with the chip (ours): one I2C write of [command, length, payload <= 250]
 * and one I2C read of [status, length, payload], multi-byte fields little-endian.
 * Firmware images carry our header (FirmwareImage.h) and go to the chip in chunks.
 * Threads: any; exchanges with one device never interleave (recursive OEM mutex).
 */
#ifndef MXLWARE_EAGLE_H
#define MXLWARE_EAGLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  MXL_SUCCESS = 0,
  MXL_FAILURE = 1,
  MXL_INVALID_PARAMETER = 2,
  MXL_NOT_INITIALIZED = 3,
  MXL_ALREADY_INITIALIZED = 4,
  MXL_NOT_SUPPORTED = 5,
  MXL_NOT_READY = 6,
  MXL_DATA_ERROR = 7
} MXL_STATUS_E;

#define MXL_EAGLE_MAX_NUM_DEVICES 5
#define MXL_EAGLE_DEVICE_692 3
#define MXL_EAGLE_FW_MIN_SIZE 16u
#define MXL_EAGLE_FW_MAX_SIZE 76000u
#define MXL_EAGLE_MAX_PAYLOAD 250u

typedef enum { MXL_EAGLE_DEMOD_TYPE_QAM = 0, MXL_EAGLE_DEMOD_TYPE_OOB = 1, MXL_EAGLE_DEMOD_TYPE_ATSC = 2 } MXL_EAGLE_DEMOD_TYPE_E;

#pragma pack(push, 1)
typedef struct {
  uint8_t chipId;
  uint8_t firmwareVer[4];
  uint8_t firmwareRc;
  uint8_t mxlWareVer[4];
  uint8_t mxlWareRc;
} MXL_EAGLE_DEV_VER_T;

typedef struct {
  uint8_t xtalCap;  /* 1-31 */
  uint8_t clkOutEnable;
  uint8_t clkOutDivEnable;
  uint8_t xtalSharingEnable;
  uint8_t xtalCalibrationEnable;
} MXL_EAGLE_DEV_XTAL_T;

typedef struct {
  uint8_t mpegIsParallel;
  uint8_t msbFirst;
  uint8_t reserved[10];
} MXL_EAGLE_MPEGOUT_PARAMS_T;

typedef struct {
  uint32_t freqHz;  /* 44,000,000 - 1,006,000,000 */
  uint8_t tuneMode; /* 0-1 */
  uint8_t bandWidth; /* 0 6 MHz, 1 7 MHz, 2 8 MHz */
} MXL_EAGLE_TUNER_CHANNEL_PARAMS_T;

typedef struct {
  uint8_t annexType; /* 1 annex A, 0 annex B */
  uint8_t qamType;
  uint8_t iqFlip;
  uint8_t searchRangeIdx;
  uint8_t spurCancellerEnable;
  uint32_t symbolRateHz;
  uint32_t symbolRate256QamHz;
} MXL_EAGLE_QAM_DEMOD_PARAMS_T;

typedef struct {
  uint8_t isRfPllLocked;
  uint8_t isRefPllLocked;
} MXL_EAGLE_TUNER_LOCK_STATUS_T;

typedef struct {
  uint8_t isLocked;
  uint16_t rawAgcGain;
  int16_t rxPowerDbHundredths;
} MXL_EAGLE_TUNER_AGC_STATUS_T;

typedef struct {
  uint16_t snrDbTenths;
  int16_t timingOffset;
  int32_t carrierOffsetHz;
  uint8_t isFrameLock;
  uint8_t isAtscLock;
  uint8_t isFecLock;
} MXL_EAGLE_ATSC_DEMOD_STATUS_T;

typedef struct {
  uint32_t errorPackets;
  uint32_t totalPackets;
  uint32_t errorBytes;
} MXL_EAGLE_ATSC_DEMOD_ERROR_COUNTERS_T;

typedef struct {
  uint8_t annexType;
  uint8_t qamType;
  uint8_t iqFlip;
  uint8_t interleaverDepthI;
  uint8_t interleaverDepthJ;
  uint8_t isQamLocked;
  uint8_t isFecLocked;
  uint8_t isMpegLocked;
  uint16_t snrDbTenths;
  int16_t timingOffset;
  int32_t carrierOffsetHz;
} MXL_EAGLE_QAM_DEMOD_STATUS_T;

typedef struct {
  uint32_t correctedCodeWords;
  uint32_t uncorrectedCodeWords;
  uint32_t totalCodeWordsReceived;
  uint32_t correctedBits;
  uint32_t errorMpegFrames;
  uint32_t mpegFramesReceived;
  uint32_t erasures;
} MXL_EAGLE_QAM_DEMOD_ERROR_COUNTERS_T;
#pragma pack(pop)

typedef void (*MXL_EAGLE_FW_PROGRESS_CB)(uint32_t sent, uint32_t total);

MXL_STATUS_E MxLWare_EAGLE_API_CfgDrvInit(uint8_t devId, void* oemDataPtr, uint8_t deviceType);
MXL_STATUS_E MxLWare_EAGLE_API_CfgDrvUnInit(uint8_t devId);
MXL_STATUS_E MxLWare_EAGLE_API_CfgDevReset(uint8_t devId);
MXL_STATUS_E MxLWare_EAGLE_API_CfgDevPowerRegulators(uint8_t devId, uint8_t mode);
MXL_STATUS_E MxLWare_EAGLE_API_CfgDevLoopthrough(uint8_t devId, uint8_t enable);
MXL_STATUS_E MxLWare_EAGLE_API_CfgDevFwDownload(uint8_t devId, const uint8_t* image, uint32_t size,
                                                MXL_EAGLE_FW_PROGRESS_CB progress);
MXL_STATUS_E MxLWare_EAGLE_API_ReqDevVersionInfo(uint8_t devId, MXL_EAGLE_DEV_VER_T* version);
MXL_STATUS_E MxLWare_EAGLE_API_CfgDevXtal(uint8_t devId, const MXL_EAGLE_DEV_XTAL_T* xtal);
MXL_STATUS_E MxLWare_EAGLE_API_CfgDevDemodType(uint8_t devId, uint8_t demodType);
MXL_STATUS_E MxLWare_EAGLE_API_CfgDevPowerMode(uint8_t devId, uint8_t powerMode);
MXL_STATUS_E MxLWare_EAGLE_API_CfgDevMpegOutParams(uint8_t devId, const MXL_EAGLE_MPEGOUT_PARAMS_T* params);
MXL_STATUS_E MxLWare_EAGLE_API_CfgTunerChannelTune(uint8_t devId, const MXL_EAGLE_TUNER_CHANNEL_PARAMS_T* params);
MXL_STATUS_E MxLWare_EAGLE_API_CfgAtscDemodInit(uint8_t devId);
MXL_STATUS_E MxLWare_EAGLE_API_CfgAtscDemodAcquireCarrier(uint8_t devId);
MXL_STATUS_E MxLWare_EAGLE_API_CfgQamDemodParams(uint8_t devId, const MXL_EAGLE_QAM_DEMOD_PARAMS_T* params);
MXL_STATUS_E MxLWare_EAGLE_API_CfgQamDemodRestart(uint8_t devId);
MXL_STATUS_E MxLWare_EAGLE_API_ReqTunerLockStatus(uint8_t devId, MXL_EAGLE_TUNER_LOCK_STATUS_T* status);
MXL_STATUS_E MxLWare_EAGLE_API_ReqTunerAgcStatus(uint8_t devId, MXL_EAGLE_TUNER_AGC_STATUS_T* status);
MXL_STATUS_E MxLWare_EAGLE_API_ReqAtscDemodStatus(uint8_t devId, MXL_EAGLE_ATSC_DEMOD_STATUS_T* status);
MXL_STATUS_E MxLWare_EAGLE_API_ReqAtscDemodErrorCounters(uint8_t devId, MXL_EAGLE_ATSC_DEMOD_ERROR_COUNTERS_T* counters);
MXL_STATUS_E MxLWare_EAGLE_API_ReqQamDemodStatus(uint8_t devId, MXL_EAGLE_QAM_DEMOD_STATUS_T* status);
MXL_STATUS_E MxLWare_EAGLE_API_ReqQamDemodErrorCounters(uint8_t devId, MXL_EAGLE_QAM_DEMOD_ERROR_COUNTERS_T* counters);

/* The integration layer the program provides. */
MXL_STATUS_E MxL_EAGLE_Oem_Init(uint8_t devId, void* oemData);
MXL_STATUS_E MxL_EAGLE_Oem_UnInit(uint8_t devId);
MXL_STATUS_E MxL_EAGLE_Oem_I2C_Write(uint8_t devId, uint8_t* data, uint16_t count);
MXL_STATUS_E MxL_EAGLE_Oem_I2C_Read(uint8_t devId, uint8_t* data, uint16_t count);
MXL_STATUS_E MxL_EAGLE_Oem_DevReset(uint8_t devId);
void MxL_EAGLE_Oem_SleepInMs(uint16_t ms);
MXL_STATUS_E MxL_EAGLE_Oem_MemSet(void* dst, uint8_t value, uint32_t count);
MXL_STATUS_E MxL_EAGLE_Oem_MemCpy(void* dst, const void* src, uint32_t count);
void MxL_EAGLE_Oem_MutexGet(uint8_t devId);
void MxL_EAGLE_Oem_MutexRelease(uint8_t devId);
void MxL_EAGLE_Oem_Debug_Printf(const char* format, ...);
void MxL_EAGLE_Oem_Debug_EnableDebugLog(int enable);
const char* MxL_EAGLE_Oem_Debug_StatusToString(MXL_STATUS_E status);

#ifdef __cplusplus
}
#endif

#endif
