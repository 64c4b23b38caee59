/*
 * The chip side of our wire protocol and firmware image format, shared by the host driver
 * and the simulated chip so both read one definition (C++).
 *   request:  [command, length, payload (length <= 250)]
 *   answer:   [status, length, payload]
 *   image:    16-byte header then the payload:
 *             "MXF", version bytes 1-4, RC, payload length (u32 LE), CRC-32 of the payload
 *             (IEEE, u32 LE).
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace MxlWire {

enum Command_e : uint8_t {
  CMD_DEV_RESET = 0x01,         // answer: the device type byte
  CMD_POWER_REGULATORS = 0x02,  // 1 byte
  CMD_LOOPTHROUGH = 0x03,       // 1 byte
  CMD_FW_BEGIN = 0x10,          // the 16-byte header
  CMD_FW_DATA = 0x11,           // a chunk of the payload
  CMD_FW_END = 0x12,            // the chip checks length and CRC and starts the firmware
  CMD_VERSION = 0x20,           // answer: 11 bytes
  CMD_XTAL = 0x21,              // 5 bytes; refused with 6 until the firmware runs
  CMD_DEMOD_TYPE = 0x22,
  CMD_POWER_MODE = 0x23,
  CMD_MPEG_OUT = 0x24,          // 12 bytes
  CMD_TUNE = 0x30,              // 6 bytes
  CMD_ATSC_INIT = 0x31,
  CMD_ATSC_ACQUIRE = 0x32,
  CMD_QAM_PARAMS = 0x33,        // 13 bytes
  CMD_QAM_RESTART = 0x34,
  CMD_TUNER_LOCK = 0x40,        // answer: 2 bytes
  CMD_TUNER_AGC = 0x41,         // 5
  CMD_ATSC_STATUS = 0x42,       // 11
  CMD_ATSC_ERRORS = 0x43,       // 12
  CMD_QAM_STATUS = 0x44,        // 16
  CMD_QAM_ERRORS = 0x45,        // 28
};

constexpr size_t kMaxPayload = 250;
constexpr size_t kHeaderSize = 16;

struct ImageHeader {
  uint8_t version[4] = {0, 0, 0, 0};
  uint8_t rc = 0;
  uint32_t length = 0;
  uint32_t crc = 0;
};

uint32_t Crc32(const uint8_t* data, size_t n);
// False when the bytes are too short or do not start with the magic.
bool ParseHeader(const uint8_t* data, size_t n, ImageHeader& header);
// A valid image: header, payload length and CRC agree with the bytes.
bool CheckImage(const uint8_t* data, size_t n);
// An image of our format around the payload.
std::vector<uint8_t> MakeImage(const uint8_t version[4], uint8_t rc, const std::vector<uint8_t>& payload);

inline void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace MxlWire
