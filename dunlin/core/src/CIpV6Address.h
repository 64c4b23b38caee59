// IPv6 address value: sixteen bytes in network order, with the system's compressed text
// form or the full "%04x:...:%04x" form, prefixes and classification. A plain value:
// copy freely; one object belongs to one thread at a time.
#pragma once

#include <netinet/in.h>

#include <ostream>
#include <string>

#include "CSlice.h"

namespace XP {

class CIpV6Address {
 public:
  CIpV6Address();
  CIpV6Address(const std::string& text);            // NOLINT
  CIpV6Address(const char* text);                   // NOLINT
  CIpV6Address(const CSlice<unsigned char>& bytes);  // NOLINT

  // Empty text: the zero address, true. Otherwise the first 40 characters converted
  // by the system; false (and the zero address) when that fails.
  bool SetIp(const std::string& text);
  // False (and the zero address) unless the slice holds exactly 16 bytes.
  bool SetIp(const CSlice<unsigned char>& bytes);

  // Copies the 16 bytes into a slice of exactly 16 bytes, else false.
  bool FillIp(CSlice<unsigned char>& bytes) const;
  bool FillIp(in6_addr& address) const;

  // Compressed text form, or the full form when full is set.
  std::string GetIp(bool full = false) const;
  // Network address "/" prefix for a prefix up to 128, else the empty text.
  std::string GetCidrNotation(const int& prefix) const;
  // The network address alone; the zero address for a prefix above 128.
  CIpV6Address GetSubnetPrefixAddress(const int& prefix) const;

  bool IsUnicast() const;    // first byte is not 0xFF
  bool IsMulticast() const;  // first byte is 0xFF
  bool IsValid() const;      // some byte is not zero

  // Byte index; an index above 15 gives byte 0.
  unsigned char operator[](unsigned int index) const;
  unsigned char& operator[](unsigned int index);

  CIpV6Address& operator=(const std::string& text);
  CIpV6Address& operator=(const char* text);
  operator std::string() const;

  bool operator==(const CIpV6Address& other) const;
  bool operator!=(const CIpV6Address& other) const;
  // Numeric order of the 128-bit value: the first differing byte decides.
  bool operator>(const CIpV6Address& other) const;
  bool operator<(const CIpV6Address& other) const;
  bool operator<=(const CIpV6Address& other) const;
  bool operator>=(const CIpV6Address& other) const;

 private:
  bool Mask(int prefix, CIpV6Address& network) const;

  unsigned char m_Ip[16];
};

std::ostream& operator<<(std::ostream& out, const CIpV6Address& address);

}  // namespace XP
