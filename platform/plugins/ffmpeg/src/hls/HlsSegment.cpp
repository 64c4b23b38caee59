/*
 * Takes a fetched segment down to its packets and their clock. SequenceIv can supply the IV for
 * DecryptAes128, whose clear output can be cut by SplitPackets, and GetPcr reads the time out of a
 * single packet. Nothing is kept between calls; failure shows in the return value or, for the
 * split, in its counts.
 */
#include "hls/HlsSegment.h"

#include <openssl/evp.h>

#include <memory>

namespace Hls {

void SequenceIv(uint64_t sequence, uint8_t iv[16]) {
  for (int i = 0; i < 16; ++i) iv[i] = 0;
  for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<uint8_t>(sequence >> (8 * i));
}

bool DecryptAes128(const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, size_t n, uint8_t* out,
                   size_t& outLength) {
  outLength = 0;
  // EVP takes the length as an int, hence the upper bound. Empty input is refused because even an
  // empty clear text has a block of padding.
  if (n == 0 || n % 16 != 0 || n > static_cast<size_t>(INT32_MAX)) return false;
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1) return false;
  // The padding is taken off by hand: EVP's own check would need one block more room.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int length = 0;
  if (EVP_DecryptUpdate(ctx.get(), out, &length, in, static_cast<int>(n)) != 1) return false;
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out + length, &tail) != 1) return false;
  const size_t total = static_cast<size_t>(length + tail);
  if (total != n) return false;
  const uint8_t pad = out[n - 1];
  if (pad == 0 || pad > 16) return false;
  for (size_t i = n - pad; i < n; ++i)
    if (out[i] != pad) return false;
  outLength = n - pad;
  return true;
}

SplitResult_t SplitPackets(const XP::CSlice<unsigned char>& segment, std::vector<Vireo::TsPacket>& out) {
  SplitResult_t result;
  const size_t n = segment.GetSize();
  const unsigned char* data = segment.GetBegin();
  const size_t size = Vireo::TsPacket::SIZE;
  size_t pos = 0;
  while (pos + size <= n) {
    // Ex: with n = 376 the packet at 0 needs 0x47 at 188 as well, while the one at 188 is taken on
    // its own sync byte.
    const bool next = pos + 2 * size > n || data[pos + size] == Vireo::TsPacket::SYNC_BYTE;
    if (data[pos] == Vireo::TsPacket::SYNC_BYTE && next) {
      out.emplace_back(segment.Subslice(static_cast<unsigned int>(pos), size));
      ++result.packets;
      pos += size;
    } else {
      ++pos;
      ++result.skippedBytes;
    }
  }
  result.skippedBytes += n - pos;
  return result;
}

bool GetPcr(const Vireo::TsPacket& packet, uint64_t& pcr) {
  // One flags byte and six PCR bytes, so p[5] to p[11] lie inside the field.
  if (!packet.HasAdaptationField() || packet.GetAdaptationFieldLength() < 7) return false;
  const unsigned char* p = packet.GetBytes();
  if (!(p[5] & 0x10)) return false;
  const uint64_t base = (static_cast<uint64_t>(p[6]) << 25) | (static_cast<uint64_t>(p[7]) << 17) |
                        (static_cast<uint64_t>(p[8]) << 9) | (static_cast<uint64_t>(p[9]) << 1) | (p[10] >> 7);
  const uint64_t extension = (static_cast<uint64_t>(p[10] & 1) << 8) | p[11];
  pcr = base * 300 + extension;
  return true;
}

}  // namespace Hls
