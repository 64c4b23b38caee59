// The PSI tables of a TsContainer: PAT, the PMTs of the programs the current PAT lists (on
// the PIDs it gives) and the CAT, reported to subscribers as complete section lists.
//
// Reports. "New" once per change: a complete table whose version or content differs from
// the one last reported; repetitions report nothing. "Cleared" once when a reported table
// has not arrived for its timeout (ms; 0, the default, never clears); the next arrival is
// new again. When a new PAT drops a program, or the PAT is cleared, the program's PMT is
// reported cleared and forgotten before the PAT report.
//
// Threads. Reports come from the feeding thread (new tables) and from the container's
// schedule (timeouts). All reports of one container reach receivers one at a time, in the
// order decided: a report decided while another thread delivers is queued and handed out by
// that thread, so a feeding thread never waits for a receiver on the schedule thread. No
// lock of the layer is held while a receiver runs: receivers may subscribe and unsubscribe,
// here or anywhere, inside a report. Unsubscribe called on another thread than the one
// delivering waits until a running call of that receiver has returned, so once it returns
// the receiver is not called again; do not hold a lock the receiver takes when you call it.
// Subscribe, Unsubscribe, SetTimeout, Stop and Start may be called from any thread.
#pragma once

#include <cstdint>

#include "CFunctor.h"
#include "CUncopyable.h"
#include "vireo/SectionList.h"

namespace Vireo {

class TableEngine;

class PsiAccess : private XP::CUncopyable {
 public:
  enum PsiTable_e { PSI_TABLE_PAT = 0, PSI_TABLE_PMT = 1, PSI_TABLE_CAT = 2 };
  enum PsiChange_e { PSI_CHANGE_NEW = 1, PSI_CHANGE_CLEARED = 3 };
  typedef XP::CFunctor<void(const SectionList&)> Receiver_t;

  // key: for the PMT the program number, 0 for every program (program 0 has no PMT); the
  // PAT and CAT take 0. A receiver subscribed under a program and under 0 is called once
  // per report.
  void Subscribe(PsiTable_e table, PsiChange_e change, const Receiver_t& receiver, uint16_t key = 0);
  // Removes one equal subscription (same table, change, key and receiver), if any.
  void Unsubscribe(PsiTable_e table, PsiChange_e change, const Receiver_t& receiver, uint16_t key = 0);
  // Loss timeout of the table kind in ms; 0 never clears.
  void SetTimeout(PsiTable_e table, unsigned int ms);
  // Stop halts reports and timeouts and forgets every table, without reporting; Start takes
  // tables in again (the first complete ones are new).
  void Stop();
  void Start();

 private:
  friend class TsContainer;
  explicit PsiAccess(TableEngine& engine) : m_Engine(engine) {}
  TableEngine& m_Engine;
};

}  // namespace Vireo
