// Seam under MemAdapter: one mapped window of 32-bit words. The unit's mapping maps
// "/dev/mem" (or anonymous shared memory) and loads and stores through the pointer; the
// simulated board's mapping serves the Ethernet controllers' blocks from their models and
// anonymous windows from memory. The caller checks offsets and serialises accesses.
#pragma once

#include <cstdint>
#include <string>

namespace BoardIo {

class IMemWindow {
 public:
  virtual ~IMemWindow() = default;
  virtual bool MapAnonymous(unsigned int size) = 0;
  // Maps size bytes of the physical-memory device (path resolved) from a page-aligned address.
  virtual bool MapPhysical(const std::string& devicePath, unsigned int address, unsigned int size) = 0;
  virtual bool IsMapped() const = 0;
  virtual unsigned int Size() const = 0;
  // offset + 4 <= Size(), offset a multiple of 4.
  virtual uint32_t Load(unsigned int offset) = 0;
  virtual void Store(unsigned int offset, uint32_t value) = 0;
  // The mapped words themselves when a load or store is nothing but a memory access, so
  // that callers may reach them without the call and the lock; null while unmapped or
  // where code serves each access.
  virtual uint32_t* Words() { return nullptr; }
  virtual void Unmap() = 0;
};

}  // namespace BoardIo
