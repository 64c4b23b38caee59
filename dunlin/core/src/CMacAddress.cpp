// MAC address value type.
#include "CMacAddress.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Str.h"

namespace XP {
namespace {

// Keeps a MAC address as six bytes and converts it to and from hexadecimal text and a 64-bit
// integer. Text goes through Set, which builds the new bytes aside and copies them only once the
// whole text has passed, so a failed assignment keeps the old address and a failed construction
// leaves all zeros. The validity test and the steps up and down work on the integer form, through
// ToUInt64 and FromUInt64.
const unsigned long long kMask48 = 0xFFFFFFFFFFFFull;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The process ends on a byte index beyond the address, as an assertion would, in every
// build: a silent out-of-range write would corrupt the caller's memory.
unsigned int CheckedIndex(unsigned int index) {
  if (!(index < CMacAddress::OCTET_COUNT)) {
    std::fprintf(stderr, "CMacAddress: assertion failed: index < OCTET_COUNT\n");
    std::abort();
  }
  return index;
}

}  // namespace

CMacAddress::CMacAddress() : m_Mac{} {}

CMacAddress::CMacAddress(const std::string& text) : m_Mac{} { Set(text); }

CMacAddress::CMacAddress(const char* text) : m_Mac{} {
  if (text) Set(text);
}

CMacAddress::CMacAddress(unsigned long long value) : m_Mac{} { FromUInt64(value); }

bool CMacAddress::Set(const std::string& text) {
  std::string digits;
  if (text.find(':') != std::string::npos) {
    // Widen one-digit groups ("0:1:2:a:b:c" is "00:01:02:0a:0b:0c"), then drop the colons.
    size_t start = 0;
    for (;;) {
      const size_t end = text.find(':', start);
      const std::string group = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // Only one-digit groups are widened; an empty group adds nothing, and the total length is
      // checked after the loop.
      if (group.size() == 1) digits += '0';
      digits += group;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  } else {
    digits = text;
  }
  if (digits.size() != 2 * OCTET_COUNT) return false;

  unsigned char parsed[OCTET_COUNT];
  for (unsigned int i = 0; i < OCTET_COUNT; ++i) {
    const int high = HexValue(digits[2 * i]);
    const int low = HexValue(digits[2 * i + 1]);
    if (high < 0 || low < 0) return false;  // a non-hex character is refused, not read as 0
    // The digits "A5" give high 10 and low 5, and (10 << 4) | 5 is 0xA5.
    parsed[i] = static_cast<unsigned char>((high << 4) | low);
  }
  std::memcpy(m_Mac, parsed, OCTET_COUNT);
  return true;
}

std::string CMacAddress::ToString(bool withColons) const {
  return Str::Format(withColons ? "%02X:%02X:%02X:%02X:%02X:%02X" : "%02X%02X%02X%02X%02X%02X", m_Mac[0],
                     m_Mac[1], m_Mac[2], m_Mac[3], m_Mac[4], m_Mac[5]);
}

unsigned long long CMacAddress::ToUInt64() const {
  unsigned long long value = 0;
  // Each round moves the earlier bytes up by eight bits, so final bytes 01 and 02 after four zeros
  // give 0x0102, or 258.
  for (unsigned char b : m_Mac) value = (value << 8) | b;
  return value;
}

unsigned long long CMacAddress::GetMacInt() const { return ToUInt64(); }

// Fills from the last byte to the first, taking the low eight bits each time. Bits above the 48th
// are dropped: 0x1000000000001 becomes 00:00:00:00:00:01. The index is signed so that the loop can
// end below zero.
void CMacAddress::FromUInt64(unsigned long long value) {
  for (int i = OCTET_COUNT - 1; i >= 0; --i) {
    m_Mac[i] = static_cast<unsigned char>(value);
    value >>= 8;
  }
}

bool CMacAddress::IsValid() const { return ToUInt64() != 0; }

unsigned char CMacAddress::operator[](unsigned int index) const { return m_Mac[CheckedIndex(index)]; }

unsigned char& CMacAddress::operator[](unsigned int index) { return m_Mac[CheckedIndex(index)]; }

CMacAddress& CMacAddress::operator=(const std::string& text) {
  Set(text);
  return *this;
}

CMacAddress& CMacAddress::operator=(const char* text) {
  // A null pointer leaves the current address as it is, just as a refused text does.
  if (text) Set(text);
  return *this;
}

CMacAddress::operator std::string() const { return ToString(true); }

CMacAddress::operator unsigned long long() const { return ToUInt64(); }

bool CMacAddress::operator==(const CMacAddress& other) const {
  return std::memcmp(m_Mac, other.m_Mac, OCTET_COUNT) == 0;
}

bool CMacAddress::operator!=(const CMacAddress& other) const { return !(*this == other); }

CMacAddress& CMacAddress::operator++() {
  // From FF:FF:FF:FF:FF:FF the sum is 0x1000000000000, which the mask turns into zero.
  FromUInt64((ToUInt64() + 1) & kMask48);
  return *this;
}

CMacAddress CMacAddress::operator++(int) {
  CMacAddress before(*this);
  ++*this;
  return before;
}

CMacAddress& CMacAddress::operator--() {
  // Zero minus 1 wraps to 64 one-bits in unsigned arithmetic, and the mask leaves
  // FF:FF:FF:FF:FF:FF.
  FromUInt64((ToUInt64() - 1) & kMask48);
  return *this;
}

CMacAddress CMacAddress::operator--(int) {
  CMacAddress before(*this);
  --*this;
  return before;
}

std::ostream& operator<<(std::ostream& out, const CMacAddress& address) { return out << address.ToString(true); }

}  // namespace XP
