// Writes bit fields into a slice, most significant bit first. It never writes past the
// slice: a field that does not fit is not written, the writer is marked overflowed and every
// later write is refused. Plain value over the caller's slice; no lock.
#pragma once

#include <cstdint>

#include "CSlice.h"

namespace Vireo {

class BitstreamWriter {
 public:
  explicit BitstreamWriter(const XP::CSlice<unsigned char>& slice) : m_Slice(slice), m_Bit(0), m_Overflow(false) {}

  // The low count bits of value (count 0 to 32). False, and nothing written, when they do
  // not fit or the writer has overflowed.
  bool PutBits(uint32_t value, unsigned int count) {
    if (m_Overflow || count > 32 || m_Bit + count > uint64_t(m_Slice.GetSize()) * 8) {
      m_Overflow = true;
      return false;
    }
    for (unsigned int i = count; i-- > 0;) {
      unsigned int byte = static_cast<unsigned int>(m_Bit >> 3);
      unsigned int shift = 7 - static_cast<unsigned int>(m_Bit & 7);
      unsigned char mask = static_cast<unsigned char>(1u << shift);
      if ((value >> i) & 1u)
        m_Slice[byte] = static_cast<unsigned char>(m_Slice[byte] | mask);
      else
        m_Slice[byte] = static_cast<unsigned char>(m_Slice[byte] & ~mask);
      ++m_Bit;
    }
    return true;
  }

  uint64_t GetBitPosition() const { return m_Bit; }
  // Bytes begun so far.
  unsigned int GetBytePosition() const { return static_cast<unsigned int>((m_Bit + 7) >> 3); }
  bool IsOverflow() const { return m_Overflow; }
  const XP::CSlice<unsigned char>& GetSlice() const { return m_Slice; }

 private:
  XP::CSlice<unsigned char> m_Slice;
  uint64_t m_Bit;
  bool m_Overflow;
};

}  // namespace Vireo
