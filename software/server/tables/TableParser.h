// TableParser: publishes what the received transport stream says about itself. The PSI
// access of the service selector's container hands it complete PAT, CAT and PMT section
// lists; it writes the PAT and CAT lists, every PMT with its streams and descriptors, the
// service, video, audio, DVB-subtitle and teletext lists derived from each PMT, and the rows
// of the PID bitrate list, whose bitrates the input selection measures. After every change
// it raises its change signal.
//
// Rows: a program's at I.P, an elementary stream's at I.P.E (I the parser's instance).
// A program's rows are replaced as a whole when its PMT changes and removed when its PMT is
// cleared; the PSI access reports the PMT of a program that leaves the PAT (or of every
// program, when the PAT is cleared) as cleared before the PAT itself, while the last PAT
// still names its PMT PID.
//
// Threads: the handlers run on the thread on which the PSI access reports (the filter's
// "primary-psiprocess" for new tables, the schedule's for timeouts); m_Mutex is held for each
// whole handler, and guards the last PAT, the stored PMTs and the subscribed programs. The
// change signal is filled before the first table arrives and emptied after the last
// (SubscribeSiDbUpdate from the owner's constructor and destructor).
#pragma once

#include <cstdint>
#include <map>
#include <vector>
#include <mutex>
#include <string>
#include <unordered_set>

#include <log4cpp/Category.hh>

#include "CDelegate.h"
#include "CFunctor.h"
#include "TableTypes.h"
#include "talon/COid.h"
#include "talon/ITalonHandler.h"
#include "vireo/Descriptor.h"
#include "vireo/Pat.h"
#include "vireo/Pmt.h"
#include "vireo/PsiAccess.h"
#include "vireo/SiAccess.h"

namespace Talon {
class CServerDataEngine;
}

class TableParser : public Talon::ITalonHandler {
 public:
  typedef XP::CFunctor<void(const Vireo::SectionList&)> SectionListReceiver_t;

  TableParser(const Talon::COid& instance, Talon::CServerDataEngine& engine, Vireo::PsiAccess& psi,
              Vireo::SiAccess& si);
  ~TableParser() override;
  TableParser(const TableParser&) = delete;
  TableParser& operator=(const TableParser&) = delete;

  void SubscribeSiDbUpdate(const XP::CFunctor<void()>& receiver);
  void UnsubscribeSiDbUpdate(const XP::CFunctor<void()>& receiver);
  void SubscribeTable(Vireo::PsiAccess::PsiTable_e table, Vireo::PsiAccess::PsiChange_e change,
                      SectionListReceiver_t receiver, uint16_t key);
  void UnsubscribeTable(Vireo::PsiAccess::PsiTable_e table, Vireo::PsiAccess::PsiChange_e change,
                        SectionListReceiver_t receiver, uint16_t key);

  void HandleNewPat(const Vireo::SectionList& list);
  void HandleClearedPat(const Vireo::SectionList& list);
  void HandleNewCat(const Vireo::SectionList& list);
  void HandleClearedCat(const Vireo::SectionList& list);
  void HandleNewPmt(const Vireo::SectionList& list);
  void HandleClearedPmt(const Vireo::SectionList& list);

  // The program numbers of the last PAT in its own order (the data engine keeps rows in text
  // order); empty while there is no PAT.
  std::vector<uint16_t> GetPatPrograms() const;

  // The loss timeouts read at construction (ms; 0 never clears).
  uint32_t GetPatTimeout() const { return m_PatTimeout; }
  uint32_t GetPmtTimeout() const { return m_PmtTimeout; }
  uint32_t GetCatTimeout() const { return m_CatTimeout; }

  static VideoCodecType_e GetTranslatedVideoType(unsigned int streamType);
  static AudioCodecType_e GetTranslatedAudioType(unsigned int streamKind);

 private:
  void CreateDataGroups();
  void CreateSubscriptions();
  void UnsubscribeAllPmts();
  bool IsModifyPmtListWithCheck(const Vireo::Pmt& pmt);
  void RemovePmt(Vireo::Pmt& pmt);
  void RefreshPatDerivedRows();
  void AddSiSrv(const Vireo::Pmt& pmt);
  void AddSiVideo(const Vireo::Pmt& pmt);
  void AddSiAudio(const Vireo::Pmt& pmt);
  void AddPmtPrivateDescriptorInfo(const Vireo::Descriptor& descriptor, const Talon::COid& row);
  void AddSiDvbSubtitle(const Vireo::Descriptor& descriptor, const Talon::COid& row);
  void AddSiTeletext(const Vireo::Descriptor& descriptor, const Talon::COid& row);

  // Helpers over the data engine.
  Talon::COid Row(uint16_t program) const;
  Talon::COid Row(uint16_t program, uint16_t pid) const;
  void Publish(const std::string& label, const Talon::COid& instance, const std::string& value);
  void Insert(const std::string& list, const Talon::COid& row, const Talon::CParam& values);

  const uint8_t m_CaTag;
  const Talon::COid m_Instance;
  Talon::CServerDataEngine& m_Engine;
  Vireo::PsiAccess& m_Psi;
  Vireo::SiAccess& m_Si;
  Vireo::Pat m_LastPat;
  std::vector<uint16_t> m_PatPrograms;  // of m_LastPat, in PAT order; emptied with the PAT
  log4cpp::Category& m_Log;
  uint32_t m_PatTimeout;
  uint32_t m_PmtTimeout;
  uint32_t m_CatTimeout;
  std::unordered_set<uint16_t> m_PmtPrograms;
  std::map<uint16_t, Vireo::Pmt> m_PmtList;
  XP::CDelegate<void()> m_SiDbUpdate;
  mutable std::recursive_mutex m_Mutex;
};
