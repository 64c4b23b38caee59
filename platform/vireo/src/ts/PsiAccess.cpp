// Hands everything to the container's engine under this access's enumerations.
#include "vireo/PsiAccess.h"

#include "TableEngine.h"

namespace Vireo {

// The engine takes the key before the receiver, the reverse of the order here. ACCESS_PSI tells
// these table and change numbers from those of the PSIP access.
void PsiAccess::Subscribe(PsiTable_e table, PsiChange_e change, const Receiver_t& receiver, uint16_t key) {
  m_Engine.Subscribe(TableEngine::ACCESS_PSI, table, change, key, receiver);
}
// Hands over the same values as Subscribe, key included.
void PsiAccess::Unsubscribe(PsiTable_e table, PsiChange_e change, const Receiver_t& receiver, uint16_t key) {
  m_Engine.Unsubscribe(TableEngine::ACCESS_PSI, table, change, key, receiver);
}
void PsiAccess::SetTimeout(PsiTable_e table, unsigned int ms) { m_Engine.SetTimeout(TableEngine::ACCESS_PSI, table, ms); }
// Names no table, just this access.
void PsiAccess::Stop() { m_Engine.Stop(TableEngine::ACCESS_PSI); }
void PsiAccess::Start() { m_Engine.Start(TableEngine::ACCESS_PSI); }

}  // namespace Vireo
