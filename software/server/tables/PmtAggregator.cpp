/*
 * Tracks which programs of the current PAT have delivered their PMT and builds the PID map from
 * those PMTs. The constructor hooks four handlers into the table access; the PAT handlers set up
 * or empty the program list, the PMT handlers mark programs as received or awaited.
 * m_ReceivedCount mirrors the number of received entries, and when it equals the list's size the
 * map is complete. Handlers call SendCompleteList and UpdatePidList with m_Mutex already held, so
 * the mutex has to stay recursive.
 */
#include "PmtAggregator.h"

#include <log4cpp/Category.hh>

#include "CMutexLock.h"
#include "vireo/Pat.h"
#include "vireo/Pmt.h"

namespace {

typedef Vireo::PsiAccess Psi;

// Binds a member function to an object. The destructor builds its functors anew through this, so
// unsubscribing depends on the same method and object giving an equal functor.
template <void (PmtAggregator::*M)(const Vireo::SectionList&)>
Psi::Receiver_t Handler(PmtAggregator* self) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(self);
}

}  // namespace

// The handlers are hooked in only in the body, when all the members they use exist, since a table
// may be reported from another thread.
PmtAggregator::PmtAggregator(Vireo::PsiAccess& access, XP::CSchedule& schedule, const Talon::COid& instance)
    : m_Access(access),
      m_Schedule(schedule),
      m_ReceivedCount(0),
      m_Mutex("PmtAggregator"),
      m_Complete(false),
      m_Log(log4cpp::Category::getInstance("vmx.input.ts.pmtaggregator" + instance.OidStr())) {
  m_Access.Subscribe(Psi::PSI_TABLE_PAT, Psi::PSI_CHANGE_NEW, Handler<&PmtAggregator::HandleNewPat>(this), 0);
  m_Access.Subscribe(Psi::PSI_TABLE_PAT, Psi::PSI_CHANGE_CLEARED, Handler<&PmtAggregator::HandleClearedPat>(this), 0);
  m_Access.Subscribe(Psi::PSI_TABLE_PMT, Psi::PSI_CHANGE_NEW, Handler<&PmtAggregator::HandleNewPmt>(this), 0);
  m_Access.Subscribe(Psi::PSI_TABLE_PMT, Psi::PSI_CHANGE_CLEARED, Handler<&PmtAggregator::HandleClearedPmt>(this), 0);
}

// Mirrors the constructor: a subscription added there needs its counterpart here, or the access
// would keep a functor to a dead object.
PmtAggregator::~PmtAggregator() {
  m_Access.Unsubscribe(Psi::PSI_TABLE_PMT, Psi::PSI_CHANGE_NEW, Handler<&PmtAggregator::HandleNewPmt>(this), 0);
  m_Access.Unsubscribe(Psi::PSI_TABLE_PMT, Psi::PSI_CHANGE_CLEARED, Handler<&PmtAggregator::HandleClearedPmt>(this), 0);
  m_Access.Unsubscribe(Psi::PSI_TABLE_PAT, Psi::PSI_CHANGE_NEW, Handler<&PmtAggregator::HandleNewPat>(this), 0);
  m_Access.Unsubscribe(Psi::PSI_TABLE_PAT, Psi::PSI_CHANGE_CLEARED, Handler<&PmtAggregator::HandleClearedPat>(this), 0);
}

void PmtAggregator::Subscribe(const Receiver_t& receiver) {
  // The receiver joins, and the map is taken, under the mutex; the receiver runs without it.
  PidMap_t map;
  bool complete;
  {
    XP::CMutexLock lock(m_Mutex);
    m_Subscribers += receiver;
    complete = m_Complete;
    if (complete)
      map = m_PidMap;
  }
  if (complete)
    receiver(map);
}

void PmtAggregator::Unsubscribe(const Receiver_t& receiver) {
  XP::CMutexLock lock(m_Mutex);
  m_Subscribers -= receiver;
}

// The flag and the sending share one hold of the mutex, so no table handler can reset the flag in
// between.
void PmtAggregator::SignalCompleteList() {
  XP::CMutexLock lock(m_Mutex);
  m_Complete = true;
  SendCompleteList();
}

void PmtAggregator::SendCompleteList() {
  XP::CMutexLock lock(m_Mutex);
  m_Log.debug("%s()%d:", "SendCompleteList", 208);
  if (m_Complete)
    m_Subscribers(m_PidMap);
}

// Carries the state of known programs over to the new list. With program 1 received and 2 awaited,
// a PAT naming 1 and 3 gives 1 received, 3 awaited and a count of 1.
void PmtAggregator::HandleNewPat(const Vireo::SectionList& list) {
  m_Log.debug("%s()%d:", "HandleNewPat", 81);
  Vireo::Pat pat(list);
  // The whole handler under the mutex: a cleared PMT may arrive meanwhile on another thread.
  XP::CMutexLock lock(m_Mutex);
  m_ReceivedCount = 0;
  m_Complete = false;
  std::vector<std::pair<unsigned short, PmtPresence_e>> programs;
  for (unsigned int i = 0; i < pat.GetProgramCount(); ++i) {
    // Program 0 names the network PID: it has no PMT to wait for.
    if (pat.GetProgramNumberFromIndex(i) != 0)
      programs.push_back(std::make_pair(pat.GetProgramNumberFromIndex(i), PMT_AWAITED));
  }
  for (std::pair<unsigned short, PmtPresence_e>& entry : programs) {
    for (const std::pair<unsigned short, PmtPresence_e>& old : m_Programs) {
      if (old.first == entry.first) {
        entry.second = old.second;
        if (entry.second == PMT_RECEIVED)
          ++m_ReceivedCount;
        break;
      }
    }
  }
  m_Programs.swap(programs);
}

void PmtAggregator::HandleClearedPat(const Vireo::SectionList&) {
  m_Log.debug("%s()%d:", "HandleClearedPat", 118);
  XP::CMutexLock lock(m_Mutex);
  m_Programs.clear();
  m_PidMap.clear();
  m_ReceivedCount = 0;
  // Sent before the flag drops: subscribers that had a complete map now get the empty one, while
  // after the reset SendCompleteList would stay silent.
  SendCompleteList();
  m_Complete = false;
}

void PmtAggregator::HandleNewPmt(const Vireo::SectionList& list) {
  m_Log.debug("%s()%d:", "HandleNewPmt", 129);
  const unsigned short program = Vireo::Pmt(list).GetProgramNumber();
  XP::CMutexLock lock(m_Mutex);
  for (std::pair<unsigned short, PmtPresence_e>& entry : m_Programs) {
    if (entry.first != program)
      continue;
    // Counts a program once only; a further PMT for it just updates the map.
    if (entry.second == PMT_AWAITED) {
      entry.second = PMT_RECEIVED;
      ++m_ReceivedCount;
    }
    UpdatePidList(list);
    break;
  }
  if (m_ReceivedCount == m_Programs.size())
    m_Complete = true;
  SendCompleteList();
}

void PmtAggregator::UpdatePidList(const Vireo::SectionList& list) {
  m_Log.debug("%s()%d:", "UpdatePidList", 176);
  Vireo::Pmt pmt(list);
  XP::CMutexLock lock(m_Mutex);
  const unsigned short program = pmt.GetProgramNumber();
  // The PCR often shares a PID with a stream and then takes one entry. A PID used by two programs
  // belongs to the one written last.
  m_PidMap[pmt.GetPcrPid()] = program;
  for (unsigned int i = 0; i < pmt.GetStreamCount(); ++i)
    m_PidMap[pmt.GetStreamPid(i)] = program;
}

void PmtAggregator::HandleClearedPmt(const Vireo::SectionList& list) {
  m_Log.debug("%s()%d:", "HandleClearedPmt", 158);
  const unsigned short program = Vireo::Pmt(list).GetProgramNumber();
  XP::CMutexLock lock(m_Mutex);
  for (std::pair<unsigned short, PmtPresence_e>& entry : m_Programs) {
    if (entry.first != program)
      continue;
    // Only a PMT that was counted is taken off, which keeps the unsigned count from wrapping below
    // 0.
    if (entry.second == PMT_RECEIVED) {
      entry.second = PMT_AWAITED;
      --m_ReceivedCount;
    }
    break;
  }
  SendCompleteList();
}
