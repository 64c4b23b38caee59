// Text conversions of the system-configuration enumerations (see VmxSysConfigTypes.h).
#include "VmxSysConfigTypes.h"

#include <algorithm>
#include <cctype>

namespace VmxSysConfigTypes {

ProgramType_e GetProgramTypeFromString(std::string text) {
  if (text.empty()) return PROGRAM_TYPE_NONE;
  // Lower-casing the by-value copy makes the match ignore case, so "SpiVixsSw" matches too. The
  // unsigned char parameter keeps std::tolower defined for bytes above 0x7F, which a signed char
  // would pass as negative numbers.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text == "spivixssw" ? PROGRAM_TYPE_SPI_VIXS_SW : PROGRAM_TYPE_NONE;
}

Location_e GetLocationFromString(std::string text) {
  return text == "1" ? LOCATION_MAIN_BOARD : LOCATION_UNKNOWN;
}

std::string GetLocationString(Location_e location) { return location == LOCATION_MAIN_BOARD ? "1" : "none"; }

}  // namespace VmxSysConfigTypes
