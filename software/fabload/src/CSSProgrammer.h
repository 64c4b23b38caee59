// Runs the loaders of a list of subsystems: initialises each, then writes them in turn,
// piece by piece, and the last one left to its end. A loader that fails initialisation,
// or whose pieces fail in kRounds rounds, is dropped with a message naming its slot.
// Used on one thread.
#pragma once

#include <list>

#include "ProgSubsystemInfo.h"

class CSSProgrammer {
 public:
  // Rounds a subsystem's piecewise write may fail before it is dropped.
  static const int kRounds = 2;

  explicit CSSProgrammer(bool verbose = false) : m_Verbose(verbose) {}

  void Initialize(std::list<Subsystem_t>& list);
  void Initialize(Subsystem_t& subsystem);  // nothing for an empty pointer
  void Program(std::list<Subsystem_t>& list);
  void Program(Subsystem_t& subsystem);  // nothing for an empty pointer
  void EnableVerboseLogging(bool verbose) { m_Verbose = verbose; }

 private:
  bool m_Verbose;
};
