// The MxL692 demodulator's start-up, tuning and status (see Mxl692Control.h).
#include "Mxl692Control.h"

#include "IMemAdapter.h"
#include "Mxl692Oem.h"
#include "sysenv/SysPath.h"

#include <cstdio>
#include <memory>
#include <vector>

// Brings the MxL692 up through its host driver, tunes it for 8VSB or QAM, and copies its status
// into records that the getters read. The setters only store values under m_Lock; nothing reaches
// the chip until a configuration method takes a copy of them. ApplySettings runs reset, start-up
// and, when 8VSB is enabled, the 8VSB configuration, in that order. The status methods query the
// chip into locals and publish them under m_Lock once each query has succeeded, so the getters
// work from the last published record without any chip traffic.
const char* MXLFIRMWARE_PATH = "/usr/share/sw/mxl_eagle_fw.mbin";

namespace {

constexpr uint8_t kDeviceId = 0;
// Same frequency that AtscOverTheAir gives for channel 2, the default channel, so the two defaults
// agree before the first tuning.
constexpr uint32_t kVsbDefaultFrequency = 57000000;

// Lets a unique_ptr own the firmware file, so each early return in Mxl692_DownloadFirmware closes
// it.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

// Each row covers firstChannel up to but not including endChannel, and frequencyHz belongs to
// firstChannel; the channels after it follow in 6 MHz steps. Channel 8 falls in the row starting
// at 7 and gives 177 + 6 = 183 MHz. The rows must stay in ascending order, and the row with
// endChannel 0 ends the search, so it must stay last.
const Mxl692Control::FrequencyLookupTable_t Mxl692Control::AtscOverTheAir[] = {
    {1, 2, 47000000}, {2, 5, 57000000}, {5, 7, 79000000}, {7, 14, 177000000}, {14, 83, 473000000}, {0, 0, 0},
};

// The settings have no initialisers in the class, so Mxl692_Defaults must run here before anything
// reads them. The chip is not touched until a start-up is requested.
Mxl692Control::Mxl692Control(IMemAdapter& mem)
    : m_Log(log4cpp::Category::getInstance("vmx7400.mxl692control")), m_Mem(mem), m_Sleep(Pause::Sleep) {
  Mxl692_Defaults();
}

Mxl692Control::~Mxl692Control() {
  // Leave the process-wide driver free for the next owner.
  if (m_DriverUp) MxLWare_EAGLE_API_CfgDrvUnInit(kDeviceId);
}

// Resets the settings only: the status records and the chip keep their state until the next status
// read or configuration.
void Mxl692Control::Mxl692_Defaults() {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_VsbState = ENABLE_DISABLED;
  m_VsbChannel = 2;
  m_VsbFrequency = kVsbDefaultFrequency;
  // Bandwidth settings count from 1 (6M, 7M, 8M) and are not the codes the host driver takes; the
  // configuration methods translate them.
  m_VsbBandwidth = 1;
  m_QamFrequency = 57000000;
  m_QamSymbolRate = 6875000;
  m_QamBandwidth = 3;
  m_QamAnnexType = 1;
  // Types count from 1 as well: 4 selects the fourth entry of kTypes, QAM64.
  m_QamType = 4;
}

void Mxl692Control::SetVsbInState(Enable_e state) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_VsbState = state;
}

// Stores the channel unchecked; GetVsbInputChannelFrequency deals with values outside the table
// when the channel is tuned.
void Mxl692Control::SetVsbInChannel(unsigned short channel) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_VsbChannel = channel;
}

void Mxl692Control::SetVsbInFrequency(unsigned int hz) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_VsbFrequency = hz;
}

void Mxl692Control::SetVsbInBandwidth(unsigned char bandwidth) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_VsbBandwidth = bandwidth;
}

void Mxl692Control::SetQamInFrequency(unsigned int hz) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_QamFrequency = hz;
}

void Mxl692Control::SetQamInBandwidth(unsigned int bandwidth) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_QamBandwidth = bandwidth;
}

// A value of 1 selects annex A; any other value is configured as annex B.
void Mxl692Control::SetQamInAnnexType(unsigned int annex) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_QamAnnexType = annex;
}

void Mxl692Control::SetQamInType(unsigned int type) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_QamType = type;
}

bool Mxl692Control::IsVsbInputEnable() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_VsbState == ENABLE_ENABLED;
}

// Blocks the caller through the reset pulse, the firmware download and the settling waits. The
// reset has to come first, because Mxl692_Init then loads the firmware and set-up that a later
// reset would disturb.
void Mxl692Control::ApplySettings() {
  Mxl692_Reset();
  Mxl692_Init();
  if (IsVsbInputEnable()) Mxl692_ConfigVsbDemod();
}

// Writes 1 before the 0 so that the line has a definite high level to fall from, whatever state it
// was left in. Both levels are held for 100 ms.
void Mxl692Control::Mxl692_Reset() {
  m_Log.info("%s\n", "Mxl692_Reset");
  m_Mem.Write(kResetRegister, 1);
  m_Sleep(100);
  m_Mem.Write(kResetRegister, 0);
  m_Sleep(100);
  m_Mem.Write(kResetRegister, 1);
}

// Runs the start-up steps in order and stops at the first host driver call that fails here. Such a
// return leaves m_DriverUp set if the driver itself came up, so that the next call or the
// destructor releases it.
bool Mxl692Control::Mxl692_Init() {
  m_Log.debug("%s start\n", "Mxl692_Init");
  // Released whenever we initialised it, also after a start-up that failed half way:
  // otherwise every later start-up would be refused as already initialised.
  if (m_DriverUp) {
    MXL_STATUS_E status = MxLWare_EAGLE_API_CfgDrvUnInit(kDeviceId);
    if (status != MXL_SUCCESS)
      m_Log.error("Deviceid:%d MxLWare_EAGLE_API_CfgDrvUnInit failed, statusRet:0x%x\n", kDeviceId, status);
    m_DriverUp = false;
  }
  // Cleared before the first step, so IsConfigured reads false during a repeated start-up and
  // stays false if one of the checked steps fails.
  m_Configured = false;
  // Must stay a 32-bit variable: MxL_EAGLE_Oem_Init copies four bytes from its oemData pointer as
  // the I2C address.
  uint32_t oemData = kI2cAddress;
  MXL_STATUS_E status = MxLWare_EAGLE_API_CfgDrvInit(kDeviceId, &oemData, MXL_EAGLE_DEVICE_692);
  if (status != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d Driver initialization failed statusRet:0x%x\n", kDeviceId, status);
    return false;
  }
  m_DriverUp = true;
  status = MxLWare_EAGLE_API_CfgDevReset(kDeviceId);
  if (status != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d Device reset failed, statusRet:0x%x\n", kDeviceId, status);
    return false;
  }
  status = MxLWare_EAGLE_API_CfgDevPowerRegulators(kDeviceId, 0);
  if (status != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d MxLWare_EAGLE_API_CfgDevPowerRegulators, statusRet:0x%x\n", kDeviceId, status);
    return false;
  }
  status = MxLWare_EAGLE_API_CfgDevLoopthrough(kDeviceId, 0);
  if (status != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d MxLWare_EAGLE_API_CfgDevLoopthrough, statusRet:0x%x\n", kDeviceId, status);
    return false;
  }
  Mxl692_DownloadFirmware();
  m_Sleep(100);
  MXL_EAGLE_DEV_XTAL_T xtal = {26, 0, 0, 0, 1};
  status = MxLWare_EAGLE_API_CfgDevXtal(kDeviceId, &xtal);
  if (status != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d MxLWare_EAGLE_API_CfgDevXtal failed, statusRet:0x%x\n", kDeviceId, status);
    return false;
  }
  m_Configured = true;
  m_Log.debug("%s end\n", "Mxl692_Init");
  return true;
}

// Reads the whole image into memory, hands it to the host driver and then logs the firmware
// version. Each failure is logged and ends the method; nothing is returned to Mxl692_Init.
void Mxl692Control::Mxl692_DownloadFirmware() {
  const std::string path = SysEnv::Path(MXLFIRMWARE_PATH);
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    m_Log.error("Deviceid:%d error opening file %s.\n", kDeviceId, MXLFIRMWARE_PATH);
    return;
  }
  // Stays -1 if the seek fails, and ftell also reports failure as -1, so the single range check
  // below covers both.
  long length = -1;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) length = std::ftell(file.get());
  // The seek left the position at the end of the file, where fread would find nothing.
  std::rewind(file.get());
  // Anything the host driver would refuse is not read into memory at all.
  if (length < 0 || static_cast<unsigned long>(length) > MXL_EAGLE_FW_MAX_SIZE) {
    m_Log.error("Deviceid:%d firmware download failed (error code: %d)\n", kDeviceId, MXL_INVALID_PARAMETER);
    return;
  }
  std::vector<uint8_t> image;
  // Running out of memory is turned into a log entry here, so that the exception does not travel
  // up through the start-up.
  try {
    image.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    m_Log.error("Deviceid:%d error allocating %d bytes of memory\n", kDeviceId, static_cast<int>(length));
    return;
  }
  // A short read is refused, so a partly filled image, padded with the zeros from resize, is never
  // sent to the chip.
  if (std::fread(image.data(), 1, image.size(), file.get()) != image.size()) {
    m_Log.debug("Deviceid:%d Cannot read %d bytes from successfully open file %s\n", kDeviceId,
                static_cast<int>(length), MXLFIRMWARE_PATH);
    return;
  }
  MXL_STATUS_E status =
      MxLWare_EAGLE_API_CfgDevFwDownload(kDeviceId, image.data(), static_cast<uint32_t>(image.size()), nullptr);
  if (status != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d firmware download failed (error code: %d)\n", kDeviceId, status);
    return;
  }
  m_Log.debug("Deviceid:%d firmware download ok", kDeviceId);
  // The version serves the log only; failing to read it does not undo the download.
  MXL_EAGLE_DEV_VER_T version = {};
  if (MxLWare_EAGLE_API_ReqDevVersionInfo(kDeviceId, &version) != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d firmware version read failed\n", kDeviceId);
    return;
  }
  m_Log.debug("Deviceid:%d firmware Ver. %d.%d.%d.%d-RC%d", kDeviceId, version.firmwareVer[0], version.firmwareVer[1],
              version.firmwareVer[2], version.firmwareVer[3], version.firmwareRc);
}

namespace {

// Steps 1 to 4 of both demodulator configurations.
bool ConfigDemodCommon(log4cpp::Category& log, uint8_t demodType, const Pause::Function_t& sleep) {
  // The demodulator type comes first because the rest of either configuration applies to the
  // chosen type.
  MXL_STATUS_E status = MxLWare_EAGLE_API_CfgDevDemodType(kDeviceId, demodType);
  if (status != MXL_SUCCESS) {
    log.error("Deviceid:%d MxLWare_EAGLE_API_CfgDevDemodType failed, statusRet:0x%x\n", kDeviceId, status);
    return false;
  }
  status = MxLWare_EAGLE_API_CfgDevPowerMode(kDeviceId, 1);
  if (status != MXL_SUCCESS) {
    log.error("Deviceid:%d MxLWare_EAGLE_API_CfgDevPowerMode failed, statusRet:0x%x\n", kDeviceId, status);
    return false;
  }
  // Zeroed as a whole, so the fields not set here go to the driver as 0 and not as stack contents.
  MXL_EAGLE_MPEGOUT_PARAMS_T mpeg = {};
  mpeg.msbFirst = 1;
  status = MxLWare_EAGLE_API_CfgDevMpegOutParams(kDeviceId, &mpeg);
  if (status != MXL_SUCCESS) {
    log.error("Deviceid:%d MxLWare_EAGLE_API_CfgDevMpegOutParams failed, statusRet:0x%x\n", kDeviceId, status);
    return false;
  }
  // Both callers tune directly after this returns, so the 500 ms pause separates the mode change
  // from the first tuning.
  sleep(500);
  return true;
}

// Expects the host driver's bandwidth code, not the stored setting: 0 is 6M, 1 is 7M and 2 is 8M.
// The callers convert, so a setting of 3 arrives here as 2.
bool Tune(log4cpp::Category& log, uint32_t hz, uint8_t bandwidthCode) {
  MXL_EAGLE_TUNER_CHANNEL_PARAMS_T tune = {};
  tune.freqHz = hz;
  tune.tuneMode = 0;
  tune.bandWidth = bandwidthCode;
  MXL_STATUS_E status = MxLWare_EAGLE_API_CfgTunerChannelTune(kDeviceId, &tune);
  if (status != MXL_SUCCESS) {
    log.error("Deviceid:%d MxLWare_EAGLE_API_CfgTunerChannelTune failed, statusRet:%d", kDeviceId, status);
    return false;
  }
  return true;
}

}  // namespace

// Tunes by channel number: the frequency comes from the lookup table, not from the stored
// m_VsbFrequency. The demodulator is initialised and told to acquire the carrier only after the
// tuner has accepted the channel. Returns false at the first step that fails.
bool Mxl692Control::Mxl692_ConfigVsbDemod() {
  m_Log.debug("%s start\n", "Mxl692_ConfigVsbDemod");
  if (!ConfigDemodCommon(m_Log, MXL_EAGLE_DEMOD_TYPE_ATSC, m_Sleep)) return false;
  uint16_t channel;
  uint32_t bandwidth;
  {
    // Copies channel and bandwidth under one lock, so a setter running meanwhile cannot change
    // either halfway through the configuration.
    std::lock_guard<std::mutex> lock(m_Lock);
    channel = m_VsbChannel;
    bandwidth = m_VsbBandwidth;
  }
  const uint32_t frequency = GetVsbInputChannelFrequency(channel, AtscOverTheAir);
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Replaces whatever SetVsbInFrequency stored, so GetVsbInputSelectFrequency reports the
    // frequency derived from the channel. This happens before tuning, so the value is updated even
    // if the tuning then fails.
    m_VsbFrequency = frequency;
  }
  m_Log.debug("%s: channel: %d vsbInFrequency: %d", "Mxl692_ConfigVsbDemod", channel, frequency);
  // Starts at the 6M code, which case 1 leaves as it is. An unsupported setting logs an error and
  // is also tuned as 6M.
  uint8_t code = 0;
  switch (bandwidth) {
    case 1:
      m_Log.debug("Vsb input Rx BandWidth: 6M");
      break;
    case 2:
      code = 1;
      m_Log.debug("Vsb Input Rx BandWidth: 7M");
      break;
    case 3:
      code = 2;
      m_Log.debug("Vsb Input Rx BandWidth: 8M");
      break;
    default:
      m_Log.error("Vsb Unsupport Rx BandWidth Value");
      break;
  }
  if (!Tune(m_Log, frequency, code)) return false;
  MXL_STATUS_E status = MxLWare_EAGLE_API_CfgAtscDemodInit(kDeviceId);
  if (status != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d MxLWare_EAGLE_API_CfgAtscDemodInit failed, statusRet:%d", kDeviceId, status);
    return false;
  }
  status = MxLWare_EAGLE_API_CfgAtscDemodAcquireCarrier(kDeviceId);
  if (status != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d MxLWare_EAGLE_API_CfgAtscDemodAcquireCarrier failed, statusRet:%d", kDeviceId, status);
    return false;
  }
  m_Log.debug("%s end\n", "Mxl692_ConfigVsbDemod");
  return true;
}

// Follows the same pattern as the 8VSB configuration, but takes its frequency straight from the
// setting, with no channel table. The parameters must be sent before the restart, so that the
// demodulator starts again with them.
bool Mxl692Control::Mxl692_ConfigQamDemod() {
  m_Log.debug("%s start\n", "Mxl692_ConfigQamDemod");
  if (!ConfigDemodCommon(m_Log, MXL_EAGLE_DEMOD_TYPE_QAM, m_Sleep)) return false;
  uint32_t frequency, bandwidth, annex, type, symbolRate;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    frequency = m_QamFrequency;
    bandwidth = m_QamBandwidth;
    annex = m_QamAnnexType;
    type = m_QamType;
    symbolRate = m_QamSymbolRate;
  }
  m_Log.debug("%s: QamInFrequency: %d", "Mxl692_ConfigQamDemod", frequency);
  // Starts at the 8M code, so here an unsupported setting falls back to 8M, unlike the 6M fallback
  // of the 8VSB path.
  uint8_t code = 2;
  switch (bandwidth) {
    case 1:
      code = 0;
      m_Log.debug("Qam input Rx BandWidth: 6M");
      break;
    case 2:
      code = 1;
      m_Log.debug("Qam Input Rx BandWidth: 7M");
      break;
    case 3:
      m_Log.debug("Qam Input Rx BandWidth: 8M");
      break;
    default:
      m_Log.error("Qam Unsupport Rx BandWidth Value");
      break;
  }
  // The frequency is kept in Hz: the default is a frequency in Hz, and scaling it by 1000
  // in 32 bits would wrap far outside the tuning range.
  if (!Tune(m_Log, frequency, code)) return false;
  // The zeroed annexType already stands for annex B, which is why only annex A is assigned below.
  MXL_EAGLE_QAM_DEMOD_PARAMS_T params = {};
  if (annex == 1) {
    params.annexType = 1;
    m_Log.debug("%s: annexType annexA", "Mxl692_ConfigQamDemod");
  } else {
    m_Log.debug("%s: annexType annexB", "Mxl692_ConfigQamDemod");
  }
  // Indexed by the setting minus one. The driver's codes do not follow the constellation size, so
  // they cannot be calculated: setting 2 is QAM32 with code 4, while setting 3 is QAM64 with code
  // 1.
  static const struct {
    uint8_t code;
    const char* text;
  } kTypes[] = {{7, "Qam demod type is auto"}, {0, "Qam demod type is QAM16"},  {4, "Qam demod type is QAM32"},
                {1, "Qam demod type is QAM64"}, {5, "Qam demod type is QAM128"}, {2, "Qam demod type is QAM256"}};
  // The check protects the index: type is unsigned, so a 0 would wrap to a huge value when 1 is
  // subtracted.
  if (type >= 1 && type <= 6) {
    params.qamType = kTypes[type - 1].code;
    m_Log.debug("%s", kTypes[type - 1].text);
  } else {
    // An unsupported type is configured with code 1, the same as QAM64, and the configuration
    // carries on.
    params.qamType = 1;
    m_Log.error("Qam Unsupport demod type");
  }
  params.iqFlip = 2;
  params.searchRangeIdx = 6;
  params.spurCancellerEnable = 1;
  // No setter changes the symbol rate, so both fields receive the 6875000 set by Mxl692_Defaults.
  params.symbolRateHz = symbolRate;
  params.symbolRate256QamHz = symbolRate;
  m_Log.debug("Qam qamSymbolRateHz:%d", symbolRate);
  MXL_STATUS_E status = MxLWare_EAGLE_API_CfgQamDemodParams(kDeviceId, &params);
  if (status != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d MxLWare_EAGLE_API_CfgQamDemodParams failed, statusRet:%d", kDeviceId, status);
    return false;
  }
  status = MxLWare_EAGLE_API_CfgQamDemodRestart(kDeviceId);
  if (status != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d MxLWare_EAGLE_API_CfgQamDemodRestart failed, statusRet:%d", kDeviceId, status);
    return false;
  }
  m_Log.debug("%s end\n", "Mxl692_ConfigQamDemod");
  return true;
}

// Publishes only when both queries succeed; after a failure the previous record stays in place, so
// the getters may return older values.
void Mxl692Control::GetTunerStatus() {
  MXL_EAGLE_TUNER_LOCK_STATUS_T lockStatus = {};
  MXL_STATUS_E status = MxLWare_EAGLE_API_ReqTunerLockStatus(kDeviceId, &lockStatus);
  if (status != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d MxLWare_EAGLE_API_ReqTunerLockStatus failed, statusRet:%d\n", kDeviceId, status);
    return;
  }
  // Makes each successful call last at least 100 ms. m_Lock is not held here, so readers are not
  // delayed by it.
  m_Sleep(100);
  MXL_EAGLE_TUNER_AGC_STATUS_T agc = {};
  status = MxLWare_EAGLE_API_ReqTunerAgcStatus(kDeviceId, &agc);
  if (status != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d MxLWare_EAGLE_API_ReqTunerAgcStatus failed, statusRet:%d\n", kDeviceId, status);
    return;
  }
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Tuner.isRfPllLocked = lockStatus.isRfPllLocked != 0;
  m_Tuner.isRefPllLocked = lockStatus.isRefPllLocked != 0;
  m_Tuner.isAgcLocked = agc.isLocked != 0;
  m_Tuner.rawAgcGain = agc.rawAgcGain;
  m_Tuner.rxPowerDbHundredths = agc.rxPowerDbHundredths;
}

// Collects lock flags and error counters in two queries and publishes them together, so a failed
// counter query also leaves the old flags in place.
void Mxl692Control::GetVsbDemodStatus() {
  MXL_EAGLE_ATSC_DEMOD_STATUS_T demod = {};
  MXL_STATUS_E status = MxLWare_EAGLE_API_ReqAtscDemodStatus(kDeviceId, &demod);
  if (status != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d MxLWare_EAGLE_API_ReqAtscDemodStatus failed, statusRet:%d\n", kDeviceId, status);
    return;
  }
  MXL_EAGLE_ATSC_DEMOD_ERROR_COUNTERS_T counters = {};
  status = MxLWare_EAGLE_API_ReqAtscDemodErrorCounters(kDeviceId, &counters);
  if (status != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d MxLWare_EAGLE_API_ReqAtscDemodErrorCounters failed, statusRet:%d\n", kDeviceId, status);
    return;
  }
  std::lock_guard<std::mutex> lock(m_Lock);
  m_VsbDemod.bFrameLocked = demod.isFrameLock != 0;
  m_VsbDemod.bAtscLocked = demod.isAtscLock != 0;
  m_VsbDemod.bFecLocked = demod.isFecLock != 0;
  m_VsbDemod.snrDbTenths = demod.snrDbTenths;
  // The record fields are unsigned, so a negative offset is kept modulo the field size: -5 is
  // stored as 65531 in the 16-bit field and has to be cast back to be read as signed.
  m_VsbDemod.timingOffset = static_cast<uint16_t>(demod.timingOffset);
  m_VsbDemod.carrierOffsetHz = static_cast<uint32_t>(demod.carrierOffsetHz);
  m_VsbDemod.errorPackets = counters.errorPackets;
  m_VsbDemod.totalPackets = counters.totalPackets;
  m_VsbDemod.errorBytes = counters.errorBytes;
}

void Mxl692Control::GetQamDemodStatus() {
  MXL_EAGLE_QAM_DEMOD_STATUS_T demod = {};
  MXL_STATUS_E status = MxLWare_EAGLE_API_ReqQamDemodStatus(kDeviceId, &demod);
  if (status != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d MxLWare_EAGLE_API_ReqQamDemodStatus failed, statusRet:%d\n", kDeviceId, status);
    return;
  }
  MXL_EAGLE_QAM_DEMOD_ERROR_COUNTERS_T counters = {};
  status = MxLWare_EAGLE_API_ReqQamDemodErrorCounters(kDeviceId, &counters);
  if (status != MXL_SUCCESS) {
    m_Log.error("Deviceid:%d MxLWare_EAGLE_API_ReqQamDemodErrorCounters failed, statusRet:%d\n", kDeviceId, status);
    return;
  }
  std::lock_guard<std::mutex> lock(m_Lock);
  // The record has no names for these bytes, so the order set here is what readers must rely on.
  m_QamDemod.statusBytes[0] = demod.annexType;
  m_QamDemod.statusBytes[1] = demod.qamType;
  m_QamDemod.statusBytes[2] = demod.iqFlip;
  m_QamDemod.statusBytes[3] = demod.interleaverDepthI;
  m_QamDemod.statusBytes[4] = demod.interleaverDepthJ;
  m_QamDemod.qamLocked = demod.isQamLocked != 0;
  m_QamDemod.fecLocked = demod.isFecLocked != 0;
  m_QamDemod.mpegLocked = demod.isMpegLocked != 0;
  m_QamDemod.snrDbTenths = demod.snrDbTenths;
  m_QamDemod.timingOffset = static_cast<uint16_t>(demod.timingOffset);
  m_QamDemod.carrierOffsetHz = static_cast<uint32_t>(demod.carrierOffsetHz);
  // The position gives each counter its meaning. The list, the loop limit and the counters array
  // in the record must keep the same length and order.
  const uint32_t values[7] = {counters.correctedCodeWords, counters.uncorrectedCodeWords,
                              counters.totalCodeWordsReceived, counters.correctedBits,
                              counters.errorMpegFrames, counters.mpegFramesReceived, counters.erasures};
  for (int i = 0; i < 7; ++i) m_QamDemod.counters[i] = values[i];
}

// Prints the last published tuner and 8VSB records without querying the chip. It works on copies,
// so m_Lock is not held while the log is written.
void Mxl692Control::PrintStatus() {
  const TunerStatus_t t = Tuner();
  const VsbDemodStatus_t d = VsbDemod();
  const int id = kDeviceId;
  m_Log.debug("Deviceid:%d isRfPllLocked: %u\n", id, static_cast<unsigned>(t.isRfPllLocked));
  m_Log.debug("Deviceid:%d isRefPllLocked: %u\n", id, static_cast<unsigned>(t.isRefPllLocked));
  m_Log.debug("Deviceid:%d AGC isLocked: %u\n", id, static_cast<unsigned>(t.isAgcLocked));
  m_Log.debug("Deviceid:%d rawAgcGain: %u\n", id, static_cast<unsigned>(t.rawAgcGain));
  m_Log.debug("Deviceid:%d rxPowerDbHundredths: %hd\n", id, t.rxPowerDbHundredths);
  m_Log.debug("Deviceid:%d bFrameLocked: %u\n", id, static_cast<unsigned>(d.bFrameLocked));
  m_Log.debug("Deviceid:%d bAtscLocked: %u\n", id, static_cast<unsigned>(d.bAtscLocked));
  m_Log.debug("Deviceid:%d bFecLocked: %u\n", id, static_cast<unsigned>(d.bFecLocked));
  m_Log.debug("Deviceid:%d snrDbTenths: %u\n", id, static_cast<unsigned>(d.snrDbTenths));
  m_Log.debug("Deviceid:%d timingOffset: %u\n", id, static_cast<unsigned>(d.timingOffset));
  m_Log.debug("Deviceid:%d carrierOffsetHz: %u\n", id, d.carrierOffsetHz);
  m_Log.debug("Deviceid:%d errorPackets: %u\n", id, d.errorPackets);
  m_Log.debug("Deviceid:%d totalPackets: %u\n", id, d.totalPackets);
  m_Log.debug("Deviceid:%d errorBytes: %u\n", id, d.errorBytes);
}

// Turns hundredths of a dBm into whole dBmV; 48.75 dB is the offset between the two units at 75
// ohms. The cast cuts towards zero: -5500 gives -55 + 48.75 = -6.25 and returns -6.
int Mxl692Control::RfLevelDbmv(int16_t rxPowerDbHundredths) {
  return static_cast<int>(rxPowerDbHundredths / 100.0 + 48.75);
}

// Rounds tenths of a dB to whole dB by adding a half before the cut: 285 gives 28.5 + 0.5 = 29,
// and 284 gives 28.9, so 28. The value is first read as signed, so 65531 counts as -5 tenths and
// returns 0, not several thousand dB.
int Mxl692Control::MerDb(uint16_t snrDbTenths) { return static_cast<int>(static_cast<int16_t>(snrDbTenths) / 10.0 + 0.5); }

// Reports a lock only if frame, ATSC and FEC were all locked at the last successful
// GetVsbDemodStatus; before the first one the result is false.
void Mxl692Control::GetVsbInputRfLock(bool& locked) {
  std::lock_guard<std::mutex> lock(m_Lock);
  locked = m_VsbDemod.bFrameLocked && m_VsbDemod.bAtscLocked && m_VsbDemod.bFecLocked;
}

// Until GetTunerStatus has succeeded once, the power is the default 0, which converts to 48.
void Mxl692Control::GetVsbInputRfLevel(int& level) {
  std::lock_guard<std::mutex> lock(m_Lock);
  level = RfLevelDbmv(m_Tuner.rxPowerDbHundredths);
}

void Mxl692Control::GetVsbInputMer(int& mer) {
  std::lock_guard<std::mutex> lock(m_Lock);
  mer = MerDb(m_VsbDemod.snrDbTenths);
}

// The count is the one the chip reported at the last status read; nothing is added up here.
void Mxl692Control::GetvsbInputErrorsPackets(unsigned int& packets) {
  std::lock_guard<std::mutex> lock(m_Lock);
  packets = m_VsbDemod.errorPackets;
}

void Mxl692Control::GetVsbInputSelectFrequency(unsigned int& hz) {
  std::lock_guard<std::mutex> lock(m_Lock);
  hz = m_VsbFrequency;
}

// Integer division drops the remainder, so a raw gain of 1023 is reported as 255.
void Mxl692Control::GetVsbInputDemodAgc(unsigned short& agc) {
  std::lock_guard<std::mutex> lock(m_Lock);
  agc = static_cast<unsigned short>(m_Tuner.rawAgcGain / 4);
}

// Finds the row containing the channel and adds 6 MHz for each channel past the row's first:
// channel 36 is 22 past 14, giving 473 + 132 = 605 MHz. The table must have at least one real row
// before its end marker, because the out-of-range handling reads the first one.
unsigned int Mxl692Control::GetVsbInputChannelFrequency(unsigned short channel, const FrequencyLookupTable_t* table) {
  size_t last = 0;
  for (size_t i = 0; table[i].endChannel != 0; ++i) {
    last = i;
    if (table[i].firstChannel <= channel && channel < table[i].endChannel)
      return table[i].frequencyHz + 6000000u * (channel - table[i].firstChannel);
  }
  // A channel below the table is logged and tuned as the first one, so channel 0 gives 47 MHz.
  if (channel < table[0].firstChannel) {
    m_Log.error("Channel (%hu) was out of range low, setting to %hu", channel, table[0].firstChannel);
    return table[0].frequencyHz;
  }
  const FrequencyLookupTable_t& row = table[last];
  m_Log.error("Channel (%hu) was out of range high, setting to %hu", channel, row.endChannel);
  return row.frequencyHz + 6000000u * (row.endChannel - row.firstChannel);
}

// Returns a copy, since a reference would let the caller read the record while a status update is
// writing it.
Mxl692Control::TunerStatus_t Mxl692Control::Tuner() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_Tuner;
}

Mxl692Control::VsbDemodStatus_t Mxl692Control::VsbDemod() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_VsbDemod;
}

Mxl692Control::QamDemodStatus_t Mxl692Control::QamDemod() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_QamDemod;
}
