// fabload's top object: reads the system configuration (written by boardprobe) and the
// board lookup data, maps the FPGA's DDR window (0x80000000, 0x3200000 bytes), opens the
// FPGA register device, and programs every subsystem the unit has, or one.
// Messages on standard error. One thread, one run.
#pragma once

#include <list>
#include <string>

#include "CIoCommunicator.h"
#include "FpgaMemAdapter.h"
#include "ProgSubsystemInfo.h"
#include "VmxSystemConfig.h"
#include "talon/CParam.h"

class CSSUpdater {
 public:
  static const unsigned int kDdrBase = 0x80000000u;
  static const unsigned int kDdrSize = 0x3200000u;

  CSSUpdater();
  CSSUpdater(const CSSUpdater&) = delete;
  CSSUpdater& operator=(const CSSUpdater&) = delete;

  // Every subsystem of the program list; false when there was nothing to program.
  bool UpdateAll();
  // The one subsystem info describes, completed from the program list.
  bool Update(const ProgSubsystemInfo_t& info);
  void EnableVerboseLogging(bool verbose) { m_Verbose = verbose; }
  // The configuration and lookup always come from their fixed files.
  bool SetConfigFile(const std::string&) { return true; }
  bool SetLookupFile(const std::string&) { return true; }

  std::list<ProgSubsystemInfo_t> GetProgSsInfoList();
  // The loader of one entry (an empty pointer when none can be made, with a message).
  Subsystem_t GetSubsystem(const ProgSubsystemInfo_t& info);
  std::list<Subsystem_t> GetSubsystems(const std::list<ProgSubsystemInfo_t>& infos);

 private:
  static Talon::CParam ReadSystemConfig();
  void Failed();

  Talon::CParam m_SystemConfig;  // read once at construction
  VmxSystemConfig m_Config;      // over m_SystemConfig
  CIoCommunicator m_Ddr;
  FpgaMemAdapter m_Registers;
  bool m_Verbose;
};
