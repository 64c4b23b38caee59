/*
 * Ties one shared table engine to the three access objects and the demultiplexer, and forwards the
 * program map subscriptions and the clock to it.
 */
#include "vireo/TsContainer.h"

#include "TableEngine.h"

namespace Vireo {

TsContainer::TsContainer(XP::CSchedule& schedule, const PacketHook_t& hook, bool psi, bool si, bool psip)
    : m_Engine(TableEngine::Create(schedule, psi, si, psip)),
      m_Psi(*m_Engine.GetRawPtr()),
      m_Si(*m_Engine.GetRawPtr()),
      m_Psip(*m_Engine.GetRawPtr()),
      m_Demultiplexer(new Demultiplexer(m_Engine, hook)) {
  m_Engine->AttachDemultiplexer(m_Demultiplexer.get());
}

// The body runs before the members are destroyed, so reports and timeouts have ended by the time
// the demultiplexer goes.
TsContainer::~TsContainer() { m_Engine->Shutdown(); }

void TsContainer::SubscribeProgramMap(const ProgramMapReceiver_t& receiver) { m_Engine->SubscribeMap(receiver); }

void TsContainer::UnsubscribeProgramMap(const ProgramMapReceiver_t& receiver) { m_Engine->UnsubscribeMap(receiver); }

void TsContainer::SetClock(const XP::CFunctor<uint64_t()>& msClock) { m_Engine->SetClock(msClock); }

}  // namespace Vireo
