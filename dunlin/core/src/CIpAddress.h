// IPv4 address value: four bytes, the first the most significant (a.b.c.d). Parses and
// prints dotted text, converts to and from the 32-bit value, classifies, counts and
// derives network and broadcast addresses. A plain value: copy freely; one object
// belongs to one thread at a time.
#pragma once

#include <ostream>
#include <string>

namespace XP {

class CIpAddress {
 public:
  static const CIpAddress MinIpAddress;  // 0.0.0.0
  static const CIpAddress MaxIpAddress;  // 255.255.255.255

  CIpAddress();
  CIpAddress(const std::string& text);  // NOLINT: dotted text converts implicitly
  CIpAddress(const char* text);         // NOLINT
  explicit CIpAddress(unsigned int value);
  CIpAddress(unsigned char a, unsigned char b, unsigned char c, unsigned char d);

  // Four decimal numbers separated by "." ("%u.%u.%u.%u"), each at most 255; leading
  // blanks and anything after the fourth number are ignored. On failure false and
  // 0.0.0.0.
  bool SetIp(const std::string& text);
  void SetIp(unsigned char a, unsigned char b, unsigned char c, unsigned char d);
  void SetIpInt(unsigned int value);
  unsigned int GetIpInt() const;

  // "%d.%d.%d.%d", or "%03d.%03d.%03d.%03d" when zeroPadded.
  std::string GetIp(bool zeroPadded = false) const;
  // Network address "/" prefix length when netmask is a netmask, else the plain address.
  std::string GetCidrNotation(const CIpAddress& netmask) const;
  CIpAddress GetBroadcastAddress(const CIpAddress& netmask) const;

  bool IsUnicast() const;    // below 224.0.0.0, 0.0.0.0 and loopback included
  bool IsMulticast() const;  // 224.0.0.0 to 239.255.255.255
  bool IsNetmask() const;    // one unbroken run of one-bits from the top (0 and all-ones too)

  // Byte index; an index above 3 gives byte 0.
  unsigned char operator[](unsigned int index) const;
  unsigned char& operator[](unsigned int index);

  CIpAddress& operator=(const std::string& text);
  CIpAddress& operator=(const char* text);
  CIpAddress& operator=(const unsigned int& value);

  operator std::string() const;
  operator unsigned int() const;

  bool operator==(const CIpAddress& other) const;
  bool operator!=(const CIpAddress& other) const;
  bool operator<(const CIpAddress& other) const;
  bool operator>(const CIpAddress& other) const;
  bool operator<=(const CIpAddress& other) const;
  bool operator>=(const CIpAddress& other) const;

  // Add or subtract 1 on the 32-bit value, wrapping at the ends.
  CIpAddress& operator++();
  CIpAddress operator++(int);
  CIpAddress& operator--();
  CIpAddress operator--(int);

 private:
  unsigned char m_Ip[4];
};

std::ostream& operator<<(std::ostream& out, const CIpAddress& address);

}  // namespace XP
