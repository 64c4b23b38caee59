/*
 * Parses each reported table in full and adds the values it reads to one running sum. SubscribeAll
 * binds one handler for section lists and one for the program map. A list goes through the reader
 * of every table type, whichever table it holds, and the PMT and SDT descriptor loops go on to a
 * shared helper. Counter, sum and last map are plain members without a lock, so reports must not
 * arrive concurrently.
 */
#include "TableWalk.h"

#include "vireo/Cat.h"
#include "vireo/DvbSubtitlesDescriptor.h"
#include "vireo/Mgt.h"
#include "vireo/Pat.h"
#include "vireo/Pmt.h"
#include "vireo/PmtInterpreter.h"
#include "vireo/Sdt.h"
#include "vireo/TeletextDescriptor.h"
#include "vireo/Vct.h"

namespace VireoTest {

void TableWalk::SubscribeAll(Vireo::TsContainer& container) {
  Vireo::PsiAccess::Receiver_t table =
      XP::INTERNAL::GetFunctorFactory(&TableWalk::OnTable).Bind<&TableWalk::OnTable>(this);
  // The change and table enums are cast from raw numbers, so renumbering one of them alters what
  // is subscribed here without a compile error.
  for (int change : {1, 3}) {
    for (int t = 0; t < 3; ++t)
      container.GetPsiAccess().Subscribe(Vireo::PsiAccess::PsiTable_e(t), Vireo::PsiAccess::PsiChange_e(change), table);
    container.GetSiAccess().Subscribe(Vireo::SiAccess::SI_TABLE_SDT_ACTUAL, Vireo::SiAccess::SiChange_e(change), table);
    for (int t = 0; t < 2; ++t)
      container.GetPsipAccess().Subscribe(Vireo::PsipAccess::PsipTable_e(t), Vireo::PsipAccess::PsipChange_e(change),
                                          table);
  }
  container.SubscribeProgramMap(XP::INTERNAL::GetFunctorFactory(&TableWalk::OnMap).Bind<&TableWalk::OnMap>(this));
}

void TableWalk::Descriptors(const Vireo::DescriptorList& loop) {
  for (unsigned int j = 0, n = loop.GetCount(); j < n; ++j) {
    Vireo::Descriptor d = loop.GetDescriptor(j);
    // The tag is not looked at first: both parsers try every descriptor, and Parse() decides
    // whether their getters are called.
    Vireo::TeletextDescriptor t(d);
    if (t.Parse())
      for (unsigned int k = 0; k < t.GetPagesCount(); ++k)
        Use(t.GetLanguageCodeString(k).size() + t.GetPageNumber(k) + t.GetMagazineNumber(k) + t.GetTeletextType(k));
    Vireo::DvbSubtitlesDescriptor s(d);
    if (s.Parse())
      for (unsigned int k = 0; k < s.GetCount(); ++k)
        Use(s.GetLanguageCodeString(k).size() + s.GetCompositionPageId(k) + s.GetAncillaryPageId(k));
    Use(d.GetData().GetSize());
  }
}

void TableWalk::OnTable(const Vireo::SectionList& list) {
  ++m_Tables;
  // Every reader over every list: the ones of another table must find it invalid safely.
  Vireo::Pat pat(list);
  for (unsigned int i = 0; i < pat.GetProgramCount(); ++i)
    Use(pat.GetPidFromProgramNumber(pat.GetProgramNumberFromIndex(i)) + pat.GetIndexFromProgramNumber(i));
  Vireo::Pmt pmt(list);
  Vireo::PmtInterpreter interpreter(pmt);
  Descriptors(pmt.GetProgramDescriptors());
  // Running to <= the count reads one index past the end on purpose: with two streams i is 0, 1
  // and 2, and with none index 0 is still read. The readers must answer such an index harmlessly;
  // the loops below rely on the same.
  for (unsigned int i = 0; i <= pmt.GetStreamCount(); ++i) {
    Use(interpreter.GetStreamType(i) + interpreter.IsVideoType(i) + pmt.GetStreamDescriptorCount(i, 0x09));
    Descriptors(pmt.GetStreamInfo(i).descriptors);
  }
  Vireo::Cat cat(list);
  for (unsigned int i = 0; i <= cat.GetDescriptorCount(); ++i)
    Use(cat.GetDescriptor(i).GetLength());
  Vireo::Sdt sdt(list);
  for (unsigned int i = 0; i <= sdt.GetServiceCount(); ++i) {
    Use(sdt.GetServiceName(i).size() + sdt.GetProviderName(i).size() + sdt.GetServiceType(i));
    Descriptors(sdt.GetServiceDescriptors(i));
  }
  Vireo::Mgt mgt(list);
  for (unsigned int i = 0; i <= mgt.GetTableCount(); ++i)
    Use(mgt.GetTablePid(i) + mgt.GetTableType(i));
  Vireo::Vct vct(list);
  for (unsigned int i = 0; i <= vct.GetChannelCount(); ++i)
    Use(vct.GetShortName(i).size() + vct.GetProgramNumber(i) + vct.GetMajorChannelNumber(i));
}

void TableWalk::OnMap(const Vireo::TsContainer::ProgramMap_t& map) {
  for (const auto& entry : map)
    Use(entry.second.streams.size() + entry.second.serviceName.size() + entry.second.shortName.size());
  m_LastMap = map;
}

}  // namespace VireoTest
