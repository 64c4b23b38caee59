// TableInterface: the control object that wires the road of the table packets. It owns the
// table filter and the service selector, hands every table packet the filter takes from the
// primary input to the selector's demultiplexer, and hands the selector's PAT and MGT section
// lists back to the filter, which follows them with its capture filter. It declares no
// variable and decides nothing of its own.
//
// Threads: PrimaryTsPacketHandler on the filter's "primary-psiprocess"; the section-list
// handlers on the thread on which the container reports (that one, or the shared schedule's
// for timeouts). The delegates and subscriber maps are filled in the constructor, before
// the filter's threads run, and emptied in the destructor once the filter's threads are
// stopped and the container reports nothing more to the selector, so they take no lock.
// Stop ends the filter's threads; the server's shutdown calls it before members go.
#pragma once

#include <map>
#include <string>
#include <tuple>

#include <log4cpp/Category.hh>

#include "CDelegate.h"
#include "CSchedule.h"
#include "CSharedPtr.h"
#include "IMemAdapter.h"
#include "OpExecuterBase.h"
#include "ServiceSelector.h"
#include "TableRxFilter.h"
#include "TableTypes.h"
#include "talon/IManagedEventSink.h"

class HisiAvInterface;
class TxnExecuter;

namespace Talon {
class CServerDataEngine;
}

class TableInterface : public OpExecuterBase, public Talon::IManagedEventSink {
 public:
  typedef XP::CDelegate<void(const Vireo::SectionList&)> SectionListDelegate_t;
  typedef std::map<std::tuple<PsiTable::PsiTable_e, PsiTable::PsiChange_e>, SectionListDelegate_t> PsiSubscribers_t;
  typedef std::map<std::tuple<PsipTable::PsipTable_e, PsipTable::PsipChange_e>, SectionListDelegate_t>
      PsipSubscribers_t;

  TableInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, TxnExecuter& txnExecuter,
                 IMemAdapter& memory, XP::CSharedPtr<HisiAvInterface> avInterface);
  ~TableInterface() override;
  TableInterface(const TableInterface&) = delete;
  TableInterface& operator=(const TableInterface&) = delete;

  // Starts the filter's threads.
  void Initialize();
  // Ends the filter's threads; safe to call again.
  void Stop();

  void PrimaryTsPacketHandler(const Vireo::TsPacket& packet);
  void BackupTsPacketHandler(const Vireo::TsPacket& packet);
  void PrimaryUpdatePmtInfoSectionListHandler(const Vireo::SectionList& list);
  void PrimaryClearPmtInfoSectionListHandler(const Vireo::SectionList& list);
  void BackupUpdatePmtInfoSectionListHandler(const Vireo::SectionList& list);
  void BackupClearPmtInfoSectionListHandler(const Vireo::SectionList& list);
  void PrimaryUpdateAtscInfoSectionListHandler(const Vireo::SectionList& list);
  void PrimaryClearAtscInfoSectionListHandler(const Vireo::SectionList& list);
  void BackupUpdateAtscInfoSectionListHandler(const Vireo::SectionList& list);
  void BackupClearAtscInfoSectionListHandler(const Vireo::SectionList& list);

  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& value) override;

  TableRxFilter& GetFilter() { return m_Filter; }
  ServiceSelector& GetSelector() { return m_Selector; }

 protected:
  void DoApplySettings(const VarCache& cache) override;
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);

  Talon::CServerDataEngine& m_Engine;
  XP::CSchedule& m_Schedule;
  TableRxFilter m_Filter;
  ServiceSelector m_Selector;
  XP::CDelegate<void(const Vireo::TsPacket&)> m_PrimaryPackets;
  XP::CDelegate<void(const Vireo::TsPacket&)> m_BackupPackets;
  PsiSubscribers_t m_PrimaryPsiSubscribers;
  PsiSubscribers_t m_BackupPsiSubscribers;
  PsipSubscribers_t m_PrimaryPsipSubscribers;
  PsipSubscribers_t m_BackupPsipSubscribers;
  log4cpp::Category& m_Log;
};
