// IT6801 driver: set-up, register access, hot-plug, timing measurement, format detection,
// status report and the FPGA audio routing.
#include "It6801ControlHal.h"

#include "CMutex.h"
#include "CMutexLock.h"
#include "I2cCommunicator.h"
#include "IMemAdapter.h"
#include "It6801Tables.h"

#include <cstring>

namespace {

// Drives the IT6801 HDMI receiver over I2C and routes its audio through FPGA registers.
// InitializeIt6801 resets the software record m_Info and loads the chip from tables;
// UpdateIt6801VideoInfo later reads the timing counters and stores its results in that record.
// Format detection, lock state and the status report use the stored timing, so they are only as
// fresh as the last measurement. One process-wide mutex covers the chip and the record, and
// helpers that do not lock need their caller to hold it.
const uint8_t kChipAddress = 0x48;
const unsigned int kResetPin = 21;

// The last detected format, one value for the whole process (guarded by the chip lock);
// it only decides what is logged.
VideoFormat_e g_PreviousFormat = VIDEOFORMAT_UNKNOWN;

const char* SampleRateText(AudioSampleRate_e rate) {
  switch (rate) {
    case AUDIOSAMPLERATE_32K:
      return "32.0KHz";
    case AUDIOSAMPLERATE_44_1K:
      return "44.1KHz";
    case AUDIOSAMPLERATE_48K:
      return "48.0KHz";
    case AUDIOSAMPLERATE_88_2K:
      return "88.2KHz";
    case AUDIOSAMPLERATE_96K:
      return "96.0KHz";
    case AUDIOSAMPLERATE_176_4K:
      return "176.4KHz";
    case AUDIOSAMPLERATE_192K:
      return "192.0KHz";
    default:
      return "Unknow";
  }
}

}  // namespace

// Locked methods call other locked methods, such as GetIt6801InputLock calling
// GetIt6801InputVideoFormat, so this mutex must let the owning thread lock it again.
XP::CMutex& It6801ControlHal::ChipMutex() {
  static XP::CMutex mutex("It6801");
  return mutex;
}

// Holds the chip lock for the object's lifetime, so a caller can run several calls as one
// uninterrupted sequence.
It6801ControlHal::ChipHold::ChipHold() { ChipMutex().Lock(); }

It6801ControlHal::ChipHold::~ChipHold() { ChipMutex().Unlock(); }

It6801ControlHal::It6801ControlHal(I2cCommunicator& i2c, IMemAdapter& mem)
    : m_Communicator(new It6801Communicator(i2c)),
      m_Mem(mem),
      m_ChipAddress(kChipAddress),
      m_OutputReady(0),
      m_LastVFreq(0),
      m_Log(log4cpp::Category::getInstance("kestrel.it6801controlhal")),
      m_Sleep(Pause::Sleep) {
  // It6801DeviceInfoInit leaves some fields alone, so this is what gives those their first value.
  std::memset(&m_Info, 0, sizeof m_Info);
  ChipMutex();  // made before any thread can race to make it
}

It6801ControlHal::~It6801ControlHal() {}

// Register access ----------------------------------------------------------------------

uint8_t It6801ControlHal::HdmiRxRead(uint8_t reg) {
  // A failed read returns 0, which callers cannot tell from a register that holds 0. The 5 V
  // check, for instance, then sees no power.
  uint8_t value = 0;
  if (m_Communicator->It6801ReadRegister(m_ChipAddress, reg, &value) != 0) {
    m_Log.debug("HDMI I2C ERROR !!!");
    m_Log.debug("Read Reg0x%x=0x%x ", reg, 0);
    return 0;
  }
  return value;
}

uint8_t It6801ControlHal::HdmiRxWrite(uint8_t reg, uint8_t value) {
  int rc = m_Communicator->It6801WriteRegister(m_ChipAddress, reg, value);
  if (rc != 0) {
    m_Log.debug("HDMI I2C ERROR !!!");
    m_Log.debug("Write Reg0x%x=0x%x ", reg, value);
  }
  // The bus result -1 comes back as 255; 0 still means success.
  return static_cast<uint8_t>(rc);
}

// A failed read writes the masked bits over zeros: a bank switch must still happen.
uint8_t It6801ControlHal::HdmiRxSet(uint8_t reg, uint8_t mask, uint8_t value) {
  // Bits outside the mask are kept: 0x84 with mask 0x03 and value 0x01 becomes 0x85. These are two
  // transfers, so the chip lock must span both. The result is that of the write alone.
  return HdmiRxWrite(reg, static_cast<uint8_t>((HdmiRxRead(reg) & ~mask) | (value & mask)));
}

void It6801ControlHal::HdmiRxBytesWrite(uint8_t reg, uint8_t count, const uint8_t* data) {
  if (count == 0) return;
  // The communicator ignores the results of single transfers and returns an error just for a null
  // pointer, which is why the log line below checks data. The cast is needed because its parameter
  // is not const, though it only reads the bytes.
  if (m_Communicator->It6801WriteRegisterBytes(m_ChipAddress, reg, count, const_cast<uint8_t*>(data)) != 0) {
    m_Log.debug("IT6801 I2C ERROR !!!");
    m_Log.debug("Write Reg0x%x=0x%x ", reg, data ? data[0] : 0);
  }
}

// The bank is the low two bits of 0x0F. Code that leaves bank 0 must switch back, because the
// reads in the measuring and status methods do not select a bank themselves.
void It6801ControlHal::ChangeBank(uint8_t bank) { HdmiRxSet(0x0F, 0x03, bank & 3); }

// Reset and set-up ---------------------------------------------------------------------

void It6801ControlHal::ResetIt6801() {
  XP::CMutexLock lock(ChipMutex());
  m_Log.debug("%s\n", "ResetIt6801");
  // The reset is low for 100 ms, then high with another 100 ms before the chip is used. The lock
  // is held throughout, so other threads wait about 200 ms. Register set-up is a separate call,
  // InitializeIt6801.
  m_Gpio.SetGpio(kResetPin, false, GpioControl::GPIO_PIN_TYPE_0);
  m_Sleep(100);
  m_Gpio.SetGpio(kResetPin, true, GpioControl::GPIO_PIN_TYPE_0);
  m_Sleep(100);
}

void It6801ControlHal::InitializeIt6801() {
  XP::CMutexLock lock(ChipMutex());
  VerifyIt6801Chip();
  It6801DeviceInfoInit();
  It6801InitRegisterTable(IT6801_REGISTERS_INIT_TABLE);
  ConfigIt6801EdidRam(IT6801_EDID_INIT_TABLE);
  // Comes after the register table, so port 0 is selected whatever the table wrote to 0x51.
  SelectIt6801Port(PORT_0);
}

// A chip that does not identify itself is set up all the same.
void It6801ControlHal::VerifyIt6801Chip() {
  static const uint8_t kId[4] = {0x54, 0x49, 0x02, 0x68};
  // Compares registers 0 to 3, up to three times with no pause between tries. A failed read counts
  // as 0 and so cannot match this identity. The outcome is only logged.
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint8_t id[4];
    for (uint8_t i = 0; i < 4; ++i) id[i] = HdmiRxRead(i);
    if (std::memcmp(id, kId, sizeof kId) == 0) {
      m_Log.debug("%s OK , Find It6801 Chip I2C Addr 0x%x", "VerifyIt6801Chip", m_ChipAddress);
      return;
    }
    m_Log.error("%s Addr:0x%x Can not find It6801 Chip", "VerifyIt6801Chip", m_ChipAddress);
  }
}

// The timing record, the AVI InfoFrame fields and the physical addresses survive a second
// set-up; everything else starts over.
void It6801ControlHal::It6801DeviceInfoInit() {
  It6801OutputVideoModeConfig(VIDEOFORMAT_1280x720P_60);  // format 20: mode 4
  It6801DeviceInfo_t& d = m_Info;
  d.currentPort = PORT_0;
  d.outputColour = 1;
  d.inputColour = 0;
  // Both ports start with cleared equaliser records and error counters, each record carrying its
  // own port number.
  for (int p = 0; p < 2; ++p) {
    std::memset(&d.eq[p], 0, sizeof d.eq[p]);
    d.eq[p].ucEQState = 255;
    d.eq[p].ucPortID = static_cast<uint8_t>(p);
    d.eccCount[p] = d.deskewCount[p] = 0;
    d.waitCount[p] = 0;
    d.ampApplied[p] = d.ampValid[p] = 0;
    d.amp[p][0] = d.amp[p][1] = d.amp[p][2] = 0;
  }
  d.colourDepth = 0;
  d.audioCountdown = 0;
  std::memset(&d.audioCaps, 0, sizeof d.audioCaps);
  d.videoState = VSTATE_INIT;
  d.audioState = ASTATE_AUDIO_OFF;
  d.detectedWidth = d.detectedHeight = d.detectedFrameRate = 0;
  d.detectedScan = 0;
  d.reportedVideoState = d.reportedAudioState = 0;
  d.syncLossCount = 0;
  d.eqEventFlags = 0;
  d.hdcpContentOff = 0;
  d.modeFlags = 0;
}

void It6801ControlHal::It6801InitRegisterTable(const It6801Register_t* table) {
  // Entries are applied in order as masked writes until one with register 0xFF, so every table
  // needs that end mark and cannot program register 0xFF itself.
  for (const It6801Register_t* step = table; step->reg != 0xFF; ++step) HdmiRxSet(step->reg, step->mask, step->value);
}

// Hot-plug ------------------------------------------------------------------------------

void It6801ControlHal::SetIt6801PortHpd(Port_e port, Enable_e enable) {
  XP::CMutexLock lock(ChipMutex());
  m_Log.error("%s port:%d enable:%d", "SetIt6801PortHpd", port, enable);
  if (port == PORT_0) {
    if (enable == ENABLE_DISABLED) {
      ChangeBank(1);
      HdmiRxSet(0xB0, 0x03, 0x01);
      // Both branches return to bank 0 before the lock is released, so the next user finds the
      // bank it expects.
      ChangeBank(0);
    } else if (CheckPlug5VPower(PORT_0)) {
      // Switching on without 5 V writes nothing and is not remembered; the caller has to ask again
      // once power is there.
      ChangeBank(1);
      HdmiRxSet(0xB0, 0x03, 0x03);
      ChangeBank(0);
    }
  } else if (port != PORT_1) {
    m_Log.error("%s invalid port:%d", "SetIt6801PortHpd", port);
  }
}

void It6801ControlHal::It6801HpdControl(uint8_t port, uint8_t on) {
  // Makes the same register change as SetIt6801PortHpd but takes no lock, so the caller must hold
  // the chip lock across the bank switch. Ports other than 0 are ignored.
  if (port != PORT_0) return;
  if (on) {
    if (!CheckPlug5VPower(PORT_0)) return;
    m_Log.debug("Port 0 HPD 1 HDMI \r\n");
    ChangeBank(1);
    HdmiRxSet(0xB0, 0x03, 0x03);
    ChangeBank(0);
  } else {
    m_Log.debug("Port 0 HPD 0 HDMI \r\n");
    ChangeBank(1);
    HdmiRxSet(0xB0, 0x03, 0x01);
    ChangeBank(0);
  }
}

void It6801ControlHal::SelectIt6801Port(Port_e port) {
  XP::CMutexLock lock(ChipMutex());
  // UpdateIt6801VideoInfo reads this same bit to decide which port's clock count to use.
  HdmiRxSet(0x51, 0x01, port != PORT_0 ? 1 : 0);
}

// Measurement and detection ---------------------------------------------------------------

// The TMDS clock in MHz from a port's count and its reference select bits of 0x90.
uint32_t It6801ControlHal::TmdsClock(uint8_t port, uint8_t count, uint8_t select) const {
  // A zero count means no clock figure and avoids dividing by zero. The first select bit wins if
  // both are set: on port 0, select 0x01 with count 41 gives 6144 / 41 = 149.
  if (count == 0) return 0;
  const uint8_t first = port == PORT_0 ? 0x01 : 0x04;
  const uint8_t second = port == PORT_0 ? 0x02 : 0x08;
  uint32_t reference = (select & first) ? 6144 : (select & second) ? 12288 : 3072;
  return reference / count;
}

void It6801ControlHal::UpdateIt6801VideoInfo() {
  It6801DeviceInfo_t& d = m_Info;
  // The count runs inversely to the pixel clock: 22 gives 3264 / 22 = 148, and 44 gives 74. A
  // count of 0 is taken as 1, which avoids the division by zero and lands in the highest class.
  uint8_t count = HdmiRxRead(0x9A);
  const uint32_t pclkClass = 3264 / (count ? count : 1);

  uint32_t tmds;
  if (HdmiRxRead(0x51) & 0x01) {
    m_Log.debug("%s port1 hdmi acitve", "UpdateIt6801VideoInfo");
    uint8_t n = HdmiRxRead(0x92);
    tmds = TmdsClock(PORT_1, n, HdmiRxRead(0x90));
    m_Log.debug("%s port1 TMDS CLK = %d", "UpdateIt6801VideoInfo", static_cast<int>(tmds));
  } else {
    uint8_t n = HdmiRxRead(0x91);
    tmds = TmdsClock(PORT_0, n, HdmiRxRead(0x90));
  }

  // Widths are 14-bit, heights 12-bit fields.
  const uint32_t totalWidth = (HdmiRxRead(0x9D) & 0x3Fu) << 8 | HdmiRxRead(0x9C);
  const uint32_t activeWidth = (HdmiRxRead(0x9F) & 0x3Fu) << 8 | HdmiRxRead(0x9E);
  // One register holds the upper four bits of both heights, total in the low half and active in
  // the high half. With 0xA4 = 0x44, 0xA3 = 0x65 and 0xA5 = 0x38 the total is 0x465 = 1125 and the
  // active height 0x438 = 1080.
  const uint8_t heights = HdmiRxRead(0xA4);
  const uint32_t totalHeight = (heights & 0x0Fu) << 8 | HdmiRxRead(0xA3);
  const uint32_t activeHeight = (heights >> 4 & 0x0Fu) << 8 | HdmiRxRead(0xA5);
  const uint8_t interlaced = (HdmiRxRead(0x99) & 0x02) ? 1 : 0;

  // The coarse class is replaced by a nominal clock in hertz, so the rate below depends on the
  // exact totals and not on the rounded count. Class 148, for example, becomes 148500000.
  uint64_t reference;
  if (pclkClass >= 201)
    reference = 297000000;
  else if (pclkClass >= 101)
    reference = 148500000;
  else if (pclkClass >= 51)
    reference = 74250000;
  else if (pclkClass >= 21)
    reference = 27000000;
  else
    reference = 13500000;

  // Hundredths of a hertz.
  uint64_t vFreq = 0;
  // Dividing by the width first gives the line rate: 148500000 / 2200 = 67500, then 67500 * 100 /
  // 1125 = 6000, or 60.00 Hz. Zero totals leave the rate at 0.
  if (totalWidth != 0 && totalHeight != 0) vFreq = ((reference / totalWidth) * 100) / totalHeight;
  if (vFreq != m_LastVFreq) {
    m_Log.debug("vFreq = %d", static_cast<int>(vFreq));
    m_LastVFreq = vFreq;
  }

  // Each window absorbs rounding around a nominal rate, so 6005 becomes 6000. Anything outside the
  // windows, including 0, falls to 2400.
  uint32_t rateClass;
  if (vFreq >= 5950 && vFreq <= 6049)
    rateClass = 6000;
  else if (vFreq >= 4950 && vFreq <= 5049)
    rateClass = 5000;
  else if (vFreq >= 2950 && vFreq <= 3049)
    rateClass = 3000;
  else if (vFreq >= 2450 && vFreq <= 2549)
    rateClass = 2500;
  else
    rateClass = 2400;

  d.detectedWidth = activeWidth;
  d.detectedScan = interlaced;
  // Interlaced counters describe one field, so the height is doubled and the rate halved: 540
  // active lines at 6000 become 1080 lines at 30.
  if (interlaced) {
    d.detectedHeight = 2 * activeHeight;
    d.detectedFrameRate = rateClass / 200;
  } else {
    d.detectedHeight = activeHeight;
    d.detectedFrameRate = rateClass / 100;
  }
  // The raw measurements are kept beside the derived ones for the status report, so activeHeight
  // stays the height of a single field.
  d.tmdsClock = tmds;
  d.activeWidth = activeWidth;
  d.activeHeight = activeHeight;
  d.totalWidth = totalWidth;
  d.totalHeight = totalHeight;
  d.pixelClockClass = pclkClass;
}

VideoFormat_e It6801ControlHal::GetIt6801InputVideoFormat() {
  XP::CMutexLock lock(ChipMutex());
  // Without 5 V the stored timing may belong to a source that has gone, so it is not looked up.
  if (!GetPlug5VPowerState(PORT_0)) return VIDEOFORMAT_UNKNOWN;
  const It6801DeviceInfo_t& d = m_Info;
  VideoFormat_e format = VIDEOFORMAT_UNKNOWN;
  for (unsigned i = 0; i < It6801::kFormatTableSize; ++i) {
    const It6801::FormatRow& row = It6801::kFormatTable[i];
    // All four values must be equal, and the first matching row wins, so the order of the table
    // matters if rows share the same timing.
    if (row.width == d.detectedWidth && row.height == d.detectedHeight && row.frameRate == d.detectedFrameRate &&
        row.interlaced == d.detectedScan) {
      format = row.format;
      break;
    }
  }
  if (format != g_PreviousFormat) {
    m_Log.debug(" width = %d, height = %d, frameRate = %d, scanMode = %d", static_cast<int>(d.detectedWidth),
                static_cast<int>(d.detectedHeight), static_cast<int>(d.detectedFrameRate),
                static_cast<int>(d.detectedScan));
    g_PreviousFormat = format;
  }
  return format;
}

void It6801ControlHal::It6801ReportStatus(std::map<std::string, std::string>& status) {
  // One lock over the whole report keeps a measurement from changing the fields halfway. The
  // sample rate is read from the chip now; the rest comes from the record.
  XP::CMutexLock lock(ChipMutex());
  const It6801DeviceInfo_t& d = m_Info;
  // insert() keeps a value the caller already holds.
  status.insert({"src_audioSampleRate", SampleRateText(GetIt6801InputAudioSampleRate())});
  status.insert({"src_tmdSclk", std::to_string(d.tmdsClock)});
  status.insert({"src_hActive", std::to_string(d.activeWidth)});
  status.insert({"src_vActive", std::to_string(d.activeHeight)});
  status.insert({"src_hTotal", std::to_string(d.totalWidth)});
  status.insert({"src_vTotal", std::to_string(d.totalHeight)});
  status.insert({"src_pCLK", std::to_string(d.pixelClockClass)});
  // An interlaced source reads like 1920x1080I30 here, with full frame height and frame rate,
  // while src_vActive shows 540.
  status.insert({"src_streamInfo", std::to_string(d.detectedWidth) + "x" + std::to_string(d.detectedHeight) +
                                       (d.detectedScan ? "I" : "P") + std::to_string(d.detectedFrameRate)});
  status.insert({"output_configMode", It6801::OutputModeName(d.outputConfigMode)});
}

// Status getters ----------------------------------------------------------------------------

Lock_e It6801ControlHal::GetIt6801InputLock() {
  XP::CMutexLock lock(ChipMutex());
  if (!GetPlug5VPowerState(PORT_0)) return LOCK_UNLOCKED;
  // Locked means that the stored timing matches a known format, so a signal with an unlisted
  // timing counts as unlocked.
  return GetIt6801InputVideoFormat() != VIDEOFORMAT_UNKNOWN ? LOCK_LOCKED : LOCK_UNLOCKED;
}

HdmiInputMode_e It6801ControlHal::GetIt6801InputMode() {
  XP::CMutexLock lock(ChipMutex());
  return IsHdmiMode() ? HDMIINPUTMODE_HDMI : HDMIINPUTMODE_DVI;
}

Encryption_e It6801ControlHal::GetIt6801InputEncryption() {
  XP::CMutexLock lock(ChipMutex());
  return (HdmiRxRead(0x93) & 0x01) ? ENCRYPTION_HDCP : ENCRYPTION_NONE;
}

AudioSampleRate_e It6801ControlHal::GetIt6801InputAudioSampleRate() {
  // Only the low four bits matter: 0xA2 is read as code 2, giving 48 kHz.
  XP::CMutexLock lock(ChipMutex());
  // The IEC 60958 sampling-frequency code.
  switch (HdmiRxRead(0xAE) & 0x0F) {
    case 3:
      return AUDIOSAMPLERATE_32K;
    case 0:
      return AUDIOSAMPLERATE_44_1K;
    case 2:
      return AUDIOSAMPLERATE_48K;
    case 8:
      return AUDIOSAMPLERATE_88_2K;
    case 10:
      return AUDIOSAMPLERATE_96K;
    case 12:
      return AUDIOSAMPLERATE_176_4K;
    case 14:
      return AUDIOSAMPLERATE_192K;
    default:
      return AUDIOSAMPLERATE_UNKNOWN;
  }
}

uint32_t It6801ControlHal::GetIt6801InputVideoReadyState() {
  XP::CMutexLock lock(ChipMutex());
  // The reported states are plain stored values: the setters below write them, set-up clears them
  // to 0, and no chip register is involved. They are separate from videoState and audioState.
  return m_Info.reportedVideoState;
}

uint32_t It6801ControlHal::GetIt6801InputAudioReadyState() {
  XP::CMutexLock lock(ChipMutex());
  return m_Info.reportedAudioState;
}

void It6801ControlHal::SetIt6801InputVideoReadyState(VideoStateType_e state) {
  XP::CMutexLock lock(ChipMutex());
  m_Info.reportedVideoState = static_cast<uint32_t>(state);
}

void It6801ControlHal::SetIt6801InputAudioReadyState(AudioStateType_e state) {
  XP::CMutexLock lock(ChipMutex());
  m_Info.reportedAudioState = static_cast<uint32_t>(state);
}

uint8_t It6801ControlHal::GetIt6801AudioVideoOutputReady() {
  XP::CMutexLock lock(ChipMutex());
  return m_OutputReady;
}

uint16_t It6801ControlHal::GetIt6801ChipId() {
  XP::CMutexLock lock(ChipMutex());
  uint8_t high = HdmiRxRead(0x03);
  uint8_t low = HdmiRxRead(0x02);
  m_Log.debug("%s deviceIdH = 0x%x, deviceIdL = 0x%x", "GetIt6801ChipId", high, low);
  // The registers hold the low byte first; the identity VerifyIt6801Chip expects gives 0x6802.
  return static_cast<uint16_t>(high << 8 | low);
}

uint8_t It6801ControlHal::GetPlug5VPowerState(Port_e port) {
  XP::CMutexLock lock(ChipMutex());
  // Bit 0 is the 5 V state; any port other than PORT_0 uses 0x0B.
  return HdmiRxRead(port == PORT_0 ? 0x0A : 0x0B) & 0x01;
}

void It6801ControlHal::ConfigureIt6801() {}

void It6801ControlHal::SetHdcpEnable(Enable_e) {}

void It6801ControlHal::GetHdmiMode() {}

// Audio routing through the FPGA -------------------------------------------------------------

void It6801ControlHal::ConfigDefaultAudioFormat() {
  // Held across both calls, so another thread's routing through this object cannot land between
  // them.
  XP::CMutexLock lock(ChipMutex());
  It6801SetAudioChannel(IT6801_AUDIO_SRC_0, AUDIO_OUTPUT_CHANNEL_0);
  It6801SetAudioFormatSelectToVixs(AUDIO_FORMAT_SELECT_0, AUDIO_OUTPUT_CHANNEL_0);
}

void It6801ControlHal::It6801SetAudioChannel(It6801AudioSrc_e src, AudioOutputChannel_e channel) {
  XP::CMutexLock lock(ChipMutex());
  m_Log.debug("%s() audioSrc %d, audioOutputChannel %d", "It6801SetAudioChannel", src, channel);
  const unsigned int reg = channel == AUDIO_OUTPUT_CHANNEL_1 ? 0xC01 : 0xC00;
  // Clearing the low four bits removes the previous source. Source 0 adds nothing and so leaves
  // them zero; any channel other than 1 uses 0xC00.
  unsigned int word = m_Mem.Read(reg) & ~0xFu;
  if (src == IT6801_AUDIO_SRC_1)
    word |= 0x01;
  else if (src == IT6801_AUDIO_SRC_2)
    word |= 0xFF;
  m_Mem.Write(reg, word);
}

void It6801ControlHal::It6801SetAudioFormatSelectToVixs(AudioFormatSelect_e format, AudioOutputChannel_e channel) {
  XP::CMutexLock lock(ChipMutex());
  // Both channels share this word, so it is read first to keep the other channel's bit. Channel 0
  // owns bit 0 and channel 1 bit 1: a word of 0x1 with a nonzero format on channel 1 becomes 0x3.
  // Another channel value writes the word back unchanged.
  unsigned int word = m_Mem.Read(0xC0C);
  const unsigned int on = format != AUDIO_FORMAT_SELECT_0 ? 1 : 0;
  if (channel == AUDIO_OUTPUT_CHANNEL_0)
    word = (word & ~0x1u) | on;
  else if (channel == AUDIO_OUTPUT_CHANNEL_1)
    word = (word & ~0x2u) | on << 1;
  m_Log.debug("%s() audioFormat %d, audioOutputChannel %d regValue 0x%x", "It6801SetAudioFormatSelectToVixs", format,
              channel, word);
  m_Mem.Write(0xC0C, word);
}
