// Big-endian field reads for the table readers (internal). Callers check the bounds.
#pragma once

#include <cstdint>

namespace Vireo {
namespace Bytes {

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint16_t Get13(const uint8_t* p) { return static_cast<uint16_t>(((p[0] & 0x1F) << 8) | p[1]); }
inline uint16_t Get12(const uint8_t* p) { return static_cast<uint16_t>(((p[0] & 0x0F) << 8) | p[1]); }
inline uint16_t Get10(const uint8_t* p) { return static_cast<uint16_t>(((p[0] & 0x03) << 8) | p[1]); }
inline uint32_t Get32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace Bytes
}  // namespace Vireo
