// The PC library's own calls beside its C API, for its tests and benchmarks: input as if a
// datagram had arrived, the counts of damaged input, and a return to the state before any
// call. Not part of the SoC's library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ts/TsAnalyzer.h"

namespace DecBridge {
namespace Internal {

void Inject(uint32_t player, const uint8_t* data, size_t size);
InputCounters Counters(uint32_t player);
// Destroys every player and forgets every state (between tests).
void ResetLibrary();

}  // namespace Internal
}  // namespace DecBridge
