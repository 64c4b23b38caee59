#include "vireo/SectionPacketizer.h"

#include <cstring>

namespace Vireo {

std::vector<TsPacket> SectionPacketizer::Packetize(const std::vector<XP::CSlice<unsigned char>>& sections) {
  // Lay the packets out over the sections as one byte run: a packet in which a section
  // starts spends one payload byte on the pointer field. A section that would start on the
  // last payload byte (no room for it after the pointer) moves to the next packet instead.
  struct Cut_t {
    unsigned int from, size;
    int pointer;  // -1: no section starts here
  };
  std::vector<Cut_t> cuts;
  unsigned int total = 0;
  std::vector<unsigned int> starts;
  for (const XP::CSlice<unsigned char>& s : sections) {
    if (!s.GetSize())
      continue;
    starts.push_back(total);
    total += s.GetSize();
  }
  const unsigned int payload = TsPacket::SIZE - TsPacket::HEADER_SIZE;
  size_t next = 0;  // first start not yet placed
  for (unsigned int pos = 0; pos < total;) {
    while (next < starts.size() && starts[next] < pos)
      ++next;
    Cut_t cut = {pos, 0, -1};
    if (next < starts.size() && starts[next] - pos < payload - 1) {
      cut.pointer = static_cast<int>(starts[next] - pos);
      cut.size = std::min(payload - 1, total - pos);
    } else if (next < starts.size() && starts[next] - pos == payload - 1) {
      cut.size = payload - 1;  // end on the boundary, stuff one byte
    } else {
      cut.size = std::min(payload, total - pos);
    }
    cuts.push_back(cut);
    pos += cut.size;
  }

  std::vector<uint8_t> run;
  run.reserve(total);
  for (const XP::CSlice<unsigned char>& s : sections)
    run.insert(run.end(), s.GetBegin(), s.GetBegin() + s.GetSize());

  std::vector<TsPacket> packets;
  if (cuts.empty())
    return packets;
  XP::CSlice<unsigned char> buffer(static_cast<unsigned int>(cuts.size() * TsPacket::SIZE));
  std::memset(buffer.GetBegin(), 0xFF, buffer.GetSize());
  for (size_t i = 0; i < cuts.size(); ++i) {
    uint8_t* p = buffer.GetBegin() + i * TsPacket::SIZE;
    const Cut_t& cut = cuts[i];
    p[0] = TsPacket::SYNC_BYTE;
    p[1] = static_cast<uint8_t>((cut.pointer >= 0 ? 0x40 : 0x00) | (m_Pid >> 8));
    p[2] = static_cast<uint8_t>(m_Pid);
    p[3] = static_cast<uint8_t>(0x10 | m_ContinuityCounter);
    m_ContinuityCounter = (m_ContinuityCounter + 1) & 0x0F;
    uint8_t* q = p + TsPacket::HEADER_SIZE;
    if (cut.pointer >= 0)
      *q++ = static_cast<uint8_t>(cut.pointer);
    std::memcpy(q, run.data() + cut.from, cut.size);
    packets.push_back(TsPacket(buffer.Subslice(static_cast<unsigned int>(i * TsPacket::SIZE), TsPacket::SIZE)));
  }
  return packets;
}

}  // namespace Vireo
