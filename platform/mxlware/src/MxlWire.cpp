// Firmware image format and CRC of our chip protocol (see MxlWire.h).
#include "mxlware/MxlWire.h"

#include <cstring>

namespace MxlWire {

namespace {
// Builds and verifies firmware images: MakeImage writes the layout that ParseHeader reads, and
// CheckImage adds the length and CRC tests.
const uint8_t kMagic[3] = {'M', 'X', 'F'};
}

// Bitwise reflected CRC-32; the subtraction makes an all-ones mask when the low bit is set. Empty
// input gives 0.
uint32_t Crc32(const uint8_t* data, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// On false the header is left unchanged. The length field is not compared with n here.
bool ParseHeader(const uint8_t* data, size_t n, ImageHeader& header) {
  if (!data || n < kHeaderSize || std::memcmp(data, kMagic, sizeof kMagic) != 0) return false;
  std::memcpy(header.version, data + 3, 4);
  header.rc = data[7];
  header.length = GetLe32(data + 8);
  header.crc = GetLe32(data + 12);
  return true;
}

bool CheckImage(const uint8_t* data, size_t n) {
  ImageHeader header;
  if (!ParseHeader(data, n, header)) return false;
  // ParseHeader ensured n is at least 16, so the subtraction cannot wrap. The length must match
  // before Crc32 trusts it as a read bound.
  return header.length == n - kHeaderSize && header.crc == Crc32(data + kHeaderSize, header.length);
}

std::vector<uint8_t> MakeImage(const uint8_t version[4], uint8_t rc, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> image(kHeaderSize + payload.size());
  std::memcpy(image.data(), kMagic, sizeof kMagic);
  std::memcpy(image.data() + 3, version, 4);
  image[7] = rc;
  PutLe32(image.data() + 8, static_cast<uint32_t>(payload.size()));
  PutLe32(image.data() + 12, Crc32(payload.data(), payload.size()));
  if (!payload.empty()) std::memcpy(image.data() + kHeaderSize, payload.data(), payload.size());
  return image;
}

}  // namespace MxlWire
