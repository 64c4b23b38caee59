// COid: an object id (instance id) of the data engine.
//
// A sequence of unsigned 32-bit numbers ("digits"), written as text with a "." before
// each: ".1.7". The default id has no digit and its text is "". Text that is not a valid
// id (".1.x", "1..2", a number above 4294967295) gives the empty id.
//
// Text keys become ids with the "v" encoding: the text's length, then one digit per byte
// ("fp" -> ".2.102.112"). Format("vi", "fp", 1) gives ".2.102.112.1"; Oid2Str("v", id)
// gives the text back.
//
// Threads: a plain value.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace Talon {

class COid {
 public:
  COid() = default;
  COid(const std::string& text);  // ".1.7" or "1.7"
  COid(const char* text);
  // One digit: COid(5) is ".5", COid(0) ".0".
  template <class I, typename std::enable_if<std::is_integral<I>::value, int>::type = 0>
  explicit COid(I d0) : m_digits(1, static_cast<uint32_t>(d0)) {}
  COid(uint32_t d0, uint32_t d1);
  COid(uint32_t d0, uint32_t d1, uint32_t d2);
  explicit COid(const std::vector<uint32_t>& digits) : m_digits(digits) {}

  // Text form ".1.7" ("" for the empty id).
  std::string OidStr() const;
  std::string ToString() const { return OidStr(); }
  operator std::string() const { return OidStr(); }

  bool IsEmpty() const { return m_digits.empty(); }
  size_t DigitCount() const { return m_digits.size(); }
  const std::vector<uint32_t>& Digits() const { return m_digits; }
  // i-th digit from the left / from the right (0 = last); 0 when absent.
  uint32_t GetDigitL(size_t i) const { return i < m_digits.size() ? m_digits[i] : 0; }
  uint32_t GetDigitR(size_t i) const {
    return i < m_digits.size() ? m_digits[m_digits.size() - 1 - i] : 0;
  }
  // Text of the first / last n digits, with its leading "." (the whole id when n is larger).
  std::string OidSubStrL(size_t n) const;
  std::string OidSubStrR(size_t n) const;
  // Whether this id starts with all digits of prefix.
  bool StartsWith(const COid& prefix) const;

  COid& AddDigit(uint32_t d) {
    m_digits.push_back(d);
    return *this;
  }
  COid& operator+=(const COid& tail);
  COid& operator+=(const std::string& tail) { return *this += COid(tail); }
  COid& operator+=(const char* tail) { return *this += COid(tail); }

  bool operator==(const COid& o) const { return m_digits == o.m_digits; }
  bool operator!=(const COid& o) const { return m_digits != o.m_digits; }
  // Digit by digit (numeric), a prefix before its extensions.
  bool operator<(const COid& o) const { return m_digits < o.m_digits; }

  // asName true: the text encoded as with Format("v", text) (length, then its bytes);
  // false: the text read as an id (".1.2").
  static COid Str2Oid(const std::string& text, bool asName = true);
  // Decodes an id built by Format: "v" reads one length-prefixed text, "i" one number
  // (as decimal text); results are concatenated. "" when the id does not fit the format.
  static std::string Oid2Str(const std::string& format, const COid& oid);
  // Builds an id from a format and values: "v" a text (length then bytes), "i" a number,
  // "o" an id appended as is. Extra format characters or values are ignored.
  template <class... Args>
  static COid Format(const std::string& format, const Args&... args) {
    COid out;
    size_t pos = 0;
    int dummy[] = {0, (out.FormatOne(format, pos, args), 0)...};
    (void)dummy;
    return out;
  }

 private:
  void FormatOne(const std::string& fmt, size_t& pos, const std::string& text);
  void FormatOne(const std::string& fmt, size_t& pos, const char* text) { FormatOne(fmt, pos, std::string(text)); }
  void FormatOne(const std::string& fmt, size_t& pos, const COid& oid);
  void FormatOne(const std::string& fmt, size_t& pos, uint64_t number);
  template <class I, typename std::enable_if<std::is_integral<I>::value || std::is_enum<I>::value, int>::type = 0>
  void FormatOne(const std::string& fmt, size_t& pos, I number) {
    FormatOne(fmt, pos, static_cast<uint64_t>(number));
  }

  std::vector<uint32_t> m_digits;
};

// Concatenation: COid(".1") + ".3.17" is ".1.3.17".
COid operator+(const COid& a, const COid& b);
COid operator+(const COid& a, const std::string& b);
COid operator+(const COid& a, const char* b);
// Text concatenation the other way round ("label" + oid gives "label.1.2").
std::string operator+(const std::string& a, const COid& b);
std::string operator+(const char* a, const COid& b);

}  // namespace Talon
