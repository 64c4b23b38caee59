// The checks every table reader makes of its section list (internal): long-form sections of
// the table id, each as long as its section_length says, numbered 0 to last in order, all of
// one version and table id extension. A list failing them reads as an invalid table.
#pragma once

#include <cstdint>

#include "vireo/SectionList.h"

namespace Vireo {

bool IsWellFormedTable(const SectionList& list, uint8_t tableId);

}  // namespace Vireo
