// Completes the description of one subsystem given on the command line from the unit's
// program list. Stateless.
#pragma once

#include <list>

#include "ProgSubsystemInfo.h"

class CSSInfoFiller {
 public:
  // Finds the first entry with the given location (when not 0) and description (when not
  // empty) and takes every field of info still empty or 0 from it. False, with a message
  // on standard error where one is due, when info cannot be completed for programming.
  static bool FillInfo(const std::list<ProgSubsystemInfo_t>& list, ProgSubsystemInfo_t& info);
};
