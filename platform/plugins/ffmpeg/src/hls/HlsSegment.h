// What the reader does to one fetched segment: AES-128-CBC decryption with its PKCS#7
// padding checked, and the split into 188-byte packets as slices of the segment's buffer
// (no copy or allocation per packet), resynchronising past bytes that do not lead a packet.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CSlice.h"
#include "vireo/TsPacket.h"

namespace Hls {

// The IV of a segment without one of its own: its media sequence number, big-endian.
void SequenceIv(uint64_t sequence, uint8_t iv[16]);

// Decrypts n bytes of in into out (n bytes of room); outLength: the clear length. False
// when n is no whole number of blocks or the padding is wrong.
bool DecryptAes128(const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, size_t n, uint8_t* out,
                   size_t& outLength);

struct SplitResult_t {
  size_t packets = 0;
  uint64_t skippedBytes = 0;  // bytes passed over to find the next sync byte
};

// Appends the packets of segment to out. A 0x47 counts as a packet start when the byte
// 188 further is 0x47 too or the segment ends within the packet after it.
SplitResult_t SplitPackets(const XP::CSlice<unsigned char>& segment, std::vector<Vireo::TsPacket>& out);

// The 27 MHz PCR of packet, when it carries one.
bool GetPcr(const Vireo::TsPacket& packet, uint64_t& pcr);

}  // namespace Hls
