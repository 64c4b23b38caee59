// ServiceSelector: owner of the media framework's transport-stream container through which
// the table packets of the primary input pass (demultiplexer, PSI, SI and PSIP access), and
// of the table parser that turns the tables into the status lists. It relays the PAT and MGT
// section lists of its container to the receivers subscribed with it (the table interface,
// which hands them to the table filter). The selection of the decoded service builds on
// this frame.
//
// Threads: GetSubscriber's functor (the demultiplexer's entry) runs on the table filter's
// "primary-psiprocess"; the section-list callbacks on the thread on which the container
// reports (that one, or the shared schedule's for timeouts); DoApplySettings on the
// framework's transaction thread. The subscriber maps are filled by the table interface's
// constructor before any table arrives, and emptied by its destructor after
// UnsubscribeTableAccess, so the callbacks read them without a lock. m_Mutex serialises
// the selections.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <log4cpp/Category.hh>

#include "CDelegate.h"
#include "CFunctor.h"
#include "CMutex.h"
#include "CSchedule.h"
#include "CSharedPtr.h"
#include "IMemAdapter.h"
#include "InputFpgaHal.h"
#include "OpExecuterBase.h"
#include "TableParser.h"
#include "TableTypes.h"
#include "talon/COid.h"
#include "talon/IManagedEventSink.h"
#include "vireo/Demultiplexer.h"
#include "vireo/TsContainer.h"
#include "vireo/TsPacket.h"

class HisiAvInterface;

namespace Talon {
class CServerDataEngine;
}

class ServiceSelector : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  typedef XP::CFunctor<void(const Vireo::SectionList&)> SectionListReceiver_t;
  typedef XP::CDelegate<void(const Vireo::SectionList&)> SectionListDelegate_t;
  typedef std::map<std::tuple<PsiTable::PsiTable_e, PsiTable::PsiChange_e>, SectionListDelegate_t> PsiSubscribers_t;
  typedef std::map<std::tuple<PsipTable::PsipTable_e, PsipTable::PsipChange_e>, SectionListDelegate_t>
      PsipSubscribers_t;

  struct AudioService_t {
    uint16_t pid;
    AudioCodecType_e codecType;
  };

  ServiceSelector(const Talon::COid& instance, Talon::CServerDataEngine& engine, XP::CSchedule& schedule,
                  unsigned int audioServiceCount, IMemAdapter& memory, XP::CSharedPtr<HisiAvInterface> avInterface);
  ~ServiceSelector() override;
  ServiceSelector(const ServiceSelector&) = delete;
  ServiceSelector& operator=(const ServiceSelector&) = delete;

  // The entry of the table packets: Vireo::Demultiplexer::PutTsPacket of the container.
  XP::CFunctor<void(const Vireo::TsPacket&)> GetSubscriber();
  // The container's packet hook: the packet, unchanged.
  Vireo::TsPacket ProcessTsPacket(const Vireo::TsPacket& packet);

  // PSI: tables 0 (PAT) and 2 (CAT) only; PSIP: table 0 (MGT) only; others are ignored.
  void PsiSubscribeSectionList(PsiTable::PsiTable_e table, PsiTable::PsiChange_e change,
                               const SectionListReceiver_t& receiver);
  void PsiUnsubscribeSectionList(PsiTable::PsiTable_e table, PsiTable::PsiChange_e change,
                                 const SectionListReceiver_t& receiver);
  void PsipSubscribeSectionList(PsipTable::PsipTable_e table, PsipTable::PsipChange_e change,
                                const SectionListReceiver_t& receiver);
  void PsipUnsubscribeSectionList(PsipTable::PsipTable_e table, PsipTable::PsipChange_e change,
                                  const SectionListReceiver_t& receiver);

  void HandleNewPat(const Vireo::SectionList& list);
  void HandleClearPat(const Vireo::SectionList& list);
  void HandleNewMgt(const Vireo::SectionList& list);
  void HandleClearMgt(const Vireo::SectionList& list);

  // Ends the container's reports into this selector (the access waits for one running on
  // another thread). The destructor does it; an owner that must empty what the reports reach
  // first calls it earlier.
  void UnsubscribeTableAccess();

  Vireo::TsContainer& GetContainer() { return m_Container; }
  TableParser& GetTableParser() { return m_TableParser; }
  const PsiSubscribers_t& GetPsiSubscribers() const { return m_PsiSubscribers; }
  const PsipSubscribers_t& GetPsipSubscribers() const { return m_PsipSubscribers; }

 protected:
  void DoApplySettings(const VarCache& cache) override;

 private:
  void SetupDG();
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& value) override;

  const Talon::COid m_Instance;
  Talon::CServerDataEngine& m_Engine;
  XP::CSchedule& m_Schedule;
  Vireo::TsContainer m_Container;
  Vireo::Demultiplexer* m_Demultiplexer;
  TableParser m_TableParser;
  const unsigned int m_AudioServiceCount;
  std::vector<XP::CSharedPtr<AudioService_t>> m_AudioServices;
  PsiSubscribers_t m_PsiSubscribers;
  PsipSubscribers_t m_PsipSubscribers;
  std::map<std::string, std::string> m_serviceInfoMap;
  InputFpgaHal m_InputFpga;
  XP::CSharedPtr<HisiAvInterface> m_avInterface;
  XP::CMutex m_mutex;
  log4cpp::Category& m_Log;
};
