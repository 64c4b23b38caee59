/*
 * Builds item descriptors from parts moved into place, or copies one through a non-null pointer.
 */
#include "link/COpSsData.h"

COpSsData::COpSsData(std::string name, unsigned int opId, CIndex index, DataVarType_e valueType)
    : CCommonSsData(std::move(name)), m_opId(opId), m_valueType(valueType), m_index(std::move(index))
{
}

COpSsData::COpSsData(const COpSsData* other) : COpSsData(*other) {}
