// CHardware: the framework's hardware service. Thin: the unit's hardware is described by
// the server's own objects (base interface, hardware discovery); this object only holds
// the engine so the start-up order of kestreld stays as the unit builds it.
// Threads: none of its own.
#pragma once

namespace Talon {

class CServerDataEngine;

class CHardware {
 public:
  explicit CHardware(CServerDataEngine& engine) : m_engine(engine) {}
  CServerDataEngine& GetEngine() { return m_engine; }

 private:
  CServerDataEngine& m_engine;
};

}  // namespace Talon
