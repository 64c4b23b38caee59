/*
 * Packs a delay into one byte as a small exponent and mantissa, rounding down, and unpacks it with
 * the same parameters.
 */
#include "wire/Delay.h"

namespace zltp {

uint8_t DelayEncode(uint32_t value, uint32_t base, uint32_t exponentBits)
{
    const uint32_t mantissaBits = 8 - exponentBits;
    const uint32_t mantissaRange = 1u << mantissaBits;
    const uint32_t exponents = 1u << exponentBits;
    uint64_t step = 1;
    for (uint32_t k = 0; k < exponents; ++k, step *= base) {
        // With base 4 and 2 exponent bits, 103 misses 64 but fits 256: k is 1, 103 / 4 = 25, the
        // byte is 0x59 and decodes to 100.
        if (value < mantissaRange * step)
            return static_cast<uint8_t>((k << mantissaBits) | (value / step));
    }
    return 0xFF;
}

uint32_t DelayDecode(uint8_t byte, uint32_t base, uint32_t exponentBits)
{
    const uint32_t mantissaBits = 8 - exponentBits;
    uint32_t k = byte >> mantissaBits;
    uint32_t step = 1;
    for (uint32_t i = 0; i < k; ++i)
        step *= base;
    return step * (byte & ((1u << mantissaBits) - 1));
}

} // namespace zltp
