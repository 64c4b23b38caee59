// The service selector's frame: container, table parser and the section-list relay.
#include "ServiceSelector.h"

#include "HisiAvInterface.h"
#include "talon/CServerDataEngine.h"

namespace {

template <void (ServiceSelector::*M)(const Vireo::SectionList&)>
ServiceSelector::SectionListReceiver_t Bind(ServiceSelector* selector) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(selector);
}

// Adds the receiver under the key, creating the entry.
template <class Map, class Key>
void AddReceiver(Map& map, const Key& key, const ServiceSelector::SectionListReceiver_t& receiver) {
  map[key] += receiver;
}

// Removes the receiver under the key; an entry left empty goes.
template <class Map, class Key>
void RemoveReceiver(Map& map, const Key& key, const ServiceSelector::SectionListReceiver_t& receiver) {
  typename Map::iterator it = map.find(key);
  if (it == map.end()) return;
  it->second -= receiver;
  if (it->second.GetSize() == 0) map.erase(it);
}

}  // namespace

ServiceSelector::ServiceSelector(const Talon::COid& instance, Talon::CServerDataEngine& engine,
                                 XP::CSchedule& schedule, unsigned int audioServiceCount, IMemAdapter& memory,
                                 XP::CSharedPtr<HisiAvInterface> avInterface)
    : OpExecuterBase(),
      Talon::IManagedEventSink(),
      m_Instance(instance),
      m_Engine(engine),
      m_Schedule(schedule),
      m_Container(schedule,
                  XP::INTERNAL::GetFunctorFactory(&ServiceSelector::ProcessTsPacket)
                      .Bind<&ServiceSelector::ProcessTsPacket>(this),
                  true, true, true),
      m_Demultiplexer(m_Container.GetDemultiplexer()),
      m_TableParser(instance, engine, m_Container.GetPsiAccess(), m_Container.GetSiAccess()),
      m_AudioServiceCount(audioServiceCount),
      m_InputFpga(memory),
      m_avInterface(avInterface),
      m_mutex("ServiceSelector"),
      m_Log(log4cpp::Category::getInstance("kestrel.input.ts.serviceselector" + instance.OidStr())) {
  m_Log.debug("%s()%d:", "ServiceSelector", 52);
  SetupDG();
}

ServiceSelector::~ServiceSelector() {
  m_Log.debug("%s()%d:", "~ServiceSelector", 80);
  UnsubscribeTableAccess();
}

void ServiceSelector::SetupDG() {
  m_Log.debug("%s()%d:", "SetupDG", 128);
  Vireo::PsiAccess& psi = m_Container.GetPsiAccess();
  psi.Subscribe(Vireo::PsiAccess::PSI_TABLE_PAT, Vireo::PsiAccess::PSI_CHANGE_NEW,
                Bind<&ServiceSelector::HandleNewPat>(this), 0);
  psi.Subscribe(Vireo::PsiAccess::PSI_TABLE_PAT, Vireo::PsiAccess::PSI_CHANGE_CLEARED,
                Bind<&ServiceSelector::HandleClearPat>(this), 0);
  Vireo::PsipAccess& psip = m_Container.GetPsipAccess();
  psip.Subscribe(Vireo::PsipAccess::PSIP_TABLE_MGT, Vireo::PsipAccess::PSIP_CHANGE_NEW,
                 Bind<&ServiceSelector::HandleNewMgt>(this));
  psip.Subscribe(Vireo::PsipAccess::PSIP_TABLE_MGT, Vireo::PsipAccess::PSIP_CHANGE_CLEARED,
                 Bind<&ServiceSelector::HandleClearMgt>(this));
}

void ServiceSelector::UnsubscribeTableAccess() {
  Vireo::PsiAccess& psi = m_Container.GetPsiAccess();
  psi.Unsubscribe(Vireo::PsiAccess::PSI_TABLE_PAT, Vireo::PsiAccess::PSI_CHANGE_NEW,
                  Bind<&ServiceSelector::HandleNewPat>(this), 0);
  psi.Unsubscribe(Vireo::PsiAccess::PSI_TABLE_PAT, Vireo::PsiAccess::PSI_CHANGE_CLEARED,
                  Bind<&ServiceSelector::HandleClearPat>(this), 0);
  Vireo::PsipAccess& psip = m_Container.GetPsipAccess();
  psip.Unsubscribe(Vireo::PsipAccess::PSIP_TABLE_MGT, Vireo::PsipAccess::PSIP_CHANGE_NEW,
                   Bind<&ServiceSelector::HandleNewMgt>(this));
  psip.Unsubscribe(Vireo::PsipAccess::PSIP_TABLE_MGT, Vireo::PsipAccess::PSIP_CHANGE_CLEARED,
                   Bind<&ServiceSelector::HandleClearMgt>(this));
}

XP::CFunctor<void(const Vireo::TsPacket&)> ServiceSelector::GetSubscriber() {
  return XP::INTERNAL::GetFunctorFactory(&Vireo::Demultiplexer::PutTsPacket)
      .Bind<&Vireo::Demultiplexer::PutTsPacket>(m_Demultiplexer);
}

Vireo::TsPacket ServiceSelector::ProcessTsPacket(const Vireo::TsPacket& packet) { return packet; }

void ServiceSelector::DoApplySettings(const VarCache&) { m_Log.debug("%s()%d: ", "DoApplySettings", 338); }

void ServiceSelector::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                  const std::string& newValue, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
              oldValue.c_str(), newValue.c_str());
}

// ---------------------------------------------------------------- section-list relay

void ServiceSelector::PsiSubscribeSectionList(PsiTable::PsiTable_e table, PsiTable::PsiChange_e change,
                                              const SectionListReceiver_t& receiver) {
  if (table == PsiTable::PAT || table == PsiTable::CAT) AddReceiver(m_PsiSubscribers, std::make_tuple(table, change), receiver);
}

void ServiceSelector::PsiUnsubscribeSectionList(PsiTable::PsiTable_e table, PsiTable::PsiChange_e change,
                                                const SectionListReceiver_t& receiver) {
  if (table == PsiTable::PAT || table == PsiTable::CAT)
    RemoveReceiver(m_PsiSubscribers, std::make_tuple(table, change), receiver);
}

void ServiceSelector::PsipSubscribeSectionList(PsipTable::PsipTable_e table, PsipTable::PsipChange_e change,
                                               const SectionListReceiver_t& receiver) {
  if (table == PsipTable::MGT) AddReceiver(m_PsipSubscribers, std::make_tuple(table, change), receiver);
}

void ServiceSelector::PsipUnsubscribeSectionList(PsipTable::PsipTable_e table, PsipTable::PsipChange_e change,
                                                 const SectionListReceiver_t& receiver) {
  if (table == PsipTable::MGT) RemoveReceiver(m_PsipSubscribers, std::make_tuple(table, change), receiver);
}

void ServiceSelector::HandleNewPat(const Vireo::SectionList& list) {
  m_PsiSubscribers[std::make_tuple(PsiTable::PAT, PsiTable::NEW)](list);
}

void ServiceSelector::HandleClearPat(const Vireo::SectionList& list) {
  m_PsiSubscribers[std::make_tuple(PsiTable::PAT, PsiTable::CLEARED)](list);
}

void ServiceSelector::HandleNewMgt(const Vireo::SectionList& list) {
  m_PsipSubscribers[std::make_tuple(PsipTable::MGT, PsipTable::NEW)](list);
}

void ServiceSelector::HandleClearMgt(const Vireo::SectionList& list) {
  m_PsipSubscribers[std::make_tuple(PsipTable::MGT, PsipTable::CLEARED)](list);
}
