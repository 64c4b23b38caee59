// IPv4 address value type.
#include "CIpAddress.h"

#include <cstdio>

#include "Str.h"

namespace XP {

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
  // Read wide: a number beyond 32 bits would otherwise wrap into range ("4294967297" as 1).
  unsigned long long n[4];
  if (std::sscanf(text.c_str(), "%llu.%llu.%llu.%llu", &n[0], &n[1], &n[2], &n[3]) != 4) return false;
  for (unsigned long long v : n)
    if (v > 255) return false;
  SetIp(static_cast<unsigned char>(n[0]), static_cast<unsigned char>(n[1]),
        static_cast<unsigned char>(n[2]), static_cast<unsigned char>(n[3]));
  return true;
}

void CIpAddress::SetIp(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  m_Ip[0] = a;
  m_Ip[1] = b;
  m_Ip[2] = c;
  m_Ip[3] = d;
}

void CIpAddress::SetIpInt(unsigned int value) {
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
