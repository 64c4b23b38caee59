// Compressed sendDelay byte: (k << mantissa bits) | (v / base^k) for the smallest k whose
// range holds v; values past the last range are written as 0xFF (read back as 4032 with
// base 4 and 2 exponent bits: steps of 1, 4, 16 and 64 ms).
#pragma once

#include <cstdint>

namespace zltp {

uint8_t DelayEncode(uint32_t value, uint32_t base, uint32_t exponentBits);
uint32_t DelayDecode(uint8_t byte, uint32_t base, uint32_t exponentBits);

// The header's parameters.
constexpr uint32_t kDelayBase = 4;
constexpr uint32_t kDelayExponentBits = 2;

} // namespace zltp
