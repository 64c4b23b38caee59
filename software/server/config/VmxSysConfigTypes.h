// Enumerations of the system-configuration reader and their text conversions.
// Stateless.
#pragma once

#include <string>

namespace VmxSysConfigTypes {

// Where a board sits: 1 the main board, 2 a daughter board. The type is fixed, so that any
// number a lookup file's "Location" holds is a valid value (named "Unknown").
enum Location_e : int { LOCATION_UNKNOWN = 0, LOCATION_MAIN_BOARD = 1, LOCATION_DAUGHTER_BOARD = 2 };

// How fabload programs a subsystem: 1 software loaded over SPI ("spivixssw").
enum ProgramType_e { PROGRAM_TYPE_NONE = 0, PROGRAM_TYPE_SPI_VIXS_SW = 1 };

// A fan of the unit, 1 to 3.
enum Fan_e { FAN_1 = 1, FAN_2 = 2, FAN_3 = 3 };

// "spivixssw" in any case gives 1; anything else, and the empty text, 0.
ProgramType_e GetProgramTypeFromString(std::string text);

// Exactly "1" gives the main board; anything else unknown.
Location_e GetLocationFromString(std::string text);

// The other direction, as the tools print a slot: "1" for the main board, "none" for any
// other location.
std::string GetLocationString(Location_e location);

}  // namespace VmxSysConfigTypes
