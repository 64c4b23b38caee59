// The host driver: argument checks, per-device state and the framed exchanges with the
// chip over the OEM layer (see MxLWare_EAGLE.h).
#include "mxlware/MxLWare_EAGLE.h"

#include "mxlware/MxlWire.h"

#include <cstring>

// Turns each API call into one framed write and read on a chip. The configuration calls check
// their values and go through Command or Byte, the Req calls through Request, and both paths end
// in Exchange, which takes the OEM mutex and judges the answer. Calls other than CfgDrvInit need
// its success first, because Ready consults the per-device state it sets. Reset and firmware
// download hold the mutex around their exchanges as well, so it must be recursive. Packed records
// are copied to and from the frames byte for byte, hence the byte-order check here.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records go on the wire as they lie in memory");

namespace {

struct Device_t {
  // Set last in CfgDrvInit and cleared by CfgDrvUnInit; Ready turns false into status 3.
  bool initialised = false;
  // The type the caller expects; it is compared with the chip's own answer only in CfgDevReset.
  uint8_t deviceType = 0;
};

// Guarded per device by its OEM mutex once it exists; CfgDrvInit and CfgDrvUnInit are the
// caller's to serialise, as with the maker's driver.
Device_t g_Devices[MXL_EAGLE_MAX_NUM_DEVICES];

bool ValidId(uint8_t devId) { return devId < MXL_EAGLE_MAX_NUM_DEVICES; }

// The id is tested before it indexes g_Devices, so id 5 gives 2 and never reads past the array.
MXL_STATUS_E Ready(uint8_t devId) {
  if (!ValidId(devId)) return MXL_INVALID_PARAMETER;
  return g_Devices[devId].initialised ? MXL_SUCCESS : MXL_NOT_INITIALIZED;
}

// Holds the device's OEM mutex for a scope.
class DeviceLock {
 public:
  explicit DeviceLock(uint8_t devId) : m_Id(devId) { MxL_EAGLE_Oem_MutexGet(m_Id); }
  ~DeviceLock() { MxL_EAGLE_Oem_MutexRelease(m_Id); }
  // A copy would release the mutex a second time.
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  uint8_t m_Id;
};

// One request and its answer. The answer is taken only when its status is 0 and its
// length is exactly the expected one; a chip status 1-7 is passed on, anything else
// malformed gives 1. answer may be null for an expected length 0.
MXL_STATUS_E Exchange(uint8_t devId, uint8_t command, const void* payload, size_t length, void* answer,
                      size_t answerLength) {
  // Keeps both frames inside their 252-byte buffers and lets the length fit its single byte.
  if (length > MxlWire::kMaxPayload || answerLength > MxlWire::kMaxPayload) return MXL_INVALID_PARAMETER;
  uint8_t request[2 + MxlWire::kMaxPayload];
  request[0] = command;
  request[1] = static_cast<uint8_t>(length);
  // payload may be null when length is 0, so memcpy is skipped.
  if (length) std::memcpy(request + 2, payload, length);
  uint8_t reply[2 + MxlWire::kMaxPayload];
  // Held from the write to the end of the read, so no other thread's request can come between a
  // command and its answer. Each early return below releases it.
  DeviceLock lock(devId);
  MXL_STATUS_E status = MxL_EAGLE_Oem_I2C_Write(devId, request, static_cast<uint16_t>(2 + length));
  if (status != MXL_SUCCESS) return status;
  // Reads exactly the expected frame: for the 2-byte tuner lock record that is 4 bytes, such as 0,
  // 2, 1, 1.
  status = MxL_EAGLE_Oem_I2C_Read(devId, reply, static_cast<uint16_t>(2 + answerLength));
  if (status != MXL_SUCCESS) return status;
  // The status is judged before the length, so a refusal is passed on whatever length it carries.
  // A status of 6 comes back as 6, while 9 lies outside the enum and becomes 1.
  if (reply[0] != MXL_SUCCESS) return reply[0] <= MXL_DATA_ERROR ? static_cast<MXL_STATUS_E>(reply[0]) : MXL_FAILURE;
  if (reply[1] != answerLength) return MXL_FAILURE;
  if (answerLength) std::memcpy(answer, reply + 2, answerLength);
  return MXL_SUCCESS;
}

// Fetches one record with an empty request. The record's packed size is the answer length demanded
// of the chip, so changing a struct changes the protocol.
template <class Record>
MXL_STATUS_E Request(uint8_t devId, uint8_t command, Record* record) {
  MXL_STATUS_E status = Ready(devId);
  if (status != MXL_SUCCESS) return status;
  if (!record) return MXL_INVALID_PARAMETER;
  // The answer lands in a local copy first, so the caller's record keeps its old contents when the
  // exchange fails.
  Record answer;
  std::memset(&answer, 0, sizeof answer);
  status = Exchange(devId, command, nullptr, 0, &answer, sizeof answer);
  if (status == MXL_SUCCESS) *record = answer;
  return status;
}

MXL_STATUS_E Command(uint8_t devId, uint8_t command, const void* payload, size_t length) {
  MXL_STATUS_E status = Ready(devId);
  if (status != MXL_SUCCESS) return status;
  return Exchange(devId, command, payload, length, nullptr, 0);
}

// Sends a one-byte setting whose range is 0 to max inclusive. A bad id skips the range test and is
// refused by Ready inside Command.
MXL_STATUS_E Byte(uint8_t devId, uint8_t command, uint8_t value, uint8_t max) {
  if (ValidId(devId) && value > max) return MXL_INVALID_PARAMETER;
  return Command(devId, command, &value, 1);
}

bool Flag(uint8_t v) { return v <= 1; }

}  // namespace

extern "C" {

MXL_STATUS_E MxLWare_EAGLE_API_CfgDrvInit(uint8_t devId, void* oemDataPtr, uint8_t deviceType) {
  if (!ValidId(devId) || !oemDataPtr) return MXL_INVALID_PARAMETER;
  Device_t& device = g_Devices[devId];
  // Tested before the OEM layer is called, so a second init leaves the running device untouched.
  if (device.initialised) return MXL_ALREADY_INITIALIZED;
  MXL_STATUS_E status = MxL_EAGLE_Oem_Init(devId, oemDataPtr);
  if (status != MXL_SUCCESS) return status;
  device.deviceType = deviceType;
  // Reached only after the OEM init succeeded; after a failure the device stays uninitialised and
  // the call can be repeated.
  device.initialised = true;
  return MXL_SUCCESS;
}

MXL_STATUS_E MxLWare_EAGLE_API_CfgDrvUnInit(uint8_t devId) {
  MXL_STATUS_E status = Ready(devId);
  if (status != MXL_SUCCESS) return status;
  // Cleared before the OEM call, so the device needs a new CfgDrvInit even when that call reports
  // an error.
  g_Devices[devId].initialised = false;
  return MxL_EAGLE_Oem_UnInit(devId);
}

MXL_STATUS_E MxLWare_EAGLE_API_CfgDevReset(uint8_t devId) {
  MXL_STATUS_E status = Ready(devId);
  if (status != MXL_SUCCESS) return status;
  // Keeps other exchanges out between the OEM reset and the command that follows; Exchange takes
  // the same mutex again.
  DeviceLock lock(devId);
  MxL_EAGLE_Oem_DevReset(devId);
  uint8_t type = 0;
  status = Exchange(devId, MxlWire::CMD_DEV_RESET, nullptr, 0, &type, 1);
  if (status != MXL_SUCCESS) return status;
  // The exchange worked, but a chip of another type than the one given to CfgDrvInit yields 5.
  return type == g_Devices[devId].deviceType ? MXL_SUCCESS : MXL_NOT_SUPPORTED;
}

MXL_STATUS_E MxLWare_EAGLE_API_CfgDevPowerRegulators(uint8_t devId, uint8_t mode) {
  return Byte(devId, MxlWire::CMD_POWER_REGULATORS, mode, 2);
}

MXL_STATUS_E MxLWare_EAGLE_API_CfgDevLoopthrough(uint8_t devId, uint8_t enable) {
  return Byte(devId, MxlWire::CMD_LOOPTHROUGH, enable, 1);
}

MXL_STATUS_E MxLWare_EAGLE_API_CfgDevFwDownload(uint8_t devId, const uint8_t* image, uint32_t size,
                                                MXL_EAGLE_FW_PROGRESS_CB progress) {
  MXL_STATUS_E status = Ready(devId);
  if (status != MXL_SUCCESS) return status;
  if (!image || size < MXL_EAGLE_FW_MIN_SIZE || size > MXL_EAGLE_FW_MAX_SIZE) return MXL_INVALID_PARAMETER;
  // A damaged image is refused here, before any byte goes to the chip.
  if (!MxlWire::CheckImage(image, size)) return MXL_DATA_ERROR;
  // One holder for the whole download: no other exchange falls between its chunks.
  DeviceLock lock(devId);
  status = Exchange(devId, MxlWire::CMD_FW_BEGIN, image, MxlWire::kHeaderSize, nullptr, 0);
  // Starts behind the header, which FW_BEGIN already carried. An image of 1016 bytes goes out as
  // four chunks of 250, with sent at 266, 516, 766 and 1016. A 16-byte image has no payload and
  // skips the loop.
  for (uint32_t sent = MxlWire::kHeaderSize; status == MXL_SUCCESS && sent < size;) {
    const uint32_t chunk = size - sent < MxlWire::kMaxPayload ? size - sent : MxlWire::kMaxPayload;
    status = Exchange(devId, MxlWire::CMD_FW_DATA, image + sent, chunk, nullptr, 0);
    sent += chunk;
    // The counts include the header, so the last call of a full download has sent equal to size.
    // The callback runs with the device's mutex held and delays other exchanges with that device.
    if (progress) progress(sent, size);
  }
  // Sent only when every chunk was accepted, since this command makes the chip check the image and
  // start it.
  if (status == MXL_SUCCESS) status = Exchange(devId, MxlWire::CMD_FW_END, nullptr, 0, nullptr, 0);
  return status;
}

MXL_STATUS_E MxLWare_EAGLE_API_ReqDevVersionInfo(uint8_t devId, MXL_EAGLE_DEV_VER_T* version) {
  return Request(devId, MxlWire::CMD_VERSION, version);
}

MXL_STATUS_E MxLWare_EAGLE_API_CfgDevXtal(uint8_t devId, const MXL_EAGLE_DEV_XTAL_T* xtal) {
  if (ValidId(devId) && xtal &&
      (xtal->xtalCap < 1 || xtal->xtalCap > 31 || !Flag(xtal->clkOutEnable) || !Flag(xtal->clkOutDivEnable) ||
       !Flag(xtal->xtalSharingEnable) || !Flag(xtal->xtalCalibrationEnable)))
    return MXL_INVALID_PARAMETER;
  if (ValidId(devId) && !xtal) return MXL_INVALID_PARAMETER;
  // sizeof does not evaluate its operand, so a null xtal with a bad id is not dereferenced;
  // Command then refuses the id.
  return Command(devId, MxlWire::CMD_XTAL, xtal, sizeof *xtal);
}

MXL_STATUS_E MxLWare_EAGLE_API_CfgDevDemodType(uint8_t devId, uint8_t demodType) {
  return Byte(devId, MxlWire::CMD_DEMOD_TYPE, demodType, MXL_EAGLE_DEMOD_TYPE_ATSC);
}

MXL_STATUS_E MxLWare_EAGLE_API_CfgDevPowerMode(uint8_t devId, uint8_t powerMode) {
  return Byte(devId, MxlWire::CMD_POWER_MODE, powerMode, 1);
}

MXL_STATUS_E MxLWare_EAGLE_API_CfgDevMpegOutParams(uint8_t devId, const MXL_EAGLE_MPEGOUT_PARAMS_T* params) {
  if (ValidId(devId) && !params) return MXL_INVALID_PARAMETER;
  // The fields, reserved bytes included, go out as the caller left them, with no range check.
  return Command(devId, MxlWire::CMD_MPEG_OUT, params, sizeof *params);
}

MXL_STATUS_E MxLWare_EAGLE_API_CfgTunerChannelTune(uint8_t devId, const MXL_EAGLE_TUNER_CHANNEL_PARAMS_T* params) {
  // The null test comes first and guards the field reads. Both frequency limits are themselves
  // accepted.
  if (ValidId(devId) && (!params || params->freqHz < 44000000u || params->freqHz > 1006000000u ||
                         params->tuneMode > 1 || params->bandWidth > 2))
    return MXL_INVALID_PARAMETER;
  return Command(devId, MxlWire::CMD_TUNE, params, sizeof *params);
}

MXL_STATUS_E MxLWare_EAGLE_API_CfgAtscDemodInit(uint8_t devId) {
  return Command(devId, MxlWire::CMD_ATSC_INIT, nullptr, 0);
}

MXL_STATUS_E MxLWare_EAGLE_API_CfgAtscDemodAcquireCarrier(uint8_t devId) {
  return Command(devId, MxlWire::CMD_ATSC_ACQUIRE, nullptr, 0);
}

MXL_STATUS_E MxLWare_EAGLE_API_CfgQamDemodParams(uint8_t devId, const MXL_EAGLE_QAM_DEMOD_PARAMS_T* params) {
  // Only the annex and QAM types are range-checked; the remaining fields reach the chip as given.
  if (ValidId(devId) && (!params || params->annexType > 1 || params->qamType > 7)) return MXL_INVALID_PARAMETER;
  return Command(devId, MxlWire::CMD_QAM_PARAMS, params, sizeof *params);
}

MXL_STATUS_E MxLWare_EAGLE_API_CfgQamDemodRestart(uint8_t devId) {
  return Command(devId, MxlWire::CMD_QAM_RESTART, nullptr, 0);
}

MXL_STATUS_E MxLWare_EAGLE_API_ReqTunerLockStatus(uint8_t devId, MXL_EAGLE_TUNER_LOCK_STATUS_T* status) {
  return Request(devId, MxlWire::CMD_TUNER_LOCK, status);
}

MXL_STATUS_E MxLWare_EAGLE_API_ReqTunerAgcStatus(uint8_t devId, MXL_EAGLE_TUNER_AGC_STATUS_T* status) {
  return Request(devId, MxlWire::CMD_TUNER_AGC, status);
}

MXL_STATUS_E MxLWare_EAGLE_API_ReqAtscDemodStatus(uint8_t devId, MXL_EAGLE_ATSC_DEMOD_STATUS_T* status) {
  return Request(devId, MxlWire::CMD_ATSC_STATUS, status);
}

MXL_STATUS_E MxLWare_EAGLE_API_ReqAtscDemodErrorCounters(uint8_t devId, MXL_EAGLE_ATSC_DEMOD_ERROR_COUNTERS_T* counters) {
  return Request(devId, MxlWire::CMD_ATSC_ERRORS, counters);
}

MXL_STATUS_E MxLWare_EAGLE_API_ReqQamDemodStatus(uint8_t devId, MXL_EAGLE_QAM_DEMOD_STATUS_T* status) {
  return Request(devId, MxlWire::CMD_QAM_STATUS, status);
}

MXL_STATUS_E MxLWare_EAGLE_API_ReqQamDemodErrorCounters(uint8_t devId, MXL_EAGLE_QAM_DEMOD_ERROR_COUNTERS_T* counters) {
  return Request(devId, MxlWire::CMD_QAM_ERRORS, counters);
}

}  // extern "C"

// These sizes are the payload lengths on the wire. They depend on the header's 1-byte packing: the
// QAM record is 5 single bytes and two 32-bit rates, 13 bytes, where natural alignment would pad
// it to 16.
static_assert(sizeof(MXL_EAGLE_DEV_VER_T) == 11, "version record");
static_assert(sizeof(MXL_EAGLE_DEV_XTAL_T) == 5, "crystal record");
static_assert(sizeof(MXL_EAGLE_MPEGOUT_PARAMS_T) == 12, "MPEG output record");
static_assert(sizeof(MXL_EAGLE_TUNER_CHANNEL_PARAMS_T) == 6, "tune record");
static_assert(sizeof(MXL_EAGLE_QAM_DEMOD_PARAMS_T) == 13, "QAM record");
static_assert(sizeof(MXL_EAGLE_TUNER_LOCK_STATUS_T) == 2, "tuner lock record");
static_assert(sizeof(MXL_EAGLE_TUNER_AGC_STATUS_T) == 5, "AGC record");
static_assert(sizeof(MXL_EAGLE_ATSC_DEMOD_STATUS_T) == 11, "ATSC status record");
static_assert(sizeof(MXL_EAGLE_ATSC_DEMOD_ERROR_COUNTERS_T) == 12, "ATSC counters record");
static_assert(sizeof(MXL_EAGLE_QAM_DEMOD_STATUS_T) == 16, "QAM status record");
static_assert(sizeof(MXL_EAGLE_QAM_DEMOD_ERROR_COUNTERS_T) == 28, "QAM counters record");
