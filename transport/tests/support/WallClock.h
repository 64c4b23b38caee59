#pragma once

#include <cstdint>

namespace zltp {
namespace testing {

// Steps this test binary's wall clock (gettimeofday) by usec.
void ShiftWallClock(int64_t usec);

} // namespace testing
} // namespace zltp
