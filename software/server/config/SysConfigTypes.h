// Board slot of the hardware discovery. Stateless.
#pragma once

#include <string>

namespace SysConfigTypes {

// Any number may stand in a slot: a lookup file's "Location" is kept as it is written.
enum Slot_e : int { SLOT_NONE = 0, SLOT_MAIN_BOARD = 1 };

// Exactly "1" gives the main-board slot; anything else 0.
inline Slot_e GetSlotFromString(std::string text) { return text == "1" ? SLOT_MAIN_BOARD : SLOT_NONE; }

}  // namespace SysConfigTypes
