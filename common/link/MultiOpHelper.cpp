/*
 * Works out how many records a long value needs and builds the index stream that numbers each one.
 */
#include "link/MultiOpHelper.h"

#include "link/CIndex.h"
#include "link/SsOp.h"

namespace MultiOpHelper {

unsigned int GetNumOpsNeeded(unsigned int dataLength)
{
    // Adding 239 before dividing rounds up: 240 bytes give 1, 241 give 2 (480 / 240).
    return (dataLength + SsOp::kMaxDataPerRecord - 1) / SsOp::kMaxDataPerRecord;
}

std::vector<unsigned char> CreateIndex(unsigned int count, unsigned int part, DataVarType_e type)
{
    if (type != VT_UINT16 && type != VT_UINT32) type = VT_UINT8;
    DataVarType_e types[2] = {type, type};
    CIndex index(types, 2);
    index.SetIndex(0, count);
    index.SetIndex(1, part);
    index.Serialize();
    return index.GetIndexStream();
}

std::vector<unsigned char> CreateIndexU8(unsigned int count, unsigned int part)
{
    return CreateIndex(count, part, VT_UINT8);
}

}  // namespace MultiOpHelper
