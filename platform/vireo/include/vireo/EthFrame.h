// One Ethernet II frame (no frame check sequence) over a shared byte buffer, with a time
// stamp in µs of XP::Time::GetTicks1M. The frame keeps the buffer it was built on (its
// capacity) apart from the data, the view of it that holds the frame: SetData may grow the
// data within the buffer, never past it. Header layout: destination, source, an optional
// 802.1Q tag (TPID 0x8100, TCI 0), type/length. Header setters write into the buffer;
// accessors of a frame too short for what they read give an empty slice or 0.
// Copies share the bytes. Plain value; no lock.
#pragma once

#include <cstdint>

#include "CSlice.h"

namespace Vireo {

class EthFrame {
 public:
  static constexpr unsigned int ADDRESS_SIZE = 6;
  static constexpr unsigned int HEADER_SIZE = 14;
  static constexpr unsigned int VLAN_TAG_SIZE = 4;
  static constexpr uint16_t VLAN_TPID = 0x8100;

  EthFrame() : m_Timestamp(0), m_Vlan(false) {}
  // The frame over buffer: the data is the whole buffer until SetData says otherwise.
  EthFrame(const XP::CSlice<unsigned char>& buffer, uint64_t timestamp)
      : m_Buffer(buffer), m_Data(buffer), m_Timestamp(timestamp), m_Vlan(false) {}

  XP::CSlice<unsigned char>& GetData() { return m_Data; }
  const XP::CSlice<unsigned char>& GetData() const { return m_Data; }
  // A view of the frame's buffer becomes the data (clamped to the buffer's end); a slice of
  // another buffer becomes the frame's buffer and data.
  void SetData(const XP::CSlice<unsigned char>& data);
  // The data becomes the first size bytes of the buffer (at most its capacity). False when
  // size had to be cut.
  bool SetDataSize(unsigned int size);
  unsigned int GetCapacity() const { return m_Buffer.GetSize(); }

  unsigned int GetHeaderSize() const { return m_Vlan ? HEADER_SIZE + VLAN_TAG_SIZE : HEADER_SIZE; }
  // The bytes after the header; empty when the data is no longer than the header.
  XP::CSlice<unsigned char> GetPayload() const;

  // MAC addresses in the low 48 bits, first octet most significant.
  void SetDstAddress(uint64_t mac);
  void SetSrcAddress(uint64_t mac);
  uint64_t GetDstAddress() const;
  uint64_t GetSrcAddress() const;
  void SetVlanPresent(bool present);
  bool GetVlanPresent() const { return m_Vlan; }
  void SetLengthType(uint16_t type);
  uint16_t GetLengthType() const;

  void SetTimestamp(uint64_t timestamp) { m_Timestamp = timestamp; }
  uint64_t GetTimestamp() const { return m_Timestamp; }

 private:
  void Put(unsigned int offset, uint64_t value, unsigned int bytes);
  uint64_t Get(unsigned int offset, unsigned int bytes) const;

  XP::CSlice<unsigned char> m_Buffer;  // the whole buffer
  XP::CSlice<unsigned char> m_Data;    // the frame within it
  uint64_t m_Timestamp;
  bool m_Vlan;
};

}  // namespace Vireo
