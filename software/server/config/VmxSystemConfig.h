// Read-only view of the unit's hardware as the system configuration (written by boardprobe
// from the board EEPROM) and the board lookup file of the software image record it: unit
// data, boards, fans, port MAC addresses and, after the board walk (Initialize), the
// FPGA-attached subsystems and devices with their program files.
//
// Readers never stop the program on bad or missing data: they log and answer empty.
// Threads: built (and walked) on one thread before anything reads it; afterwards every
// query is read-only, so it has no lock.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include <log4cpp/Category.hh>

#include "CMacAddress.h"
#include "VmxSysConfigTypes.h"
#include "talon/CParam.h"

class VmxSystemConfig {
 public:
  typedef VmxSysConfigTypes::Location_e Location_e;
  typedef VmxSysConfigTypes::ProgramType_e ProgramType_e;
  typedef VmxSysConfigTypes::Fan_e Fan_e;

  // The board lookup file of the software image.
  static constexpr const char* kLookupFile = "/usr/share/subsystems/boardlookup.json";

  struct Hardware_t {
    std::string assembly;
    std::string bcs;
    std::string board;
    std::string pi;
    std::string rev;
    std::string run;
    std::string serial;
    std::string location;  // GetLocationName of the board key's leading number
  };

  struct BasicSubsystemInfo_t {
    Location_e location = VmxSysConfigTypes::LOCATION_UNKNOWN;
    std::string description;
    uint32_t boardId = 0;
    std::string serial;
  };

  struct SubsystemInfo_t {
    explicit SubsystemInfo_t(const Talon::CParam& node, const std::string& boardSerial = std::string())
        : params(node), serial(boardSerial) {}
    Location_e location = VmxSysConfigTypes::LOCATION_UNKNOWN;
    Talon::CParam params;  // the subsystem's lookup node
    uint32_t boardId = 0;
    std::string serial;    // the board's "Serial"
  };

  struct DeviceInfo_t {
    DeviceInfo_t(const std::string& deviceName, const Talon::CParam& node) : name(deviceName), params(node) {}
    Location_e location = VmxSysConfigTypes::LOCATION_UNKNOWN;
    std::string name;
    Talon::CParam params;  // the device's lookup node
    uint32_t boardId = 0;
  };

  struct MacAddresses_t {
    XP::CMacAddress port1Mac;  // 1G port 1 ("MAC")
    XP::CMacAddress port2Mac;  // 10G port 2 ("MAC1")
  };

  // Keeps a reference to config, which must outlive the object; loads the lookup file.
  explicit VmxSystemConfig(const Talon::CParam& config);
  VmxSystemConfig(const VmxSystemConfig&) = delete;
  VmxSystemConfig& operator=(const VmxSystemConfig&) = delete;

  // The board walk; appends to the subsystem and device lists (a second call doubles
  // them). True when both documents have "Boards".
  bool Initialize();

  std::list<BasicSubsystemInfo_t> GetBasicSubsystemList() const;
  // The first subsystem described exactly so; outputs untouched when there is none.
  bool GetSsProgramTypeAndPaths(const std::string& description, ProgramType_e& type, std::string& bitFile,
                                std::string& binFile) const;

  unsigned GetBoardCount() const;
  Talon::CParam GetHwInfo() const;
  bool GetHwInfoAtIndex(unsigned index, Hardware_t& hw) const;
  std::list<Fan_e> GetFans() const;
  bool GetMacAddresses(MacAddresses_t& macs) const;
  std::string GetUnitSerial() const;
  std::string GetProductId() const;
  Talon::CParam GetUndetectableOptions() const;
  Talon::CParam GetUnitData(const std::string& key) const;

  static std::string GetLocationName(Location_e location);

 private:
  const Talon::CParam& m_Config;
  Talon::CParam m_Lookup;
  log4cpp::Category& m_Log;
  std::list<SubsystemInfo_t> m_Subsystems;
  std::list<DeviceInfo_t> m_Devices;
};
