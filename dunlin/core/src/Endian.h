// Byte order of values that cross the wire or a register window: big-endian
// (most significant byte first) to and from the host's order. Stateless.
#pragma once

#include <cstring>
#include <type_traits>

namespace XP {
namespace Endian {

// Stores the value's bytes most significant first and reads them back as a T: a swap on
// a little-endian host, the identity on a big-endian one.
template <typename T>
T HostToBig(T value) {
  static_assert(std::is_integral<T>::value && std::is_unsigned<T>::value,
                "byte order applies to unsigned integers");
  unsigned char bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i)
    bytes[i] = static_cast<unsigned char>(value >> (8 * (sizeof(T) - 1 - i)));
  T result;
  std::memcpy(&result, bytes, sizeof(T));
  return result;
}

// The conversion is its own inverse.
template <typename T>
T BigToHost(T value) {
  return HostToBig<T>(value);
}

}  // namespace Endian
}  // namespace XP
