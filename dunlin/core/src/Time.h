// Readings of the monotonic raw clock in the units the system uses. Stateless, any thread.
#pragma once

#include <cstdint>

namespace XP {
namespace Time {

uint64_t GetTicks1K();  // milliseconds
uint64_t GetUptime();   // the same as GetTicks1K
uint64_t GetTicks1M();  // microseconds
uint64_t GetTicks1G();  // nanoseconds
uint64_t GetTicks27M(); // 27 MHz ticks
uint32_t GetResolution(); // clock resolution in nanoseconds

} // namespace Time

namespace INTERNAL {
// n * 27 / 1000 rounded down for n < 1e9, without a 64-bit product of n and 27.
uint32_t Mul27Div1000(uint32_t n);
} // namespace INTERNAL
} // namespace XP
