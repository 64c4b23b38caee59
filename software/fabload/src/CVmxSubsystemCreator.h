// Makes the loader of a subsystem by its program type. Type 1 ("spivixssw") is the only
// kind this system has. Used on one thread.
#pragma once

#include <string>

#include <log4cpp/Category.hh>

#include "CSubsystemReporter.h"
#include "EnhancedData.h"
#include "ICommunicator.h"
#include "IMemAdapter.h"
#include "ISubsystem.h"
#include "VmxSysConfigTypes.h"

class CVmxSubsystemCreator {
 public:
  explicit CVmxSubsystemCreator(IMemAdapter& registers);

  // A new loader owned by the caller, or null when the type has none or it cannot be set
  // up. Type 1 uses only the bin file, the window, the reporter and the board id.
  ISubsystem* CreateSubsystem(VmxSysConfigTypes::ProgramType_e type, const std::string& bitFile,
                              const std::string& binFile, const EnhancedDataList_t& enhancedData,
                              const VmxRegisters::Registers_t& programRegisters, ICommunicator* window,
                              CSubsystemReporter* reporter, uint32_t boardId);
  ISubsystem* CreateSpiVixsSw(const std::string& binFile, ICommunicator* window, CSubsystemReporter* reporter,
                              uint32_t boardId);

 private:
  log4cpp::Category& m_Log;
  IMemAdapter& m_Registers;
};
