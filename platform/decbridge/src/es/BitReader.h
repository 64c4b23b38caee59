// Reads bits most significant first from a byte range, with Exp-Golomb codes. Reading past
// the end gives zeros and sets the overrun flag, so a truncated header is detected once at
// its end instead of at every field. Value type, no lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace DecBridge {

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size), m_Bit(0), m_Overrun(false) {}

  uint32_t Bits(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
      v = (v << 1) | Bit();
    return v;
  }
  uint32_t Bit() {
    if (m_Bit >= m_Size * 8) {
      m_Overrun = true;
      return 0;
    }
    uint32_t b = (m_Data[m_Bit >> 3] >> (7 - (m_Bit & 7))) & 1;
    ++m_Bit;
    return b;
  }
  void Skip(size_t n) {
    m_Bit += n;
    if (m_Bit > m_Size * 8) {
      m_Bit = m_Size * 8;
      m_Overrun = true;
    }
  }
  // ue(v); a code longer than 32 bits is an error (overrun set, 0 returned).
  uint32_t Ue() {
    unsigned zeros = 0;
    while (Bit() == 0) {
      if (m_Overrun || ++zeros > 31) {
        m_Overrun = true;
        return 0;
      }
    }
    if (zeros == 0)
      return 0;
    return ((1u << zeros) - 1) + Bits(zeros);
  }
  int32_t Se() {
    uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  bool Overrun() const { return m_Overrun; }

 private:
  const uint8_t* m_Data;
  size_t m_Size;
  size_t m_Bit;
  bool m_Overrun;
};

// Removes the emulation-prevention bytes (00 00 03 -> 00 00) of a NAL unit's payload into
// out (at most outSize bytes); the bytes written.
size_t UnescapeRbsp(const uint8_t* in, size_t size, uint8_t* out, size_t outSize);

}  // namespace DecBridge
