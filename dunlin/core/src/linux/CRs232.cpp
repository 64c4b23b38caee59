// Serial port over termios: raw 8N1, ten speeds, optional RTS/CTS or XON/XOFF.
#include "CRs232.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "MyPrintf.h"

namespace XP {

struct CRs232::Handle_t {
  int descriptor = -1;
  termios saved;    // the device's settings at Open, written back at Close
  termios working;  // applied at Open; carried over to the next Open
};

namespace {

// Control flags of a fresh port: CS8, CREAD, CLOCAL and PARODD (parity stays disabled,
// so PARODD has no effect).
const tcflag_t kInitialControlFlags = 0x1CAB0;

bool SpeedCode(int baud, speed_t& code) {
  switch (baud) {
    case 9600: code = B9600; return true;
    case 19200: code = B19200; return true;
    case 38400: code = B38400; return true;
    case 57600: code = B57600; return true;
    case 115200: code = B115200; return true;
    case 230400: code = B230400; return true;
    case 460800: code = B460800; return true;
    case 921600: code = B921600; return true;
    case 1152000: code = B1152000; return true;
    case 1500000: code = B1500000; return true;
    default: return false;
  }
}

void InitialSettings(termios& t) {
  std::memset(&t, 0, sizeof t);
  t.c_iflag = IGNPAR;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag = kInitialControlFlags;
  t.c_line = 0;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 10;
}

}  // namespace

CRs232::CRs232() : m_Handle(new Handle_t) {
  InitialSettings(m_Handle->saved);
  InitialSettings(m_Handle->working);
}

CRs232::~CRs232() { Close(); }

bool CRs232::Open(const std::string& device, int baud, FlowControl_e flow) {
  EmptyPrint("Connecting to device: %s", device.c_str());
  // A speed the port cannot be set to is refused: the line must not be opened at B0,
  // which hangs it up.
  speed_t speed;
  if (!SpeedCode(baud, speed)) {
    MyPrintf("Error opening port: %s (unsupported speed %d)", device.c_str(), baud);
    return false;
  }
  // Opening again must not leak the first descriptor or its saved settings.
  if (IsValid() && !Close()) return false;
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    MyPrintf("Error opening port: %s", device.c_str());
    return false;
  }
  ::tcgetattr(fd, &m_Handle->saved);

  termios& t = m_Handle->working;
  // The speed goes into the baud bits of the control flags only.
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CBAUD)) | speed;
  t.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE);
  t.c_cflag |= CS8;
  t.c_iflag = IGNPAR;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // Flow control is exactly what this Open asks for: RTS/CTS from an earlier Open must
  // not stay on a port opened without flow control (writes would wait for CTS).
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  if (flow == FLOW_HARDWARE) {
    t.c_cflag |= CRTSCTS;
  } else if (flow == FLOW_SOFTWARE) {
    // Any byte resumes output: a stray XOFF (line noise, a peer that never sends XON) must
    // not hold the line for good.
    t.c_iflag |= IXON | IXOFF | IXANY;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
  }
  ::tcflush(fd, TCIFLUSH);
  ::tcsetattr(fd, TCSANOW, &t);
  m_Handle->descriptor = fd;
  EmptyPrint("Connected to device: %s", device.c_str());
  return true;
}

bool CRs232::IsValid() const { return m_Handle->descriptor != -1; }

unsigned int CRs232::Read(CSlice<unsigned char>& slice) {
  if (!IsValid()) return 0;
  const ssize_t n = ::read(m_Handle->descriptor, slice.GetBegin(), slice.GetSize());
  return n > 0 ? static_cast<unsigned int>(n) : 0;
}

unsigned int CRs232::Read(CSlice<unsigned char>& slice, unsigned int ms) {
  if (!IsValid()) return 0;
  pollfd p{m_Handle->descriptor, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(ms)) <= 0) return 0;
  return Read(slice);
}

unsigned int CRs232::Write(const CSlice<unsigned char>& slice) {
  if (!IsValid()) return 0;
  const ssize_t n = ::write(m_Handle->descriptor, slice.GetBegin(), slice.GetSize());
  return n > 0 ? static_cast<unsigned int>(n) : 0;
}

bool CRs232::Flush() const { return IsValid() && ::tcdrain(m_Handle->descriptor) == 0; }

// TCOON alone restarts only output stopped by TCOOFF; stopping first makes it restart output
// that a received XOFF stopped as well.
bool CRs232::ResumeOutput() const {
  return IsValid() && ::tcflow(m_Handle->descriptor, TCOOFF) == 0 && ::tcflow(m_Handle->descriptor, TCOON) == 0;
}

bool CRs232::Close() {
  if (!IsValid()) return true;
  ::tcsetattr(m_Handle->descriptor, TCSANOW, &m_Handle->saved);
  // Linux frees the descriptor even when close reports an error: keeping the number would
  // let a later Close or Open close whatever file reuses it.
  const int fd = m_Handle->descriptor;
  m_Handle->descriptor = -1;
  return ::close(fd) == 0 || errno == EINTR;
}

}  // namespace XP
