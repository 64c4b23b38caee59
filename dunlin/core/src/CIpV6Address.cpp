// IPv6 address value type.
#include "CIpV6Address.h"

#include <arpa/inet.h>

#include <cstring>

#include "MyPrintf.h"
#include "Str.h"

namespace XP {

// Holds an IPv6 address as sixteen bytes in network order and converts it to and from text, byte
// slices and in6_addr. Text and slices come in through the two SetIp overloads, which zero the
// bytes before checking the input, so a refused value leaves the zero address and not the previous
// one. The constructors and assignments drop the result of SetIp, so a caller that must notice a
// bad text calls SetIp itself. Both prefix methods go through Mask, and ordering rests on a byte
// comparison that matches numeric order because the most significant byte comes first.
CIpV6Address::CIpV6Address() : m_Ip{} {}

CIpV6Address::CIpV6Address(const std::string& text) : m_Ip{} { SetIp(text); }

CIpV6Address::CIpV6Address(const char* text) : m_Ip{} { SetIp(text ? std::string(text) : std::string()); }

CIpV6Address::CIpV6Address(const CSlice<unsigned char>& bytes) : m_Ip{} { SetIp(bytes); }

bool CIpV6Address::SetIp(const std::string& text) {
  std::memset(m_Ip, 0, sizeof m_Ip);
  if (text.empty()) return true;
  // Eight groups of four digits with seven colons take 39 characters, so the cut leaves a full
  // hexadecimal address whole.
  const std::string head = text.substr(0, 40);
  in6_addr address;
  // Converting into a local keeps m_Ip at zero when inet_pton returns anything but 1.
  if (inet_pton(AF_INET6, head.c_str(), &address) != 1) {
    EmptyPrint("Set IPv6 Address [%s] failed, maybe is not a valid address?", head.c_str());
    return false;
  }
  std::memcpy(m_Ip, &address, sizeof m_Ip);
  return true;
}

bool CIpV6Address::SetIp(const CSlice<unsigned char>& bytes) {
  std::memset(m_Ip, 0, sizeof m_Ip);
  if (bytes.GetSize() != sizeof m_Ip) {
    EmptyPrint("The IPv6 address must contain 16 octets");
    return false;
  }
  std::memcpy(m_Ip, bytes.GetBegin(), sizeof m_Ip);
  return true;
}

bool CIpV6Address::FillIp(CSlice<unsigned char>& bytes) const {
  // The copy below writes 16 bytes whatever the slice holds, so a shorter buffer would be overrun
  // without this test.
  if (bytes.GetSize() != sizeof m_Ip) {
    EmptyPrint("The IPv6 address buf size must be 16 bytes");
    return false;
  }
  std::memcpy(bytes.GetBegin(), m_Ip, sizeof m_Ip);
  return true;
}

bool CIpV6Address::FillIp(in6_addr& address) const {
  std::memcpy(&address, m_Ip, sizeof m_Ip);
  return true;
}

std::string CIpV6Address::GetIp(bool full) const {
  if (full) {
    unsigned int w[8];
    // Joins two bytes into one group, high byte first: 0x20 and 0x01 give 0x2001.
    for (int i = 0; i < 8; ++i) w[i] = (static_cast<unsigned int>(m_Ip[2 * i]) << 8) | m_Ip[2 * i + 1];
    return Str::Format("%04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x", w[0], w[1], w[2], w[3], w[4], w[5],
                       w[6], w[7]);
  }
  char text[INET6_ADDRSTRLEN] = {0};
  in6_addr address;
  std::memcpy(&address, m_Ip, sizeof m_Ip);
  if (inet_ntop(AF_INET6, &address, text, sizeof text) == nullptr) return std::string();
  return text;
}

// Keeps the first prefix bits and clears the rest, leaving network untouched when the prefix is
// outside 0 to 128. Each byte is read before it is written, so network may be this same object.
bool CIpV6Address::Mask(int prefix, CIpV6Address& network) const {
  if (prefix < 0 || prefix > 128) return false;
  int remaining = prefix;
  for (int i = 0; i < 16; ++i) {
    unsigned char mask = 0;
    if (remaining >= 8) {
      mask = 0xFF;
      remaining -= 8;
    } else if (remaining > 0) {
      // For prefix 20 two whole bytes leave 4 bits for the third: 0xFF << 4 is 0xFF0, and the cast
      // keeps 0xF0.
      mask = static_cast<unsigned char>(0xFF << (8 - remaining));
      remaining = 0;
    }
    network.m_Ip[i] = m_Ip[i] & mask;
  }
  return true;
}

std::string CIpV6Address::GetCidrNotation(const int& prefix) const {
  CIpV6Address network;
  if (!Mask(prefix, network)) return std::string();
  return Str::Format("%s/%u", network.GetIp(false).c_str(), static_cast<unsigned int>(prefix));
}

CIpV6Address CIpV6Address::GetSubnetPrefixAddress(const int& prefix) const {
  CIpV6Address network;
  // Prefix 0 also yields the zero address, so the result alone does not reveal a refused prefix.
  if (!Mask(prefix, network)) return CIpV6Address();
  return network;
}

bool CIpV6Address::IsUnicast() const { return m_Ip[0] != 0xFF; }

bool CIpV6Address::IsMulticast() const { return m_Ip[0] == 0xFF; }

bool CIpV6Address::IsValid() const {
  for (unsigned char b : m_Ip)
    if (b != 0) return true;
  return false;
}

unsigned char CIpV6Address::operator[](unsigned int index) const { return m_Ip[index > 15 ? 0 : index]; }

unsigned char& CIpV6Address::operator[](unsigned int index) { return m_Ip[index > 15 ? 0 : index]; }

CIpV6Address& CIpV6Address::operator=(const std::string& text) {
  SetIp(text);
  return *this;
}

CIpV6Address& CIpV6Address::operator=(const char* text) {
  SetIp(text ? std::string(text) : std::string());
  return *this;
}

CIpV6Address::operator std::string() const { return GetIp(false); }

bool CIpV6Address::operator==(const CIpV6Address& other) const {
  return std::memcmp(m_Ip, other.m_Ip, sizeof m_Ip) == 0;
}

bool CIpV6Address::operator!=(const CIpV6Address& other) const { return !(*this == other); }

bool CIpV6Address::operator>(const CIpV6Address& other) const {
  return std::memcmp(m_Ip, other.m_Ip, sizeof m_Ip) > 0;
}

bool CIpV6Address::operator<(const CIpV6Address& other) const { return !(*this > other) && !(*this == other); }
bool CIpV6Address::operator<=(const CIpV6Address& other) const { return !(*this > other); }
bool CIpV6Address::operator>=(const CIpV6Address& other) const { return *this > other || *this == other; }

std::ostream& operator<<(std::ostream& out, const CIpV6Address& address) { return out << address.GetIp(false); }

}  // namespace XP
