// libFuzzer target: the first 32 bytes are an AES-128 key and IV, the rest a segment. The
// segment is decrypted (padding checked) and, clear or decrypted, split into packets: every
// packet lies inside the segment's buffer and leads with the sync byte, and packets plus
// skipped bytes account for the whole. Built by the clang stage (KESTREL_FUZZ).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hls/HlsSegment.h"

namespace {

void Split(const XP::CSlice<unsigned char>& segment) {
  std::vector<Vireo::TsPacket> packets;
  const Hls::SplitResult_t r = Hls::SplitPackets(segment, packets);
  if (r.packets * Vireo::TsPacket::SIZE + r.skippedBytes != segment.GetSize()) std::abort();
  for (const Vireo::TsPacket& p : packets) {
    const unsigned char* b = p.GetBytes();
    if (b == nullptr || b[0] != 0x47 || b < segment.GetBegin() ||
        b + Vireo::TsPacket::SIZE > segment.GetBegin() + segment.GetSize())
      std::abort();
    uint64_t pcr = 0;
    Hls::GetPcr(p, pcr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 32) return 0;
  const uint8_t* key = data;
  const uint8_t* iv = data + 16;
  const size_t n = size - 32;
  XP::CSlice<unsigned char> clear = XP::CSlice<unsigned char>::Clone(data + 32, static_cast<unsigned int>(n));
  Split(clear);
  XP::CSlice<unsigned char> out(static_cast<unsigned int>(n + 1));
  size_t length = 0;
  if (Hls::DecryptAes128(key, iv, data + 32, n, out.GetBegin(), length)) {
    if (length >= n || n - length > 16) std::abort();
    Split(out.Subslice(0, static_cast<unsigned int>(length)));
  }
  return 0;
}
