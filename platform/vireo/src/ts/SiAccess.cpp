// Hands everything to the container's engine under this access's enumerations.
#include "vireo/SiAccess.h"

#include "TableEngine.h"

namespace Vireo {

// The key is 0 because the engine keeps one SDT, not one per program.
void SiAccess::Subscribe(SiTable_e table, SiChange_e change, const Receiver_t& receiver) {
  m_Engine.Subscribe(TableEngine::ACCESS_SI, table, change, 0, receiver);
}
void SiAccess::Unsubscribe(SiTable_e table, SiChange_e change, const Receiver_t& receiver) {
  m_Engine.Unsubscribe(TableEngine::ACCESS_SI, table, change, 0, receiver);
}
void SiAccess::SetTimeout(SiTable_e table, unsigned int ms) { m_Engine.SetTimeout(TableEngine::ACCESS_SI, table, ms); }
// Drops the collected SDT and the waiting SI reports without reporting them cleared; subscriptions
// and timeout stay for Start.
void SiAccess::Stop() { m_Engine.Stop(TableEngine::ACCESS_SI); }
void SiAccess::Start() { m_Engine.Start(TableEngine::ACCESS_SI); }

}  // namespace Vireo
