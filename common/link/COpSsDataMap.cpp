/*
 * Maps op ids to the tables' own entries, which must therefore outlive the map.
 */
#include "link/COpSsDataMap.h"

void COpSsDataMap::FillMap(COpSsData** table)
{
    if (table == nullptr) return;
    for (; *table != nullptr; ++table) m_map[(*table)->GetOpId()] = *table;
}

COpSsData* COpSsDataMap::GetByOpId(unsigned int opId) const
{
    auto it = m_map.find(opId);
    return it == m_map.end() ? nullptr : it->second;
}
