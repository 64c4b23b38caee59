// Publication of the caption parts' status values: instance 0, decimal text, the calling
// thread attached to the data engine around the update. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Talon {
class CServerDataEngine;
}

namespace Captions {

void PublishStatus(Talon::CServerDataEngine& engine, const char* label, int64_t value);

}  // namespace Captions
