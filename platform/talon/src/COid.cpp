// COid: parsing, text form and the "v"/"i" encodings of object ids.
#include "talon/COid.h"

#include <cstdlib>

namespace Talon {

namespace {

// Parses ".1.7" or "1.7"; false on anything else.
bool ParseOid(const std::string& text, std::vector<uint32_t>& out) {
  // Clearing first means no digit from an earlier use of the vector survives. Empty text is
  // accepted and gives an empty id, so it cannot be told apart from a failed parse once inside a
  // COid.
  out.clear();
  if (text.empty()) return true;
  size_t i = text[0] == '.' ? 1 : 0;
  // A lone "." has no digit after it and is refused.
  if (i == text.size()) return false;
  while (i <= text.size()) {
    // Each pass must begin on a digit, which refuses "1..7" and a trailing dot: after "1." the
    // index equals the size and the loop still runs once to return false.
    if (i == text.size() || text[i] < '0' || text[i] > '9') return false;
    uint64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + static_cast<uint64_t>(text[i] - '0');
      // Checked after each digit, while v is still far below the 64-bit limit, so the accumulator
      // cannot wrap. 4294967295 passes and 4294967296 is refused.
      if (v > 0xFFFFFFFFull) return false;
      ++i;
    }
    out.push_back(static_cast<uint32_t>(v));
    if (i == text.size()) return true;
    if (text[i] != '.') return false;
    ++i;
  }
  return false;
}

// Puts a dot before each number, the first included: {1, 7} becomes ".1.7" and an empty range
// becomes "". The engine compares instances as text in this form.
std::string Join(std::vector<uint32_t>::const_iterator b, std::vector<uint32_t>::const_iterator e) {
  std::string s;
  for (auto it = b; it != e; ++it) {
    s += '.';
    s += std::to_string(*it);
  }
  return s;
}

}  // namespace

COid::COid(const std::string& text) {
  // ParseOid may have pushed some digits before it met the bad character. Clearing them makes
  // ".1.x" an empty id instead of ".1".
  if (!ParseOid(text, m_digits)) m_digits.clear();
}

COid::COid(const char* text) : COid(std::string(text ? text : "")) {}

COid::COid(uint32_t d0, uint32_t d1) : m_digits{d0, d1} {}
COid::COid(uint32_t d0, uint32_t d1, uint32_t d2) : m_digits{d0, d1, d2} {}

std::string COid::OidStr() const { return Join(m_digits.begin(), m_digits.end()); }

std::string COid::OidSubStrL(size_t n) const {
  // Capped so that the iterator arithmetic stays inside the vector; asking for more digits than
  // exist gives the whole id.
  if (n > m_digits.size()) n = m_digits.size();
  return Join(m_digits.begin(), m_digits.begin() + static_cast<long>(n));
}

std::string COid::OidSubStrR(size_t n) const {
  if (n > m_digits.size()) n = m_digits.size();
  return Join(m_digits.end() - static_cast<long>(n), m_digits.end());
}

// Compares whole numbers, not characters: ".1.20" does not start with ".1.2". An empty prefix
// matches every id.
bool COid::StartsWith(const COid& prefix) const {
  if (prefix.m_digits.size() > m_digits.size()) return false;
  for (size_t i = 0; i < prefix.m_digits.size(); ++i)
    if (m_digits[i] != prefix.m_digits[i]) return false;
  return true;
}

COid& COid::operator+=(const COid& tail) {
  m_digits.insert(m_digits.end(), tail.m_digits.begin(), tail.m_digits.end());
  return *this;
}

// With asName the text is encoded by the "v" format as a length followed by its bytes: "ab"
// becomes ".2.97.98". Oid2Str with "v" turns that back into "ab".
COid COid::Str2Oid(const std::string& text, bool asName) {
  if (!asName) return COid(text);
  return Format("v", text);
}

std::string COid::Oid2Str(const std::string& format, const COid& oid) {
  std::string out;
  size_t pos = 0;
  const auto& d = oid.m_digits;
  for (char f : format) {
    if (f == 'v') {
      if (pos >= d.size()) return std::string();
      uint32_t len = d[pos++];
      // Compared with what is left after the length digit, so the loop below cannot read past the
      // end.
      if (len > d.size() - pos) return std::string();
      for (uint32_t k = 0; k < len; ++k) {
        // A digit above 255 is no byte, so the id is not an encoded text and the result is empty.
        if (d[pos] > 255) return std::string();
        out += static_cast<char>(d[pos++]);
      }
    } else if (f == 'i') {
      if (pos >= d.size()) return std::string();
      out += std::to_string(d[pos++]);
    }
  }
  return out;
}

void COid::FormatOne(const std::string& fmt, size_t& pos, const std::string& text) {
  // Arguments beyond the end of the format are treated as "v".
  char f = pos < fmt.size() ? fmt[pos] : 'v';
  ++pos;
  if (f == 'i') {  // a number given as text
    AddDigit(static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10)));
    return;
  }
  AddDigit(static_cast<uint32_t>(text.size()));
  for (unsigned char c : text) AddDigit(c);
}

void COid::FormatOne(const std::string& fmt, size_t& pos, const COid& oid) {
  (void)fmt;
  // The position moves on although the format letter is not read, which keeps later arguments
  // lined up with their own letters.
  ++pos;
  *this += oid;
}

void COid::FormatOne(const std::string& fmt, size_t& pos, uint64_t number) {
  (void)fmt;
  ++pos;
  AddDigit(static_cast<uint32_t>(number));
}

COid operator+(const COid& a, const COid& b) {
  COid r(a);
  r += b;
  return r;
}
COid operator+(const COid& a, const std::string& b) { return a + COid(b); }
COid operator+(const COid& a, const char* b) { return a + COid(b); }
std::string operator+(const std::string& a, const COid& b) { return a + b.OidStr(); }
std::string operator+(const char* a, const COid& b) { return std::string(a) + b.OidStr(); }

}  // namespace Talon
