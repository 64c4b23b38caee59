// Text of the tables as UTF-8: DVB strings (ETSI EN 300 468 Annex A: a leading selector byte
// picks the character table, none means the default Latin table ISO/IEC 6937) and ATSC
// UTF-16 names. Control codes (C0, DEL, C1 and the DVB emphasis and line-break codes) are
// dropped, byte sequences the table does not define are skipped, and the result stops at
// MAX_SIZE bytes on a character boundary. Stateless, any thread (iconv per call).
#pragma once

#include <cstdint>
#include <string>

namespace Vireo {

class DvbString {
 public:
  static constexpr unsigned int MAX_SIZE = 255;

  static std::string ToUtf8(const uint8_t* text, unsigned int size);
  // Big-endian UTF-16, ending at the first NUL code unit (ATSC A/65 short_name).
  static std::string Utf16BeToUtf8(const uint8_t* text, unsigned int size);
};

}  // namespace Vireo
