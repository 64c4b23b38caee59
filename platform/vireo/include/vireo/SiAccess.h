// The DVB SI of a TsContainer: the SDT of the actual transport stream (table 0, PID 0x11,
// table id 0x42). Reports, threads and timeouts as PsiAccess says; the SDT feeds the
// service and provider names of the program map.
#pragma once

#include "CFunctor.h"
#include "CUncopyable.h"
#include "vireo/SectionList.h"

namespace Vireo {

class TableEngine;

class SiAccess : private XP::CUncopyable {
 public:
  enum SiTable_e { SI_TABLE_SDT_ACTUAL = 0 };
  enum SiChange_e { SI_CHANGE_NEW = 1, SI_CHANGE_CLEARED = 3 };
  typedef XP::CFunctor<void(const SectionList&)> Receiver_t;

  void Subscribe(SiTable_e table, SiChange_e change, const Receiver_t& receiver);
  void Unsubscribe(SiTable_e table, SiChange_e change, const Receiver_t& receiver);
  // Loss timeout in ms; 0, the default, never clears.
  void SetTimeout(SiTable_e table, unsigned int ms);
  void Stop();
  void Start();

 private:
  friend class TsContainer;
  explicit SiAccess(TableEngine& engine) : m_Engine(engine) {}
  TableEngine& m_Engine;
};

}  // namespace Vireo
