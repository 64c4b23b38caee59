// Buffer to packet cutting with resynchronisation (see TsExtractor.h).
#include "vireo/TsExtractor.h"

#include <cstring>

namespace Vireo {

namespace {
constexpr unsigned int kSize = TsPacket::SIZE;

// A packet starts at pos when its sync byte is there and the next packet's (if the buffer
// holds it) is too.
bool Aligned(const unsigned char* d, unsigned int size, unsigned int pos) {
  return d[pos] == TsPacket::SYNC_BYTE && (pos + 2 * kSize > size || d[pos + kSize] == TsPacket::SYNC_BYTE);
}
}  // namespace

TsExtractor::TsExtractor(unsigned int poolBuffers) : m_Pool(poolBuffers, kPacketsPerBuffer * kSize) {}

void TsExtractor::PutBuffer(XP::CSlice<unsigned char> buffer, uint64_t time) {
  const unsigned char* d = buffer.GetBegin();
  unsigned int size = buffer.GetSize();
  TsExtractorStatus_t status;
  status.time = time;

  XP::CSlice<unsigned char> out;  // the pooled buffer being filled
  unsigned int used = 0;
  bool pending = false;
  unsigned int pos = 0;
  while (d != nullptr && pos + kSize <= size) {
    if (!Aligned(d, size, pos)) {
      ++pos;
      ++status.leftoverBytes;
      continue;
    }
    if (out.GetSize() == 0 || used == kPacketsPerBuffer) {
      // Hand out what the last pooled buffer holds, then start another.
      if (pending) {
        for (unsigned int i = 0; i < used; ++i) m_Packets(TsPacket(out.Subslice(i * kSize, kSize)));
        pending = false;
      }
      out = m_Pool.GetBuffer();
      used = 0;
      if (out.GetSize() == 0) {
        m_Dropped.fetch_add(1);
        ++status.packets;
        pos += kSize;
        continue;
      }
    }
    std::memcpy(out.GetBegin() + used * kSize, d + pos, kSize);
    ++used;
    pending = true;
    ++status.packets;
    pos += kSize;
  }
  if (pending)
    for (unsigned int i = 0; i < used; ++i) m_Packets(TsPacket(out.Subslice(i * kSize, kSize)));
  status.leftoverBytes += size - pos;
  if (status.leftoverBytes) m_Leftover.fetch_add(status.leftoverBytes);
  m_Status(status);
}

}  // namespace Vireo
