// A pool of equal byte buffers for the packet path (received datagrams, frames): GetBuffer
// gives a whole buffer as a slice that returns to the pool with its last reference. Taking
// and returning allocate nothing. An exhausted pool gives an empty slice and counts it; the
// caller drops what it would have stored. The storage lives until the pool is gone and the
// last buffer is back, so destroying a pool while subscribers hold frames is safe.
// Threads: any thread takes; buffers return on whichever thread drops them (XP::CSlicePool).
#pragma once

#include <atomic>
#include <cstdint>

#include "CSlice.h"
#include "CSlicePool.h"

namespace Vireo {

class BufferPool {
 public:
  BufferPool(unsigned int count, unsigned int size) : m_Pool(count, size), m_Exhausted(0) {}

  // A buffer of GetBufferSize() bytes (old contents), or an empty slice when none is free.
  XP::CSlice<unsigned char> GetBuffer() {
    XP::CSlice<unsigned char> buffer = m_Pool.Take();
    if (buffer.GetSize() == 0) m_Exhausted.fetch_add(1, std::memory_order_relaxed);
    return buffer;
  }

  unsigned int GetBufferCount() const { return m_Pool.GetCount(); }
  unsigned int GetBufferSize() const { return m_Pool.GetSize(); }
  unsigned int GetFreeCount() const { return m_Pool.GetFree(); }
  // GetBuffer calls that found the pool empty.
  uint64_t GetExhaustedCount() const { return m_Exhausted.load(std::memory_order_relaxed); }

 private:
  XP::CSlicePool<unsigned char> m_Pool;
  std::atomic<uint64_t> m_Exhausted;
};

}  // namespace Vireo
