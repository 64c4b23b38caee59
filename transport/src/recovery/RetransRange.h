// A peer's loss range cut to what a send buffer holds, so that no range, however crafted,
// costs more look-ups than the buffer has packets.
#pragma once

#include "recv/RcvBuffer.h"

#include <cstdint>

namespace zltp {

struct SndBuffer;

// first..last cut to the buffer's held numbers; count is how many to walk (never more than
// the packets held). false when the range and the buffer do not meet, or the buffer is empty.
bool ClipToHeld(SndBuffer* buffer, PackKey key, uint32_t* first, uint32_t* last, int32_t* count);

} // namespace zltp
