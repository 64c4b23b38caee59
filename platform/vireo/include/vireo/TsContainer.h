// The table side of a transport stream: a demultiplexer for the packets, the PSI, SI and
// PSIP accesses over what it assembles, and the program map derived from them.
//
//   TsContainer(schedule, hook, psi, si, psip): hook (TsPacket(const TsPacket&)) is applied
//   to each packet before demultiplexing (a default functor applies none); psi, si and psip
//   enable the PSI (PAT, PMT, CAT), SI (SDT) and PSIP (MGT, TVCT) accesses: a disabled access
//   takes no PID and reports nothing. Timeouts run as events on the given schedule.
//
// The program map (program number to Program, every program of the current PAT but 0) is
// reported to its subscribers on every reported change of the PAT, a PMT, the SDT or the
// TVCT, after that change's table receivers have returned. Programs carry their streams
// (PMT), service type and names (SDT service descriptor) and, as second name text, the short
// name of the terrestrial virtual channel carrying the program (TVCT).
//
// Threads: as PsiAccess says for all reports of the container. The container may be
// destroyed while its schedule runs (pending timeouts keep what they need and do nothing),
// but not from inside one of its own reports, and not while a thread feeds it; destruction
// waits for a report being delivered on another thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "CFunctor.h"
#include "CSchedule.h"
#include "CSharedPtr.h"
#include "CUncopyable.h"
#include "vireo/Demultiplexer.h"
#include "vireo/Program.h"
#include "vireo/PsiAccess.h"
#include "vireo/PsipAccess.h"
#include "vireo/SiAccess.h"
#include "vireo/TsPacket.h"

namespace Vireo {

class TableEngine;

class TsContainer : private XP::CUncopyable {
 public:
  typedef Demultiplexer::PacketHook_t PacketHook_t;
  typedef std::map<unsigned int, Program> ProgramMap_t;
  typedef XP::CFunctor<void(const ProgramMap_t&)> ProgramMapReceiver_t;

  TsContainer(XP::CSchedule& schedule, const PacketHook_t& hook, bool psi, bool si, bool psip);
  ~TsContainer();

  Demultiplexer* GetDemultiplexer() { return m_Demultiplexer.get(); }
  PsiAccess& GetPsiAccess() { return m_Psi; }
  SiAccess& GetSiAccess() { return m_Si; }
  PsipAccess& GetPsipAccess() { return m_Psip; }

  void SubscribeProgramMap(const ProgramMapReceiver_t& receiver);
  void UnsubscribeProgramMap(const ProgramMapReceiver_t& receiver);

  // The clock of the timeouts, in ms (the monotonic XP::Time::GetTicks1K by default); the
  // schedule only wakes the checks. For tests that step time.
  void SetClock(const XP::CFunctor<uint64_t()>& msClock);

 private:
  XP::CSharedPtr<TableEngine> m_Engine;
  PsiAccess m_Psi;
  SiAccess m_Si;
  PsipAccess m_Psip;
  std::unique_ptr<Demultiplexer> m_Demultiplexer;
};

}  // namespace Vireo
