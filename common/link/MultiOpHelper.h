// Numbering of the parts of a Multi operation: a value longer than one record's 240 data
// bytes goes out as parts whose index is [count, part], parts numbered from 1.
// The reading side (joining received parts) belongs to the controller's status receiver.
#pragma once

#include <vector>

#include "link/SsOpTypes.h"

namespace MultiOpHelper {

// Operations needed for dataLength bytes: dataLength / 240 rounded up (0 for no data).
unsigned int GetNumOpsNeeded(unsigned int dataLength);

// The two-entry index stream [count, part] in type (VT_UINT8, VT_UINT16 or VT_UINT32;
// any other type is taken as VT_UINT8).
std::vector<unsigned char> CreateIndex(unsigned int count, unsigned int part, DataVarType_e type);
std::vector<unsigned char> CreateIndexU8(unsigned int count, unsigned int part);

}  // namespace MultiOpHelper
