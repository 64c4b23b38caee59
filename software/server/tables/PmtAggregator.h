// Collects, for one PSI table access, the PAT and the PMTs of the programs it lists into one
// map from PID (PCR and elementary streams) to program number, and hands the map to its
// subscribers once every listed program's PMT has been received (or an owner declared the
// list complete).
// Threads: the table callbacks run on the threads on which the access reports (the feeding
// thread, and the schedule's for cleared tables); Subscribe and Unsubscribe on any thread.
// m_Mutex (recursive) guards the program list, the map, the count, the flag and the
// subscribers; it is held while subscribers are called from the table callbacks.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "CDelegate.h"
#include "CMutex.h"
#include "CSchedule.h"
#include "talon/COid.h"
#include "vireo/PsiAccess.h"
#include "vireo/SectionList.h"

namespace log4cpp {
class Category;
}

class PmtAggregator {
 public:
  enum PmtPresence_e { PMT_RECEIVED = 0, PMT_AWAITED = 1 };
  typedef std::map<unsigned short, unsigned short> PidMap_t;
  typedef XP::CFunctor<void(const PidMap_t&)> Receiver_t;

  PmtAggregator(Vireo::PsiAccess& access, XP::CSchedule& schedule, const Talon::COid& instance);
  ~PmtAggregator();
  PmtAggregator(const PmtAggregator&) = delete;
  PmtAggregator& operator=(const PmtAggregator&) = delete;

  // Adds the receiver; when the list is complete, calls it at once with the map.
  void Subscribe(const Receiver_t& receiver);
  void Unsubscribe(const Receiver_t& receiver);
  // Declares the list complete before every PMT has arrived.
  void SignalCompleteList();
  void SendCompleteList();

  void HandleNewPat(const Vireo::SectionList& list);
  void HandleClearedPat(const Vireo::SectionList& list);
  void HandleNewPmt(const Vireo::SectionList& list);
  void HandleClearedPmt(const Vireo::SectionList& list);
  void UpdatePidList(const Vireo::SectionList& list);

 private:
  Vireo::PsiAccess& m_Access;
  XP::CSchedule& m_Schedule;
  std::vector<std::pair<unsigned short, PmtPresence_e>> m_Programs;
  PidMap_t m_PidMap;
  uint32_t m_ReceivedCount;
  XP::CMutex m_Mutex;
  bool m_Complete;
  XP::CDelegate<void(const PidMap_t&)> m_Subscribers;
  log4cpp::Category& m_Log;
};
