// The FPGA's DDR memory as a window of 32-bit words over a mapping of physical memory
// (MemAdapter). 8- and 16-bit access is not offered. A window that could not be mapped
// reads 0 and drops writes. Used on the loader's thread.
#pragma once

#include <memory>

#include "ICommunicator.h"
#include "MemAdapter.h"

class CIoCommunicator : public ICommunicator {
 public:
  CIoCommunicator() = default;
  ~CIoCommunicator() override = default;
  CIoCommunicator(const CIoCommunicator&) = delete;
  CIoCommunicator& operator=(const CIoCommunicator&) = delete;

  // Maps size bytes from the physical address (MemAdapter::ANONYMOUS_ADDRESS: anonymous
  // memory), replacing any earlier window. The result is the mapping's validity.
  bool Initialize(unsigned int base, unsigned int size);

  uint8_t Read8(uint32_t offset) override;
  bool Write8(uint32_t offset, uint8_t value) override;
  uint16_t Read16(uint32_t offset) override;
  bool Write16(uint32_t offset, uint16_t value) override;
  uint32_t Read32(uint32_t offset) override;
  // Always true: a write to an unmapped window is dropped silently.
  bool Write32(uint32_t offset, uint32_t value) override;
  bool WaitForCondition(uint32_t offset, uint32_t mask, uint32_t value, uint32_t timeout) override;
  // The size asked for, mapped or not.
  uint32_t GetSize() const override { return m_Size; }

 private:
  bool m_Valid = false;
  std::unique_ptr<MemAdapter> m_Adapter;
  uint32_t m_Size = 0;
};
