// IPv4 address value type.
#include "CIpAddress.h"

#include <cctype>

#include "Str.h"

namespace XP {

// Keeps an address as four bytes, first dotted number first, and converts it to and from text and
// a 32-bit integer whose top byte is that first number. Range tests, mask arithmetic, ordering and
// stepping work on the integer, so they do not depend on the machine's byte order. Text enters
// through SetIp, which the text constructors and assignments share; since these cannot return its
// result, unreadable text shows there only as 0.0.0.0.
const CIpAddress CIpAddress::MinIpAddress(0u);
const CIpAddress CIpAddress::MaxIpAddress(0xFFFFFFFFu);

CIpAddress::CIpAddress() : m_Ip{0, 0, 0, 0} {}

CIpAddress::CIpAddress(const std::string& text) : m_Ip{0, 0, 0, 0} { SetIp(text); }

CIpAddress::CIpAddress(const char* text) : m_Ip{0, 0, 0, 0} { SetIp(text ? std::string(text) : std::string()); }

CIpAddress::CIpAddress(unsigned int value) : m_Ip{0, 0, 0, 0} { SetIpInt(value); }

CIpAddress::CIpAddress(unsigned char a, unsigned char b, unsigned char c, unsigned char d)
    : m_Ip{a, b, c, d} {}

bool CIpAddress::SetIp(const std::string& text) {
  SetIpInt(0);
  // Four unsigned decimal numbers: each begins with a digit (no sign, no blank between the
  // dots, as a scanf conversion would take) and none is read past 255, so a long or
  // negative number cannot wrap into range. Leading white space and anything after the
  // fourth number are ignored.
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  unsigned char bytes[4];
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && (at >= text.size() || text[at++] != '.')) return false;
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    unsigned int value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      value = value * 10 + static_cast<unsigned int>(text[at++] - '0');
      // Checking after every digit keeps the value at 2559 or less, so it cannot overflow however
      // long the number is.
      if (value > 255) return false;
    }
    bytes[i] = static_cast<unsigned char>(value);
  }
  SetIp(bytes[0], bytes[1], bytes[2], bytes[3]);
  return true;
}

void CIpAddress::SetIp(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  m_Ip[0] = a;
  m_Ip[1] = b;
  m_Ip[2] = c;
  m_Ip[3] = d;
}

void CIpAddress::SetIpInt(unsigned int value) {
  // 0xC0A80001 becomes 192, 168, 0, 1; the casts keep just the low eight bits of each shift.
  m_Ip[0] = static_cast<unsigned char>(value >> 24);
  m_Ip[1] = static_cast<unsigned char>(value >> 16);
  m_Ip[2] = static_cast<unsigned char>(value >> 8);
  m_Ip[3] = static_cast<unsigned char>(value);
}

unsigned int CIpAddress::GetIpInt() const {
  return (static_cast<unsigned int>(m_Ip[0]) << 24) | (static_cast<unsigned int>(m_Ip[1]) << 16) |
         (static_cast<unsigned int>(m_Ip[2]) << 8) | m_Ip[3];
}

std::string CIpAddress::GetIp(bool zeroPadded) const {
  return Str::Format(zeroPadded ? "%03d.%03d.%03d.%03d" : "%d.%d.%d.%d", m_Ip[0], m_Ip[1], m_Ip[2],
                     m_Ip[3]);
}

std::string CIpAddress::GetCidrNotation(const CIpAddress& netmask) const {
  // A mask with gaps has no prefix length, so the plain address is returned without a slash.
  if (!netmask.IsNetmask()) return GetIp(false);
  unsigned int mask = netmask.GetIpInt();
  unsigned int prefix = 0;
  while (mask != 0) {
    mask <<= 1;
    ++prefix;
  }
  const CIpAddress network(GetIpInt() & netmask.GetIpInt());
  return Str::Format("%s/%u", network.GetIp(false).c_str(), prefix);
}

CIpAddress CIpAddress::GetBroadcastAddress(const CIpAddress& netmask) const {
  return CIpAddress(GetIpInt() | ~netmask.GetIpInt());
}

bool CIpAddress::IsUnicast() const { return GetIpInt() < 0xE0000000u; }

bool CIpAddress::IsMulticast() const {
  const unsigned int v = GetIpInt();
  return v >= 0xE0000000u && v <= 0xEFFFFFFFu;
}

bool CIpAddress::IsNetmask() const {
  // The inverted mask of an unbroken run from the top is 2^k - 1.
  const unsigned int inverted = ~GetIpInt();
  return (inverted & (inverted + 1)) == 0;
}

// An index above 3 selects the first byte, so no access leaves the array.
unsigned char CIpAddress::operator[](unsigned int index) const { return m_Ip[index > 3 ? 0 : index]; }

unsigned char& CIpAddress::operator[](unsigned int index) { return m_Ip[index > 3 ? 0 : index]; }

CIpAddress& CIpAddress::operator=(const std::string& text) {
  SetIp(text);
  return *this;
}

CIpAddress& CIpAddress::operator=(const char* text) {
  SetIp(text ? std::string(text) : std::string());
  return *this;
}

CIpAddress& CIpAddress::operator=(const unsigned int& value) {
  SetIpInt(value);
  return *this;
}

CIpAddress::operator std::string() const { return GetIp(false); }

CIpAddress::operator unsigned int() const { return GetIpInt(); }

bool CIpAddress::operator==(const CIpAddress& other) const {
  return m_Ip[0] == other.m_Ip[0] && m_Ip[1] == other.m_Ip[1] && m_Ip[2] == other.m_Ip[2] &&
         m_Ip[3] == other.m_Ip[3];
}

bool CIpAddress::operator!=(const CIpAddress& other) const { return !(*this == other); }
bool CIpAddress::operator<(const CIpAddress& other) const { return GetIpInt() < other.GetIpInt(); }
bool CIpAddress::operator>(const CIpAddress& other) const { return GetIpInt() > other.GetIpInt(); }
bool CIpAddress::operator<=(const CIpAddress& other) const { return GetIpInt() <= other.GetIpInt(); }
bool CIpAddress::operator>=(const CIpAddress& other) const { return GetIpInt() >= other.GetIpInt(); }

CIpAddress& CIpAddress::operator++() {
  SetIpInt(GetIpInt() + 1);
  return *this;
}

CIpAddress CIpAddress::operator++(int) {
  CIpAddress before(*this);
  ++*this;
  return before;
}

CIpAddress& CIpAddress::operator--() {
  SetIpInt(GetIpInt() - 1);
  return *this;
}

CIpAddress CIpAddress::operator--(int) {
  CIpAddress before(*this);
  --*this;
  return before;
}

std::ostream& operator<<(std::ostream& out, const CIpAddress& address) { return out << address.GetIp(false); }

}  // namespace XP
