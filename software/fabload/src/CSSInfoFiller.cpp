// Completing a single subsystem's description (see CSSInfoFiller.h).
#include "CSSInfoFiller.h"

#include <cstdio>

// Merges a partial subsystem description with the first list entry that agrees with every key
// given. Fields the caller filled in win over the entry's, and the type and bin file are checked
// only after the merge. info is changed in place, so a refusal at those last checks leaves it
// partly completed.
bool CSSInfoFiller::FillInfo(const std::list<ProgSubsystemInfo_t>& list, ProgSubsystemInfo_t& info) {
  if (info.location == VmxSysConfigTypes::LOCATION_UNKNOWN && info.description.empty()) {
    std::fprintf(stderr, "Need at least location or description for single subsystem programming.\n");
    return false;
  }
  const ProgSubsystemInfo_t* match = nullptr;
  for (const ProgSubsystemInfo_t& entry : list) {
    // A key that was not given matches every entry. The check at the top ensures that at least one
    // key narrows the search.
    if (info.location != VmxSysConfigTypes::LOCATION_UNKNOWN && entry.location != info.location) continue;
    if (!info.description.empty() && entry.description != info.description) continue;
    match = &entry;
    break;
  }
  // No message here: the caller reports the failure.
  if (!match) return false;
  if (info.location == VmxSysConfigTypes::LOCATION_UNKNOWN) info.location = match->location;
  if (info.description.empty()) info.description = match->description;
  if (info.type == VmxSysConfigTypes::PROGRAM_TYPE_NONE) info.type = match->type;
  if (info.bitFile.empty()) info.bitFile = match->bitFile;
  if (info.binFile.empty()) info.binFile = match->binFile;
  if (info.boardId == 0) info.boardId = match->boardId;
  if (info.enhancedData.empty()) info.enhancedData = match->enhancedData;
  if (info.type == VmxSysConfigTypes::PROGRAM_TYPE_NONE) {
    std::fprintf(stderr, "Missing type for single subsystem programming.\n");
    return false;
  }
  if (info.type == VmxSysConfigTypes::PROGRAM_TYPE_SPI_VIXS_SW && info.binFile.empty()) {
    std::fprintf(stderr, "Missing path to software bin file.\n");
    return false;
  }
  return true;
}
