// A serial port in raw 8N1 mode at one of ten speeds, with optional RTS/CTS or
// XON/XOFF flow control (any received byte resumes output, as an XON does); the device gets back the settings it had when the port closes.
// One reader and one writer thread may use an open port at the same time; opening and
// closing belong to the owner.
#pragma once

#include <string>

#include "CScopedPtr.h"
#include "CSlice.h"
#include "CUncopyable.h"

namespace XP {

class CRs232 : public CUncopyable {
 public:
  enum FlowControl_e { FLOW_NONE = 0, FLOW_HARDWARE = 1, FLOW_SOFTWARE = 2 };

  struct Handle_t;

  CRs232();
  ~CRs232();

  // Opens the device read-write (not as controlling terminal) at baud, one of 9600,
  // 19200, 38400, 57600, 115200, 230400, 460800, 921600, 1152000, 1500000. Any other
  // speed, or a device that cannot be opened ("Error opening port: %s"), gives false.
  // An open port is closed (its settings restored) first.
  bool Open(const std::string& device, int baud, FlowControl_e flow);
  bool IsValid() const;

  // One read of up to the slice's size; 0 on error. Blocks until a byte is there.
  unsigned int Read(CSlice<unsigned char>& slice);
  // Waits up to ms for input first; 0 when nothing came.
  unsigned int Read(CSlice<unsigned char>& slice, unsigned int ms);
  // One write; 0 on error.
  unsigned int Write(const CSlice<unsigned char>& slice);
  // Waits until all queued output has been transmitted.
  bool Flush() const;
  // Restarts output that a received XOFF holds; false when the port is closed.
  bool ResumeOutput() const;
  // Restores the saved settings and closes; true at once when closed.
  bool Close();

 private:
  CScopedPtr<Handle_t> m_Handle;
};

}  // namespace XP
