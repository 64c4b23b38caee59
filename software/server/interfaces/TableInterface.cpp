// The table interface: wiring of the table packets and section lists.
#include "TableInterface.h"

#include "HisiAvInterface.h"
#include "TxnExecuter.h"
#include "talon/COpS.h"

namespace {

// Makes a section-list receiver that calls method M on owner. It keeps a bare pointer, so owner
// must unsubscribe before it dies. The destructor builds the receiver afresh to remove it, which
// relies on two receivers made from the same method and owner counting as equal.
template <void (TableInterface::*M)(const Vireo::SectionList&)>
ServiceSelector::SectionListReceiver_t Bind(TableInterface* owner) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(owner);
}

// The counterpart of Bind for packet receivers, under the same rules of lifetime and removal.
template <void (TableInterface::*M)(const Vireo::TsPacket&)>
TableRxFilter::PacketReceiver_t BindPackets(TableInterface* owner) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(owner);
}

// Keys into the PSI subscriber maps: which table, and what happened to it. The constructor, the
// handlers and the destructor must use the same key for a given route, or a list finds no receiver
// or a subscription stays behind.
const std::tuple<PsiTable::PsiTable_e, PsiTable::PsiChange_e> kPatNew(PsiTable::PAT, PsiTable::NEW);
const std::tuple<PsiTable::PsiTable_e, PsiTable::PsiChange_e> kPatCleared(PsiTable::PAT, PsiTable::CLEARED);
// The same kind of key for the PSIP maps, where the MGT leads to the filter's ATSC receivers.
const std::tuple<PsipTable::PsipTable_e, PsipTable::PsipChange_e> kMgtNew(PsipTable::MGT, PsipTable::NEW);
const std::tuple<PsipTable::PsipTable_e, PsipTable::PsipChange_e> kMgtCleared(PsipTable::MGT, PsipTable::CLEARED);

}  // namespace

// Wires a loop between filter and selector with this object in the middle. Packets go from the
// filter through PrimaryTsPacketHandler to the selector; the section lists the selector reports
// come back through the handlers below and the subscriber maps to the filter. All of it is
// connected here, before Initialize sets up the filter.
TableInterface::TableInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, TxnExecuter& txnExecuter,
                               IMemAdapter& memory, XP::CSharedPtr<HisiAvInterface> avInterface)
    : OpExecuterBase(),
      Talon::IManagedEventSink(),
      m_Engine(engine),
      m_Schedule(schedule),
      m_Filter(engine, memory),
      m_Selector(Talon::COid(1), engine, schedule, 2, memory, avInterface),
      m_Log(log4cpp::Category::getInstance("vmx7400.tableinterface")) {
  // It is the selector that is entered as op executer, not this object. The reference given here
  // is to a member, so it is valid only as long as this object lives.
  txnExecuter.AddOpExecuter(m_Selector);
  m_Filter.SubscribePrimary(BindPackets<&TableInterface::PrimaryTsPacketHandler>(this));
  m_Filter.SubscribeBackup(BindPackets<&TableInterface::BackupTsPacketHandler>(this));
  // The selector hangs on this delegate rather than on the filter itself, so further receivers of
  // the primary packets can be added without touching the filter's subscription.
  m_PrimaryPackets += m_Selector.GetSubscriber();

  // A NEW table goes to the filter's update receiver, a CLEARED one to its clear receiver.
  // Swapping the keys would make the filter drop its PMT information just when a table arrives.
  m_PrimaryPsiSubscribers[kPatNew] += m_Filter.GetPrimaryUpdatePmtInfoSubscriber();
  m_PrimaryPsiSubscribers[kPatCleared] += m_Filter.GetPrimaryClearPmtInfoSubscriber();
  m_BackupPsiSubscribers[kPatNew] += m_Filter.GetBackupUpdatePmtInfoSubscriber();
  m_BackupPsiSubscribers[kPatCleared] += m_Filter.GetBackupClearPmtInfoSubscriber();
  // Example of the whole route: the selector reports a new PAT,
  // PrimaryUpdatePmtInfoSectionListHandler runs and calls the kPatNew entry, and that calls the
  // filter's primary update receiver with the list.
  m_Selector.PsiSubscribeSectionList(PsiTable::PAT, PsiTable::NEW,
                                     Bind<&TableInterface::PrimaryUpdatePmtInfoSectionListHandler>(this));
  m_Selector.PsiSubscribeSectionList(PsiTable::PAT, PsiTable::CLEARED,
                                     Bind<&TableInterface::PrimaryClearPmtInfoSectionListHandler>(this));

  // The ATSC route has the same shape as the PSI one, with the MGT in place of the PAT and maps of
  // its own.
  m_PrimaryPsipSubscribers[kMgtNew] += m_Filter.GetPrimaryUpdateAtscInfoSubscriber();
  m_PrimaryPsipSubscribers[kMgtCleared] += m_Filter.GetPrimaryClearAtscInfoSubscriber();
  m_BackupPsipSubscribers[kMgtNew] += m_Filter.GetBackupUpdateAtscInfoSubscriber();
  m_BackupPsipSubscribers[kMgtCleared] += m_Filter.GetBackupClearAtscInfoSubscriber();
  m_Selector.PsipSubscribeSectionList(PsipTable::MGT, PsipTable::NEW,
                                      Bind<&TableInterface::PrimaryUpdateAtscInfoSectionListHandler>(this));
  m_Selector.PsipSubscribeSectionList(PsipTable::MGT, PsipTable::CLEARED,
                                      Bind<&TableInterface::PrimaryClearAtscInfoSectionListHandler>(this));
}

// Each delegate and section-list subscription made in the constructor has its counterpart here,
// with the same key and method. Whoever adds a subscription there must add its removal here.
TableInterface::~TableInterface() {
  // The filter's threads reach the selector (packets) and are reached by it (section
  // lists): they end first, then the container's reports into the selector, so that
  // nothing calls what the steps below take apart.
  Stop();
  m_Selector.UnsubscribeTableAccess();

  m_PrimaryPackets -= m_Selector.GetSubscriber();
  // These receivers are new objects equal to the ones subscribed, not the same ones, so method and
  // owner must match the constructor's call exactly.
  m_Filter.UnsubscribePrimary(BindPackets<&TableInterface::PrimaryTsPacketHandler>(this));
  m_Filter.UnsubscribeBackup(BindPackets<&TableInterface::BackupTsPacketHandler>(this));

  m_PrimaryPsiSubscribers[kPatNew] -= m_Filter.GetPrimaryUpdatePmtInfoSubscriber();
  m_PrimaryPsiSubscribers[kPatCleared] -= m_Filter.GetPrimaryClearPmtInfoSubscriber();
  m_BackupPsiSubscribers[kPatNew] -= m_Filter.GetBackupUpdatePmtInfoSubscriber();
  m_BackupPsiSubscribers[kPatCleared] -= m_Filter.GetBackupClearPmtInfoSubscriber();
  m_Selector.PsiUnsubscribeSectionList(PsiTable::PAT, PsiTable::NEW,
                                       Bind<&TableInterface::PrimaryUpdatePmtInfoSectionListHandler>(this));
  m_Selector.PsiUnsubscribeSectionList(PsiTable::PAT, PsiTable::CLEARED,
                                       Bind<&TableInterface::PrimaryClearPmtInfoSectionListHandler>(this));

  m_PrimaryPsipSubscribers[kMgtNew] -= m_Filter.GetPrimaryUpdateAtscInfoSubscriber();
  m_PrimaryPsipSubscribers[kMgtCleared] -= m_Filter.GetPrimaryClearAtscInfoSubscriber();
  m_BackupPsipSubscribers[kMgtNew] -= m_Filter.GetBackupUpdateAtscInfoSubscriber();
  m_BackupPsipSubscribers[kMgtCleared] -= m_Filter.GetBackupClearAtscInfoSubscriber();
  m_Selector.PsipUnsubscribeSectionList(PsipTable::MGT, PsipTable::NEW,
                                        Bind<&TableInterface::PrimaryUpdateAtscInfoSectionListHandler>(this));
  m_Selector.PsipUnsubscribeSectionList(PsipTable::MGT, PsipTable::CLEARED,
                                        Bind<&TableInterface::PrimaryClearAtscInfoSectionListHandler>(this));
}

// Sets up the filter only; the selector gets no call of its own here. The wiring is already
// complete, so a packet or section list that follows finds its receiver.
void TableInterface::Initialize() {
  m_Log.debug("%s", "Initialize");
  m_Filter.Initialize();
}

// The destructor calls this as well, so after an earlier stop by the owner the filter's Stop runs
// a second time and has to bear that.
void TableInterface::Stop() { m_Filter.Stop(); }

// Runs for each primary packet on the filter's thread, so whatever is added here or subscribed to
// m_PrimaryPackets holds up that thread.
void TableInterface::PrimaryTsPacketHandler(const Vireo::TsPacket& packet) { m_PrimaryPackets(packet); }

void TableInterface::BackupTsPacketHandler(const Vireo::TsPacket& packet) { m_BackupPackets(packet); }

// Called by the selector with the sections of a new PAT, in spite of the PMT in the name: the
// filter's receiver takes its PMT information from that list.
void TableInterface::PrimaryUpdatePmtInfoSectionListHandler(const Vireo::SectionList& list) {
  m_Log.debug("TableInterface %s", "PrimaryUpdatePmtInfoSectionListHandler");
  m_PrimaryPsiSubscribers[kPatNew](list);
}

// The CLEARED side of the same route: the list is passed on as it came, to the filter's clear
// receiver.
void TableInterface::PrimaryClearPmtInfoSectionListHandler(const Vireo::SectionList& list) {
  m_Log.debug("TableInterface %s", "PrimaryClearPmtInfoSectionListHandler");
  m_PrimaryPsiSubscribers[kPatCleared](list);
}

void TableInterface::BackupUpdatePmtInfoSectionListHandler(const Vireo::SectionList& list) {
  m_Log.debug("TableInterface %s", "BackupUpdatePmtInfoSectionListHandler");
  m_BackupPsiSubscribers[kPatNew](list);
}

void TableInterface::BackupClearPmtInfoSectionListHandler(const Vireo::SectionList& list) {
  m_Log.debug("TableInterface %s", "BackupClearPmtInfoSectionListHandler");
  m_BackupPsiSubscribers[kPatCleared](list);
}

// Called for a new MGT; the key must be the one under which the constructor entered the filter's
// update receiver.
void TableInterface::PrimaryUpdateAtscInfoSectionListHandler(const Vireo::SectionList& list) {
  m_Log.debug("TableInterface %s", "PrimaryUpdateAtscInfoSectionListHandler");
  m_PrimaryPsipSubscribers[kMgtNew](list);
}

// Called when the MGT is cleared, and leads to the filter's primary clear receiver for ATSC
// information.
void TableInterface::PrimaryClearAtscInfoSectionListHandler(const Vireo::SectionList& list) {
  m_Log.debug("TableInterface %s", "PrimaryClearAtscInfoSectionListHandler");
  m_PrimaryPsipSubscribers[kMgtCleared](list);
}

void TableInterface::BackupUpdateAtscInfoSectionListHandler(const Vireo::SectionList& list) {
  m_Log.debug("TableInterface %s", "BackupUpdateAtscInfoSectionListHandler");
  m_BackupPsipSubscribers[kMgtNew](list);
}

void TableInterface::BackupClearAtscInfoSectionListHandler(const Vireo::SectionList& list) {
  m_Log.debug("TableInterface %s", "BackupClearAtscInfoSectionListHandler");
  m_BackupPsipSubscribers[kMgtCleared](list);
}

void TableInterface::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                 const std::string& newValue, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
              oldValue.c_str(), newValue.c_str());
}

// The instance is rebuilt from its text before it is handed on; HandleVars then logs label and
// value but not the instance.
void TableInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), Talon::COid(op.Inst().OidStr()), op.Value());
}

// The value is logged as a number with 0 as the fallback, so a 0 in the log can also stand for a
// value that is not numeric.
void TableInterface::HandleVars(const std::string& label, const Talon::COid&, const Talon::CParam& value) {
  m_Log.debug("%s() lable: %s value:%d", "HandleVars", label.c_str(), value.ToUInt32(0));
}

// Ignores the cached settings, so handing them to this object changes neither the filter nor the
// selector.
void TableInterface::DoApplySettings(const VarCache&) { m_Log.debug("%s", "DoApplySettings"); }
