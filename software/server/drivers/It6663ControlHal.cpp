// It6663ControlHal: see It6663ControlHal.h.
#include "It6663ControlHal.h"

#include <cstring>
#include <vector>

// Passes hot-plug and EDID requests to the IT6663 library and tracks the status it reports. Init
// opens the I2C device, hands over the start values and starts the chip, in that order. After that
// the setters only store a byte, and CheckChange, called periodically, sends whatever differs from
// the applied value and then fetches the status. Several requests between two polls therefore
// collapse into the last one.
It6663ControlHal::It6663ControlHal()
    : m_requestedRxHpd(1),
      m_appliedRxHpd(1),
      m_requestedEdidMode(1),
      m_appliedEdidMode(1),
      m_i2cName("/dev/i2c-0"),
      m_logger(log4cpp::Category::getInstance("kestrel52.it6663controlhal")) {
  // Before the first poll the kept status is all zero: a chip that reports anything else
  // is logged at once.
  std::memset(&m_status, 0, sizeof m_status);
}

void It6663ControlHal::Init(unsigned char hpd, unsigned char edidMode) {
  m_logger.debug("m_I2cName = %s", m_i2cName.c_str());
  // I2cInit takes a writable char pointer while the name is a const string, so it gets a
  // NUL-terminated copy that lives until Init returns.
  std::vector<char> device(m_i2cName.begin(), m_i2cName.end());
  device.push_back('\0');
  I2cInit(device.data());
  InitParameter(hpd, edidMode);
  ChipInit();
}

void It6663ControlHal::I2cInit(char* device) { it6663I2cInterfaceInit(device); }

void It6663ControlHal::InitParameter(unsigned char hpd, unsigned char edidMode) {
  // Requested and applied are set alike, so the first CheckChange does not send the start values a
  // second time.
  m_requestedRxHpd = hpd;
  m_appliedRxHpd = hpd;
  m_requestedEdidMode = edidMode;
  m_appliedEdidMode = edidMode;
  it6663_InitParameter(hpd, edidMode);
}

void It6663ControlHal::ChipInit() { it6663_Init(); }

void It6663ControlHal::SetRxHpd(unsigned char hpd) { m_requestedRxHpd = hpd; }

void It6663ControlHal::ChangeEdidMode(unsigned char edidMode) { m_requestedEdidMode = edidMode; }

std::string It6663ControlHal::SplitterModeName(uint8_t mode) {
  static const char* const kNames[] = {"BYPASS_MODE", "YUV_RGB_CONVERT_MODE", "YUV_YUV_CONVERT_MODE",
                                       "CALING_DOWN_MODE"};
  return mode < 4 ? kNames[mode] : "";
}

// Byte 13 is padding and is not compared.
bool It6663ControlHal::Differs(const It6663Status_t& a, const It6663Status_t& b) {
  // A field added to the status must be added here too, or a change in it is neither kept nor
  // logged.
  return a.rx5v != b.rx5v || a.rxHpd != b.rxHpd || a.rxWidth != b.rxWidth || a.rxHeight != b.rxHeight ||
         a.rxRate != b.rxRate || a.rxInterlaced != b.rxInterlaced || a.tx1Hpd != b.tx1Hpd ||
         a.tx1Mode != b.tx1Mode || a.tx2Hpd != b.tx2Hpd || a.tx2Mode != b.tx2Mode || a.edidMode != b.edidMode;
}

It6663Status_t It6663ControlHal::CheckChange() {
  // Read once into a local, so the value compared, recorded and sent is the same even if a setter
  // runs in between.
  const uint8_t hpd = m_requestedRxHpd;
  if (hpd != m_appliedRxHpd) {
    m_appliedRxHpd = hpd;
    IT6663_SetRxHpd(m_appliedRxHpd);
  }
  const uint8_t edid = m_requestedEdidMode;
  if (edid != m_appliedEdidMode) {
    m_appliedEdidMode = edid;
    IT6663_ChangeEdidMode(m_appliedEdidMode);
  }
  It6663Status_t fresh;
  // Gives any field the library leaves unfilled a defined value for the comparison.
  std::memset(&fresh, 0, sizeof fresh);
  IT6663_CheckChange(&fresh);
  if (Differs(fresh, m_status)) {
    m_status = fresh;
    LogStatus();
  }
  return m_status;
}

void It6663ControlHal::LogStatus() const {
  const It6663Status_t& s = m_status;
  m_logger.debug("RX HPD control %s", m_appliedRxHpd ? "AUTO" : "OFF");
  m_logger.debug("RX 5V %s, RX HPD %s", s.rx5v ? "ON" : "OFF", s.rxHpd ? "Height" : "Low");
  m_logger.debug("RX video : %dx%d %s%d", s.rxWidth, s.rxHeight, s.rxInterlaced ? "i" : "P", s.rxRate);
  m_logger.debug("TX1 HPD %s", s.tx1Hpd ? "Height" : "Low");
  m_logger.debug("TX1 splitter mode %d,(BYPASS_MODE = 0,YUV_RGB_CONVERT_MODE =1,YUV_YUV_CONVERT_MODE = 2,"
                 "CALING_DOWN_MODE = 3)",
                 s.tx1Mode);
  m_logger.debug("TX2 HPD %s", s.tx2Hpd ? "Height" : "Low");
  m_logger.debug("TX2 splitter mode %d,(BYPASS_MODE = 0,YUV_RGB_CONVERT_MODE =1,YUV_YUV_CONVERT_MODE = 2,"
                 "CALING_DOWN_MODE = 3)",
                 s.tx2Mode);
  m_logger.debug("EDID mode = %d,( EDID2K = 0, EDID4K = 1, EDIDCopy = 2, EDIDCompose = 3)", s.edidMode);
}
