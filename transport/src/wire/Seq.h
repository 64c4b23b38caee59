// Sequence arithmetic. Data sequence numbers are 31-bit (0x7FFFFFFF is followed by 0) and
// are compared over a window of +-32766; 16-bit counters (ACK serial, pathSeq) over +-16382.
#pragma once

#include <cstdint>

namespace zltp {

constexpr uint32_t kSeqMask = 0x7FFFFFFF;
constexpr int32_t kSeqWindow = 32766;

// a - b when within the window; otherwise b - a (the numbers are taken to have wrapped).
inline int32_t SeqCmp(uint32_t a, uint32_t b)
{
    int32_t d = static_cast<int32_t>(a - b);
    if (d >= -kSeqWindow && d < kSeqWindow + 1)
        return d;
    return static_cast<int32_t>(b - a);
}

// a - b when within the window; otherwise the distance across the wrap of the 31-bit space.
inline int32_t SeqOffset(uint32_t a, uint32_t b)
{
    int32_t d = static_cast<int32_t>(a - b);
    if (d >= -kSeqWindow && d < kSeqWindow + 1)
        return d;
    return static_cast<int32_t>(static_cast<uint32_t>(d) + 0x80000000u);
}

// The next 31-bit sequence number.
inline uint32_t SeqNext(uint32_t s)
{
    return (s + 1) & kSeqMask;
}

// How far a lies ahead of b, 0 to 0x7FFFFFFF, with no window: numbers behind b read as far
// ahead, so a bound on the result keeps both the far and the late out.
inline uint32_t SeqAhead(uint32_t a, uint32_t b)
{
    return (a - b) & kSeqMask;
}

// Whether a lies 1 to kSeqWindow numbers after b.
inline bool SeqWithinAhead(uint32_t a, uint32_t b)
{
    const uint32_t d = SeqAhead(a, b);
    return d > 0 && d <= static_cast<uint32_t>(kSeqWindow);
}

// Newer - older of two 16-bit counters, corrected across the wrap (window +-16382).
inline int32_t Seq16Diff(uint16_t newer, uint16_t older)
{
    int32_t d = static_cast<int32_t>(newer) - static_cast<int32_t>(older);
    if (d > 16382)
        d -= 65536;
    else if (d < -16382)
        d += 65536;
    return d;
}

} // namespace zltp
