// Table-driven CRC-32/MPEG-2, one byte per step.
#include "vireo/Crc32.h"

#include <array>

namespace Vireo {

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int bit = 0; bit < 8; ++bit)
      c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> TABLE = MakeTable();

}  // namespace

uint32_t Crc32(const uint8_t* data, std::size_t size, uint32_t crc) {
  for (std::size_t i = 0; i < size; ++i)
    crc = (crc << 8) ^ TABLE[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

}  // namespace Vireo
