// One descriptor (tag, length, data) of a table's descriptor loop, as a view of the table's
// shared bytes. A default descriptor is empty (tag 0, no data). Value type, no lock.
#pragma once

#include <cstdint>

#include "CSlice.h"

namespace Vireo {

class Descriptor {
 public:
  Descriptor() {}
  // The whole descriptor: tag, length byte and the length's worth of data. A slice shorter
  // than its length byte says reads as empty.
  explicit Descriptor(const XP::CSlice<unsigned char>& bytes);

  bool IsValid() const { return m_Bytes.GetSize() >= 2; }
  uint8_t GetTag() const { return IsValid() ? m_Bytes[0] : 0; }
  uint8_t GetLength() const { return IsValid() ? m_Bytes[1] : 0; }
  // The data after the tag and length bytes, sharing the table's buffer.
  XP::CSlice<unsigned char> GetData() const;
  // Tag, length and data.
  const XP::CSlice<unsigned char>& GetBytes() const { return m_Bytes; }

 private:
  XP::CSlice<unsigned char> m_Bytes;
};

}  // namespace Vireo
