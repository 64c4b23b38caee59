// Windowed minimum over a time axis (Kathleen Nichols' three-sample algorithm): sample 0
// holds the current minimum, 1 and 2 the runners-up of later sub-windows. Not thread-safe.
#pragma once

#include <cstdint>

namespace zltp {

struct MinSample {
    uint32_t time;
    uint32_t value;
};

struct MinFilter {
    MinSample samples[3];
};

// All three samples become (time, value); returns value.
uint32_t MinFilterReset(MinFilter* filter, uint32_t time, uint32_t value);
// Adds (time, value) with the window; returns the current minimum.
uint32_t MinFilterUpdate(MinFilter* filter, uint32_t window, uint32_t time, uint32_t value);

} // namespace zltp
