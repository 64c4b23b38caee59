// Hands everything to the container's engine under this access's enumerations.
#include "vireo/PsipAccess.h"

#include "TableEngine.h"

namespace Vireo {

// There is no key in this interface, so the engine's key argument is a constant 0, which
// Unsubscribe repeats to name the same subscription.
void PsipAccess::Subscribe(PsipTable_e table, PsipChange_e change, const Receiver_t& receiver) {
  m_Engine.Subscribe(TableEngine::ACCESS_PSIP, table, change, 0, receiver);
}
void PsipAccess::Unsubscribe(PsipTable_e table, PsipChange_e change, const Receiver_t& receiver) {
  m_Engine.Unsubscribe(TableEngine::ACCESS_PSIP, table, change, 0, receiver);
}
// The table number has meaning to the engine together with ACCESS_PSIP.
void PsipAccess::SetTimeout(PsipTable_e table, unsigned int ms) {
  m_Engine.SetTimeout(TableEngine::ACCESS_PSIP, table, ms);
}
void PsipAccess::Stop() { m_Engine.Stop(TableEngine::ACCESS_PSIP); }
void PsipAccess::Start() { m_Engine.Start(TableEngine::ACCESS_PSIP); }

}  // namespace Vireo
