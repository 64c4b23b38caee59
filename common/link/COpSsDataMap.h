// Op id to item descriptor lookup over one or more null-terminated item tables.
// Filled at start-up, read afterwards without a lock; the entries are not owned.
#pragma once

#include <map>

#include "link/COpSsData.h"

class COpSsDataMap
{
public:
    using Map_t = std::map<unsigned int, COpSsData*>;

    // Enters every entry up to the null pointer; a later entry with the same op id replaces
    // the earlier one.
    void FillMap(COpSsData** table);
    Map_t Get() const { return m_map; }
    // The entry for opId, or null.
    COpSsData* GetByOpId(unsigned int opId) const;

private:
    Map_t m_map;
};
