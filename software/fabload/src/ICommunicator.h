// A window of memory behind the FPGA, reached by byte offsets (unsigned 32-bit). Used on
// the loader's thread.
#pragma once

#include <cstdint>

class ICommunicator {
 public:
  virtual ~ICommunicator() {}
  virtual uint8_t Read8(uint32_t offset) = 0;
  virtual bool Write8(uint32_t offset, uint8_t value) = 0;
  virtual uint16_t Read16(uint32_t offset) = 0;
  virtual bool Write16(uint32_t offset, uint16_t value) = 0;
  virtual uint32_t Read32(uint32_t offset) = 0;
  virtual bool Write32(uint32_t offset, uint32_t value) = 0;
  // Reads the word at offset until (word & mask) == value (true) or timeout milliseconds
  // have passed (false); it reads at least once.
  virtual bool WaitForCondition(uint32_t offset, uint32_t mask, uint32_t value, uint32_t timeout) = 0;
  // Bytes the window spans: nothing may be written at or past it.
  virtual uint32_t GetSize() const = 0;
};
