// One 188-byte transport-stream packet over a shared byte slice: the layer's one packet type.
// Copies share the bytes; a default packet, a copy, a move and an assignment allocate
// nothing, so packets sit in queues and cross threads. A slice that is not 188 bytes long
// and led by 0x47 reads as invalid: IsValid() false, PID 0x1FFF, no payload.
// No time stamp travels in the packet: stamps go beside it, as (packet, u64).
// Value type, no lock: one packet object is not written from two threads at once.
#pragma once

#include <cstdint>

#include "CSlice.h"

namespace Vireo {

class TsPacket {
 public:
  static constexpr unsigned int SIZE = 188;
  static constexpr unsigned int HEADER_SIZE = 4;
  static constexpr uint8_t SYNC_BYTE = 0x47;
  static constexpr uint16_t NULL_PID = 0x1FFF;

  TsPacket() noexcept : m_Data(), m_Valid(false) {}
  explicit TsPacket(const XP::CSlice<unsigned char>& data)
      : m_Data(data), m_Valid(data.GetSize() == SIZE && data[0] == SYNC_BYTE) {}
  TsPacket(const TsPacket&) = default;
  TsPacket(TsPacket&&) noexcept = default;
  TsPacket& operator=(const TsPacket&) = default;
  TsPacket& operator=(TsPacket&&) noexcept = default;

  bool IsValid() const { return m_Valid; }
  // The slice given at construction (the 188 bytes of a valid packet), sharing its buffer.
  const XP::CSlice<unsigned char>& GetData() const { return m_Data; }
  // The first byte of a valid packet, else null.
  const unsigned char* GetBytes() const { return m_Valid ? m_Data.GetBegin() : nullptr; }

  bool GetTransportErrorIndicator() const { return m_Valid && (m_Data[1] & 0x80); }
  bool GetPayloadUnitStartIndicator() const { return m_Valid && (m_Data[1] & 0x40); }
  bool GetTransportPriority() const { return m_Valid && (m_Data[1] & 0x20); }
  uint16_t GetPid() const {
    return m_Valid ? static_cast<uint16_t>(((m_Data[1] & 0x1F) << 8) | m_Data[2]) : NULL_PID;
  }
  // 0 not scrambled; 1 reserved; 2 even key; 3 odd key.
  uint8_t GetScramblingControl() const { return m_Valid ? (m_Data[3] >> 6) : 0; }
  // 1 payload only, 2 adaptation field only, 3 both; 0 is reserved (no payload).
  uint8_t GetAdaptationFieldControl() const { return m_Valid ? ((m_Data[3] >> 4) & 3) : 0; }
  uint8_t GetContinuityCounter() const { return m_Valid ? (m_Data[3] & 0x0F) : 0; }
  bool HasAdaptationField() const { return GetAdaptationFieldControl() & 2; }
  // The adaptation field's length byte, 0 without an adaptation field.
  uint8_t GetAdaptationFieldLength() const { return HasAdaptationField() ? m_Data[4] : 0; }
  // An adaptation field longer than the packet holds (over 183 bytes) spoils the packet's
  // payload: the packet then has none.
  bool IsAdaptationFieldValid() const { return !HasAdaptationField() || m_Data[4] <= 183; }
  bool GetDiscontinuityIndicator() const {
    return HasAdaptationField() && m_Data[4] > 0 && (m_Data[5] & 0x80);
  }

  // The payload's offset in the packet, SIZE when there is none.
  unsigned int GetPayloadOffset() const {
    uint8_t afc = GetAdaptationFieldControl();
    if (!(afc & 1))
      return SIZE;
    if (!(afc & 2))
      return HEADER_SIZE;
    unsigned int length = m_Data[4];
    return length <= 183 ? HEADER_SIZE + 1 + length : SIZE;
  }
  unsigned int GetPayloadSize() const { return SIZE - GetPayloadOffset(); }
  bool HasPayload() const { return GetPayloadOffset() < SIZE; }
  // The bytes after the header and any adaptation field, sharing the packet's buffer; an
  // empty slice when the packet carries none.
  XP::CSlice<unsigned char> GetPayload() const {
    unsigned int offset = GetPayloadOffset();
    if (offset >= SIZE)
      return XP::CSlice<unsigned char>();
    return m_Data.Subslice(offset, SIZE - offset);
  }

 private:
  XP::CSlice<unsigned char> m_Data;
  bool m_Valid;
};

}  // namespace Vireo
