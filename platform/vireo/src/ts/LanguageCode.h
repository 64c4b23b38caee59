// ISO 639 language codes of descriptors as text (internal): three bytes, any byte outside
// printable ASCII shown as '?', so a code never carries control bytes into a status list.
#pragma once

#include <cstdint>
#include <string>

namespace Vireo {

inline std::string LanguageCodeString(const uint8_t* p) {
  std::string code(3, '?');
  for (int i = 0; i < 3; ++i)
    if (p[i] >= 0x20 && p[i] < 0x7F)
      code[i] = static_cast<char>(p[i]);
  return code;
}

}  // namespace Vireo
