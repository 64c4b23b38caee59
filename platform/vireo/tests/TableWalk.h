// Runs every table reader and descriptor parser over what a container reports, touching
// every field: the work a full user of the tables does, for the fuzz target and the
// benchmark. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vireo/DescriptorList.h"
#include "vireo/SectionList.h"
#include "vireo/TsContainer.h"

namespace VireoTest {

class TableWalk {
 public:
  // Subscribes to every table and change of every access, and to the program map.
  void SubscribeAll(Vireo::TsContainer& container);
  void OnTable(const Vireo::SectionList& list);
  void OnMap(const Vireo::TsContainer::ProgramMap_t& map);

  size_t GetTables() const { return m_Tables; }
  size_t GetSum() const { return m_Sum; }
  Vireo::TsContainer::ProgramMap_t GetLastMap() const { return m_LastMap; }

 private:
  void Use(size_t v) { m_Sum += v; }
  void Descriptors(const Vireo::DescriptorList& loop);

  size_t m_Tables = 0;
  size_t m_Sum = 0;
  Vireo::TsContainer::ProgramMap_t m_LastMap;
};

}  // namespace VireoTest
