// Descriptor of one link item: name, op id, value type and index type list (values all 0
// until a user fills them to address one instance). Table entries live for the program's
// life and are only read after start-up; copies are owned by their holders.
#pragma once

#include <string>

#include "link/CCommonSsData.h"
#include "link/CIndex.h"
#include "link/SsOpTypes.h"

class COpSsData : public CCommonSsData
{
public:
    COpSsData(std::string name, unsigned int opId, CIndex index, DataVarType_e valueType);
    COpSsData(const COpSsData& other) = default;
    explicit COpSsData(const COpSsData* other);

    unsigned int GetOpId() const { return m_opId; }
    DataVarType_e GetDataType() const { return m_valueType; }
    CIndex& GetIndex() { return m_index; }
    const CIndex& GetIndex() const { return m_index; }

private:
    unsigned int m_opId;
    DataVarType_e m_valueType;
    CIndex m_index;
};
