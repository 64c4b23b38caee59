// CUtility: the framework's utility service. Thin: nothing of it is used by the unit's
// programs beyond its construction.
// Threads: none of its own.
#pragma once

namespace Talon {

class CServerDataEngine;

class CUtility {
 public:
  explicit CUtility(CServerDataEngine& engine) : m_engine(engine) {}
  CServerDataEngine& GetEngine() { return m_engine; }

 private:
  CServerDataEngine& m_engine;
};

}  // namespace Talon
