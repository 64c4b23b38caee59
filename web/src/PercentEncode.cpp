/*
 * Encodes a text byte by byte; the caller's predicate picks the bytes that stay, and IsUnreserved
 * is one such predicate.
 */
#include "PercentEncode.h"

#include <cctype>

namespace Talon {

std::string PercentEncode(const std::string& text, bool (*keep)(unsigned char c)) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High four bits first: a space, 0x20, gives "%20".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool IsUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

}  // namespace Talon
