// What fabload knows of one subsystem to program, and one created loader.
#pragma once

#include <cstdint>
#include <string>

#include "CSharedPtr.h"
#include "EnhancedData.h"
#include "ISubsystem.h"
#include "VmxSysConfigTypes.h"

struct ProgSubsystemInfo_t {
  std::string bitFile;   // firmware (".bit"); carried, not used by the spivixssw loader
  std::string binFile;   // software image (".bin")
  VmxSysConfigTypes::Location_e location = VmxSysConfigTypes::LOCATION_UNKNOWN;  // 0: not known
  std::string description;  // the lookup entry's "Description"
  VmxSysConfigTypes::ProgramType_e type = VmxSysConfigTypes::PROGRAM_TYPE_NONE;    // 0: not known
  uint32_t boardId = 0;     // 0: not known
  EnhancedDataList_t enhancedData;
};

struct Subsystem_t {
  XP::CSharedPtr<ISubsystem> subsystem;  // the loader goes with its last reference
  VmxSysConfigTypes::Location_e location = VmxSysConfigTypes::LOCATION_UNKNOWN;
  std::string description;
};
