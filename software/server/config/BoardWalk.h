// The board walk shared by the system-configuration reader and the hardware discovery:
// every board of the system configuration is looked up in the board lookup document,
// with "*" standing for any revision or PI, and each subsystem and device of the entry
// found is handed to the caller, who stores it in its own record type.
//
// Lookup order for a board (board, assembly, rev, pi): rev/pi, "*"/pi, rev/"*", "*"/"*",
// then "*"/"*"/"*" under the board; the first entry with a subsystem wins, else the last
// one tried stands. Both documents are only read. Runs on the caller's thread, no state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <log4cpp/Category.hh>

#include "talon/CParam.h"

class BoardWalk {
 public:
  // boardKey: the board's member name in "Boards"; node: the subsystem or device node.
  typedef std::function<void(const std::string& boardKey, const Talon::CParam& node, uint32_t boardId,
                             const std::string& serial)>
      SubsystemSink_t;
  typedef std::function<void(const std::string& boardKey, const std::string& name, const Talon::CParam& node,
                             uint32_t boardId)>
      DeviceSink_t;

  // True when both documents have "Boards"; otherwise reports which ones lack it on
  // standard error and in the log and walks nothing.
  static bool Run(const Talon::CParam& config, const Talon::CParam& lookup, log4cpp::Category& log,
                  const SubsystemSink_t& onSubsystem, const DeviceSink_t& onDevice);

  // The board name read as hexadecimal up to the first non-hex character ("0534" is 0x534,
  // "XY" is 0); a value beyond 32 bits stays at 0xFFFFFFFF.
  static uint32_t BoardIdFromName(const std::string& name);

  // The lookup entry of a board by the fall-back order above.
  static const Talon::CParam& FindEntry(const Talon::CParam& lookup, const std::string& board,
                                        const std::string& assembly, const std::string& rev,
                                        const std::string& pi);
};
