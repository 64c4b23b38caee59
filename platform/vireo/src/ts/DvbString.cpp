#include "vireo/DvbString.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace Vireo {

namespace {

bool IsControl(uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xE080 && c <= 0xE09F);
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The conversion descriptors of this thread, one per character table, opened when first
// needed: opening one loads the table's module, too slow to repeat for every name.
class Converters {
 public:
  ~Converters() {
    for (auto& entry : m_Open)
      if (entry.second != reinterpret_cast<iconv_t>(-1))
        iconv_close(entry.second);
  }
  iconv_t Get(const char* charset) {
    std::map<std::string, iconv_t>::iterator it = m_Open.find(charset);
    if (it == m_Open.end())
      it = m_Open.insert(std::make_pair(std::string(charset), iconv_open("UTF-32BE", charset))).first;
    else if (it->second != reinterpret_cast<iconv_t>(-1))
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return it->second;
  }

 private:
  std::map<std::string, iconv_t> m_Open;
};

// Converts to code points with iconv, skipping undefined sequences, and writes the
// printable ones as UTF-8 up to the size limit.
std::string Convert(const char* charset, const uint8_t* text, size_t size) {
  std::string out;
  // Printable ASCII reads the same in every table used here but UCS-2.
  bool ascii = std::strcmp(charset, "UCS-2BE") != 0 && std::strcmp(charset, "UTF-16BE") != 0;
  for (size_t i = 0; ascii && i < size; ++i)
    ascii = text[i] >= 0x20 && text[i] < 0x7F;
  if (ascii)
    return std::string(reinterpret_cast<const char*>(text), std::min<size_t>(size, DvbString::MAX_SIZE));
  static thread_local Converters converters;
  iconv_t cd = converters.Get(charset);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return out;
  char* in = const_cast<char*>(reinterpret_cast<const char*>(text));
  size_t inLeft = size;
  uint8_t buffer[256];
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(buffer);
    size_t outLeft = sizeof buffer;
    size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    const size_t produced = sizeof buffer - outLeft;
    for (size_t i = 0; i + 4 <= produced; i += 4) {
      uint32_t c = (uint32_t(buffer[i]) << 24) | (uint32_t(buffer[i + 1]) << 16) | (uint32_t(buffer[i + 2]) << 8) |
                   buffer[i + 3];
      if (IsControl(c))
        continue;
      std::string one;
      AppendUtf8(one, c);
      if (out.size() + one.size() > DvbString::MAX_SIZE)
        return out;
      out += one;
    }
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG)
        continue;
      if (errno == EILSEQ || errno == EINVAL) {  // skip the undefined or cut sequence
        ++in;
        --inLeft;
        continue;
      }
      break;
    }
  }
  return out;
}

// Without a character table: the printable ASCII bytes only.
std::string PrintableAscii(const uint8_t* text, size_t size) {
  std::string out;
  for (size_t i = 0; i < size && out.size() < DvbString::MAX_SIZE; ++i)
    if (text[i] >= 0x20 && text[i] < 0x7F)
      out += static_cast<char>(text[i]);
  return out;
}

const char* const LATIN_TABLES[] = {
    // Selector 0x01 to 0x0B.
    "ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9", "ISO-8859-10",
    "ISO-8859-11", nullptr, "ISO-8859-13", "ISO-8859-14", "ISO-8859-15",
};

}  // namespace

std::string DvbString::ToUtf8(const uint8_t* text, unsigned int size) {
  if (!text || !size)
    return std::string();
  const uint8_t first = text[0];
  if (first >= 0x20)
    return Convert("ISO6937", text, size);
  if (first >= 0x01 && first <= 0x0B) {
    const char* charset = LATIN_TABLES[first - 1];
    return charset ? Convert(charset, text + 1, size - 1) : PrintableAscii(text + 1, size - 1);
  }
  switch (first) {
    case 0x10: {
      // Two more bytes: 0x00 and the part number of ISO/IEC 8859.
      if (size < 3)
        return std::string();
      const unsigned int part = (text[1] << 8) | text[2];
      if (part < 1 || part > 15 || part == 12)
        return PrintableAscii(text + 3, size - 3);
      std::string charset = "ISO-8859-" + std::to_string(part);
      return Convert(charset.c_str(), text + 3, size - 3);
    }
    case 0x11: return Convert("UCS-2BE", text + 1, size - 1);
    case 0x12: return Convert("EUC-KR", text + 1, size - 1);
    case 0x13: return Convert("GB2312", text + 1, size - 1);
    case 0x14: return Convert("BIG5", text + 1, size - 1);
    case 0x15: return Convert("UTF-8", text + 1, size - 1);
    case 0x1F:  // encoding_type_id: no table known here
      return size < 2 ? std::string() : PrintableAscii(text + 2, size - 2);
    default:  // reserved selectors
      return PrintableAscii(text + 1, size - 1);
  }
}

std::string DvbString::Utf16BeToUtf8(const uint8_t* text, unsigned int size) {
  unsigned int n = 0;
  while (n + 2 <= size && (text[n] || text[n + 1]))
    n += 2;
  return n ? Convert("UTF-16BE", text, n) : std::string();
}

}  // namespace Vireo
