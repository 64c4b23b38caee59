// CRC-32/MPEG-2 of the table sections: polynomial 0x04C11DB7, register starting at all ones,
// no reflection, no final inversion. A section followed by its own CRC gives 0.
// Stateless, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vireo {

// The CRC of size bytes, continuing from crc (a previous result) when given.
uint32_t Crc32(const uint8_t* data, std::size_t size, uint32_t crc = 0xFFFFFFFFu);

}  // namespace Vireo
