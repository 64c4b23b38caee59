// CMappedData: a framework variable mapped onto one item of the other party, holding a copy
// of the item's descriptor (for the A/V link a COpSsData, its index values filled for the
// variable's instance). Owned by the mapping tables of Interface; read-only once entered.
#pragma once

#include <string>

#include "CMappedBase.h"

template <class T>
class CMappedData : public CMappedBase {
 public:
  CMappedData(const T& item, const std::string& instance) : CMappedBase(instance), m_item(item) {}

  T& GetData() { return m_item; }
  const T& GetData() const { return m_item; }

 private:
  T m_item;
};
