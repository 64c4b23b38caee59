// CSensors: the framework's sensor service. Thin: temperatures and fan speeds are
// published by the base interface from the front panel's pushes; this object records
// whether the unit has fans.
// Threads: none of its own.
#pragma once

namespace Talon {

class CServerDataEngine;

class CSensors {
 public:
  CSensors(CServerDataEngine& engine, bool hasFans, bool polling)
      : m_engine(engine), m_hasFans(hasFans), m_polling(polling) {}
  bool HasFans() const { return m_hasFans; }
  bool IsPolling() const { return m_polling; }
  CServerDataEngine& GetEngine() { return m_engine; }

 private:
  CServerDataEngine& m_engine;
  bool m_hasFans;
  bool m_polling;
};

}  // namespace Talon
