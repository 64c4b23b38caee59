// A chip behind a fake OEM layer for the host driver's tests and fuzz target: every request
// the driver writes is kept, and each read takes the next scripted answer (an empty script
// answers [0, 0]), or, in stream mode, the next bytes of one byte string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace FakeChip {

extern std::vector<std::vector<uint8_t>> requests;
extern std::deque<std::vector<uint8_t>> answers;
// Stream mode: reads take bytes from here in order, zeros once it runs out.
extern const uint8_t* stream;
extern size_t streamLeft;
extern bool useStream;

void Reset();

}  // namespace FakeChip
