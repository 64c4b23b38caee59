// Table-driven CRC-32/MPEG-2, eight bytes per step (slicing by 8) with a byte-wise tail.
#include "vireo/Crc32.h"

#include <array>

namespace Vireo {

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// Table k holds the CRC of byte i followed by k zero bytes.
constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int bit = 0; bit < 8; ++bit)
      c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
  return t;
}

constexpr Tables TABLES = MakeTables();

}  // namespace

uint32_t Crc32(const uint8_t* data, std::size_t size, uint32_t crc) {
  const auto& t = TABLES;
  for (; size >= 8; data += 8, size -= 8) {
    crc ^= static_cast<uint32_t>(data[0]) << 24 | static_cast<uint32_t>(data[1]) << 16 |
           static_cast<uint32_t>(data[2]) << 8 | data[3];
    crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xFF] ^ t[5][(crc >> 8) & 0xFF] ^ t[4][crc & 0xFF] ^
          t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
  }
  for (; size > 0; ++data, --size) crc = (crc << 8) ^ t[0][((crc >> 24) ^ *data) & 0xFF];
  return crc;
}

}  // namespace Vireo
