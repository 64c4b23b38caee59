// The ATSC PSIP of a TsContainer on the base PID 0x1FFB: the MGT (table 0) and the
// terrestrial VCT (table 1), whose short names feed the program map. Reports, threads and
// timeouts as PsiAccess says.
#pragma once

#include "CFunctor.h"
#include "CUncopyable.h"
#include "vireo/SectionList.h"

namespace Vireo {

class TableEngine;

class PsipAccess : private XP::CUncopyable {
 public:
  enum PsipTable_e { PSIP_TABLE_MGT = 0, PSIP_TABLE_TVCT = 1 };
  enum PsipChange_e { PSIP_CHANGE_NEW = 1, PSIP_CHANGE_CLEARED = 3 };
  typedef XP::CFunctor<void(const SectionList&)> Receiver_t;

  void Subscribe(PsipTable_e table, PsipChange_e change, const Receiver_t& receiver);
  void Unsubscribe(PsipTable_e table, PsipChange_e change, const Receiver_t& receiver);
  // Loss timeout in ms; 0, the default, never clears.
  void SetTimeout(PsipTable_e table, unsigned int ms);
  void Stop();
  void Start();

 private:
  friend class TsContainer;
  explicit PsipAccess(TableEngine& engine) : m_Engine(engine) {}
  TableEngine& m_Engine;
};

}  // namespace Vireo
