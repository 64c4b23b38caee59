// Extra data some loader kinds take, and the program registers of a slot.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "VmxSysConfigTypes.h"

struct EnhancedData_t {
  std::string key;
  std::string value;
};
typedef std::list<EnhancedData_t> EnhancedDataList_t;

// The registers through which a slot's subsystem is programmed. No slot of this system
// has any: the one loader kind writes memory, not program registers.
struct VmxRegisters {
  typedef std::vector<uint32_t> Registers_t;
  static Registers_t GetRegisters(VmxSysConfigTypes::Location_e) { return Registers_t(); }
};
