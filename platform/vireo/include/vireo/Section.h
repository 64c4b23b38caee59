// One table section's bytes (ISO/IEC 13818-1 2.4.4) and its header fields. A view over a
// shared slice: copies share the bytes. The long-form getters read the syntax header
// (section_syntax_indicator 1); GetBody is what lies between that header and the CRC.
// Nothing reads past the slice: a slice shorter than a field reads the field as 0.
// Value type, no lock.
#pragma once

#include <cstdint>

#include "CSlice.h"

namespace Vireo {

class Section {
 public:
  static constexpr unsigned int SHORT_HEADER_SIZE = 3;
  static constexpr unsigned int LONG_HEADER_SIZE = 8;
  static constexpr unsigned int CRC_SIZE = 4;
  // Largest section_length of the PSI tables (PAT, CAT, PMT) and of all others.
  static constexpr unsigned int MAX_PSI_SECTION_LENGTH = 1021;
  static constexpr unsigned int MAX_PRIVATE_SECTION_LENGTH = 4093;

  Section() {}
  explicit Section(const XP::CSlice<unsigned char>& bytes) : m_Bytes(bytes) {}

  const XP::CSlice<unsigned char>& GetBytes() const { return m_Bytes; }
  unsigned int GetSize() const { return m_Bytes.GetSize(); }

  uint8_t GetTableId() const { return Byte(0); }
  bool GetSyntaxIndicator() const { return Byte(1) & 0x80; }
  unsigned int GetSectionLength() const { return ((Byte(1) & 0x0F) << 8) | Byte(2); }
  uint16_t GetTableIdExtension() const { return static_cast<uint16_t>((Byte(3) << 8) | Byte(4)); }
  uint8_t GetVersion() const { return (Byte(5) >> 1) & 0x1F; }
  bool GetCurrentNextIndicator() const { return Byte(5) & 0x01; }
  uint8_t GetSectionNumber() const { return Byte(6); }
  uint8_t GetLastSectionNumber() const { return Byte(7); }
  // The section's last four bytes; 0 for a section too short to carry one.
  uint32_t GetCrc() const;

  // The bytes after the long header and before the CRC; null and 0 when the section is
  // too short to have any.
  const uint8_t* GetBody() const;
  unsigned int GetBodySize() const;

 private:
  uint8_t Byte(unsigned int i) const { return i < m_Bytes.GetSize() ? m_Bytes[i] : 0; }

  XP::CSlice<unsigned char> m_Bytes;
};

}  // namespace Vireo
