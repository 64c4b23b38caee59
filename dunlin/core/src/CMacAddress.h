// 48-bit MAC address value: six bytes, the first the most significant (transmission
// order). Parses 12 hexadecimal digits with or without ":" between the pairs and
// refuses anything else, leaving the address unchanged. A plain value: copy freely; one
// object belongs to one thread at a time.
#pragma once

#include <ostream>
#include <string>

namespace XP {

class CMacAddress {
 public:
  static const unsigned int OCTET_COUNT = 6;

  CMacAddress();
  CMacAddress(const std::string& text);        // NOLINT
  CMacAddress(const char* text);               // NOLINT
  explicit CMacAddress(unsigned long long value);

  // With ":" every one-digit group gains a leading "0" and the colons go; then exactly
  // 12 hexadecimal digits must remain. False, and the address unchanged, otherwise.
  bool Set(const std::string& text);

  // "%02X" per byte, joined by ":" when withColons.
  std::string ToString(bool withColons = true) const;

  // The six bytes as a 48-bit number, first byte most significant.
  unsigned long long ToUInt64() const;
  unsigned long long GetMacInt() const;
  void FromUInt64(unsigned long long value);

  bool IsValid() const;  // not all zero

  // Index 0 to 5; a larger index stops the process (assertion "index < OCTET_COUNT").
  unsigned char operator[](unsigned int index) const;
  unsigned char& operator[](unsigned int index);

  CMacAddress& operator=(const std::string& text);
  CMacAddress& operator=(const char* text);

  operator std::string() const;
  operator unsigned long long() const;

  bool operator==(const CMacAddress& other) const;
  bool operator!=(const CMacAddress& other) const;

  // Add or subtract 1 on the 48-bit value, wrapping within 48 bits.
  CMacAddress& operator++();
  CMacAddress operator++(int);
  CMacAddress& operator--();
  CMacAddress operator--(int);

 private:
  unsigned char m_Mac[OCTET_COUNT];
};

std::ostream& operator<<(std::ostream& out, const CMacAddress& address);

}  // namespace XP
