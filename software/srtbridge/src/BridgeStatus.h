// The status printouts of srtbridge's SRT side: title, connection state with the
// reconnections, the error when there is one, and the counters while connected.
// Pure text; any thread.
#pragma once

#include <string>

#include "vireo/SrtRecords.h"

namespace SrtBridge {

std::string InputStatusText(const Vireo::SrtInputStatus_t& status);
std::string OutputStatusText(const Vireo::SrtOutputStatus_t& status);

}  // namespace SrtBridge
