// Ethernet II frame over a shared buffer (see EthFrame.h).
#include "vireo/EthFrame.h"

namespace Vireo {

// Reads and writes Ethernet header fields in place over two slices: m_Buffer is the whole room,
// m_Data the frame in use. SetData keeps the buffer when the new data begins inside it, clipping
// the size to the room left, and otherwise takes the new slice as both. Writes through Put may
// reach to the buffer's end, past the current data size, while Get reads only within the data and
// gives 0 beyond it.
void EthFrame::SetData(const XP::CSlice<unsigned char>& data) {
  const unsigned char* begin = m_Buffer.GetBegin();
  const unsigned char* end = begin + m_Buffer.GetSize();
  const unsigned char* p = data.GetBegin();
  if (begin != nullptr && p >= begin && p <= end) {
    unsigned int room = static_cast<unsigned int>(end - p);
    m_Data = XP::CSlice<unsigned char>(data, 0, data.GetSize() < room ? data.GetSize() : room);
  } else {
    m_Buffer = data;
    m_Data = data;
  }
}

bool EthFrame::SetDataSize(unsigned int size) {
  bool fits = size <= m_Buffer.GetSize();
  // The size counts from the buffer's start, so an offset given by SetData is dropped; too large a
  // size selects the whole buffer and returns false.
  m_Data = m_Buffer.Subslice(0, fits ? size : m_Buffer.GetSize());
  return fits;
}

XP::CSlice<unsigned char> EthFrame::GetPayload() const {
  unsigned int header = GetHeaderSize();
  if (m_Data.GetSize() <= header) return XP::CSlice<unsigned char>();
  return m_Data.Subslice(header, m_Data.GetSize() - header);
}

void EthFrame::Put(unsigned int offset, uint64_t value, unsigned int bytes) {
  if (m_Data.GetBegin() == nullptr) return;
  // The header lies at the start of the data; write only what the buffer holds.
  unsigned int room = static_cast<unsigned int>(m_Buffer.GetBegin() + m_Buffer.GetSize() - m_Data.GetBegin());
  if (offset + bytes > room) return;
  unsigned char* p = m_Data.GetBegin() + offset;
  // Most significant byte first, as on the wire: 0x0800 in two bytes becomes 08 00.
  for (unsigned int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
}

uint64_t EthFrame::Get(unsigned int offset, unsigned int bytes) const {
  if (offset + bytes > m_Data.GetSize()) return 0;
  uint64_t v = 0;
  for (unsigned int i = 0; i < bytes; ++i) v = (v << 8) | m_Data[offset + i];
  return v;
}

void EthFrame::SetDstAddress(uint64_t mac) { Put(0, mac & 0xFFFFFFFFFFFFull, ADDRESS_SIZE); }
void EthFrame::SetSrcAddress(uint64_t mac) { Put(ADDRESS_SIZE, mac & 0xFFFFFFFFFFFFull, ADDRESS_SIZE); }
uint64_t EthFrame::GetDstAddress() const { return Get(0, ADDRESS_SIZE); }
uint64_t EthFrame::GetSrcAddress() const { return Get(ADDRESS_SIZE, ADDRESS_SIZE); }

void EthFrame::SetVlanPresent(bool present) {
  m_Vlan = present;
  // This also clears the priority and VLAN id of a tag already there; passing false changes only
  // the flag and leaves the bytes.
  if (present) Put(12, (uint64_t(VLAN_TPID) << 16), 4);  // TPID, then TCI 0
}

void EthFrame::SetLengthType(uint16_t type) { Put(GetHeaderSize() - 2, type, 2); }
uint16_t EthFrame::GetLengthType() const { return static_cast<uint16_t>(Get(GetHeaderSize() - 2, 2)); }

}  // namespace Vireo
