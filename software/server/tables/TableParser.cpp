// PSI and SI status lists: the handlers of the PSI access and the lists they write.
#include "TableParser.h"

#include "talon/CDataEngine.h"
#include "talon/CServerDataEngine.h"
#include "vireo/Cat.h"
#include "vireo/DvbSubtitlesDescriptor.h"
#include "vireo/PmtInterpreter.h"
#include "vireo/TeletextDescriptor.h"

namespace {

// PID 17 is 0x11 and 8187 is 0x1FFB. No PMT has to name them: CreateDataGroups gives both a
// bitrate row of their own.
const uint16_t kSdtPid = 17;
const uint16_t kPsipBasePid = 8187;
// Descriptor tags that AddPmtPrivateDescriptorInfo compares to pick a parser. A descriptor with
// another tag still gets its raw PmtEntryDescriptor row, but no parsed one.
const uint8_t kTeletextTag = 0x56;
const uint8_t kSubtitlingTag = 0x59;

// Lists and groups in the order they are declared.
const char* const kFirstLists[] = {"PatEntry", "PmtEntry", "CatEntry", "PmtEntryDescriptor", "PmtInfo",
                                   "SiDvbSubtitlesInfo", "SiTeletextInfo", "PatInfo", "CatInfo"};
// Created after the PatInfo and CatInfo rows have been inserted, which is why the lists are split
// into two arrays.
const char* const kSecondLists[] = {"PidBitrate", "SiService", "SiVideo", "SiAudio"};

// The handler is a template argument, so the same call can be repeated later to build the functor
// again. No functor is kept as a member: each Unsubscribe passes a newly built one, which has to
// match the one given to Subscribe.
template <void (TableParser::*M)(const Vireo::SectionList&)>
TableParser::SectionListReceiver_t Bind(TableParser* parser) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(parser);
}

// Brackets the data-engine work of a handler's thread.
struct Attached {
  // The handlers declare this object after their lock guard, so it is destroyed first: the thread
  // detaches while m_Mutex is still held. That also covers early returns, such as the one for an
  // invalid PAT.
  Attached() { Talon::CDataEngine::AttachThread(); }
  ~Attached() { Talon::CDataEngine::DetachThread(); }
};

}  // namespace

// The order in the body matters: the data groups come first because they also read the three
// timeouts, then the subscriptions, then the timeouts are handed to the stopped PSI access.
// m_CaTag is 9, the tag of the MPEG-2 CA descriptor, from which the scrambled flags are derived.
TableParser::TableParser(const Talon::COid& instance, Talon::CServerDataEngine& engine, Vireo::PsiAccess& psi,
                         Vireo::SiAccess& si)
    : m_CaTag(9),
      m_Instance(instance),
      m_Engine(engine),
      m_Psi(psi),
      m_Si(si),
      m_LastPat(),
      m_Log(log4cpp::Category::getInstance("vmx.input.ts.tableparser" + instance.OidStr())),
      m_PatTimeout(0),
      m_PmtTimeout(0),
      m_CatTimeout(0) {
  // Must run before the subscriptions and the SetTimeout calls: the handlers write into the lists
  // created here, and until it has run the timeout members still hold the 0 of the initialiser
  // list.
  CreateDataGroups();
  CreateSubscriptions();
  // Each access is stopped while its timeouts change and started again afterwards, so tables are
  // handled only with the configured values in place.
  m_Psi.Stop();
  m_Psi.SetTimeout(Vireo::PsiAccess::PSI_TABLE_PAT, m_PatTimeout);
  m_Psi.SetTimeout(Vireo::PsiAccess::PSI_TABLE_PMT, m_PmtTimeout);
  m_Psi.SetTimeout(Vireo::PsiAccess::PSI_TABLE_CAT, m_CatTimeout);
  m_Psi.Start();
  m_Si.Stop();
  m_Si.SetTimeout(Vireo::SiAccess::SI_TABLE_SDT_ACTUAL, 0);
  m_Si.Start();
}

// Ends the subscriptions made by CreateSubscriptions and by the last PAT, rebuilding each functor
// with Bind. It removes no rows or lists. Subscriptions made through SubscribeTable are not known
// here, so their callers must end them.
TableParser::~TableParser() {
  // The PAT handlers first: once they are gone (the access waits for a call running on
  // another thread) nothing adds a PMT subscription any more.
  m_Psi.Unsubscribe(Vireo::PsiAccess::PSI_TABLE_PAT, Vireo::PsiAccess::PSI_CHANGE_NEW,
                    Bind<&TableParser::HandleNewPat>(this));
  m_Psi.Unsubscribe(Vireo::PsiAccess::PSI_TABLE_PAT, Vireo::PsiAccess::PSI_CHANGE_CLEARED,
                    Bind<&TableParser::HandleClearedPat>(this));
  m_Psi.Unsubscribe(Vireo::PsiAccess::PSI_TABLE_CAT, Vireo::PsiAccess::PSI_CHANGE_NEW,
                    Bind<&TableParser::HandleNewCat>(this));
  m_Psi.Unsubscribe(Vireo::PsiAccess::PSI_TABLE_CAT, Vireo::PsiAccess::PSI_CHANGE_CLEARED,
                    Bind<&TableParser::HandleClearedCat>(this));
  // Not under m_Mutex: the access waits for a PMT handler running on another thread, which
  // takes it.
  UnsubscribeAllPmts();
}

// Takes the mutex that the handlers hold while they raise the signal, so the receiver list cannot
// change under a raise on another thread. The mutex is recursive, so a receiver may call back into
// the parser from within the signal.
void TableParser::SubscribeSiDbUpdate(const XP::CFunctor<void()>& receiver) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  m_SiDbUpdate += receiver;
}

void TableParser::UnsubscribeSiDbUpdate(const XP::CFunctor<void()>& receiver) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  m_SiDbUpdate -= receiver;
}

// Passes the caller's receiver straight to the PSI access and records nothing. UnsubscribeAllPmts
// works only on m_PmtPrograms, so a new PAT leaves such a subscription alone, and the caller has
// to undo it with the same table, change, receiver and key.
void TableParser::SubscribeTable(Vireo::PsiAccess::PsiTable_e table, Vireo::PsiAccess::PsiChange_e change,
                                 SectionListReceiver_t receiver, uint16_t key) {
  m_Log.debug("%s()%d:", "SubscribeTable", 66);
  m_Psi.Subscribe(table, change, receiver, key);
}

// Takes no m_Mutex, for the same reason as the destructor: the access may wait for a handler on
// another thread that needs it.
void TableParser::UnsubscribeTable(Vireo::PsiAccess::PsiTable_e table, Vireo::PsiAccess::PsiChange_e change,
                                   SectionListReceiver_t receiver, uint16_t key) {
  m_Psi.Unsubscribe(table, change, receiver, key);
}

// ---------------------------------------------------------------- construction

void TableParser::CreateDataGroups() {
  const Talon::CParam none{};
  for (const char* list : kFirstLists) m_Engine.CreateList(list, m_Instance, this, nullptr, none, none);
  // PatInfo and CatInfo have a single row whose id is the parser's instance itself. The PAT and
  // CAT handlers later publish their values at that same id.
  m_Engine.InsertRow("PatInfo", m_Instance, m_Instance, none, none, none);
  m_Engine.InsertRow("CatInfo", m_Instance, m_Instance, none, none, none);
  for (const char* list : kSecondLists) m_Engine.CreateList(list, m_Instance, this, nullptr, none, none);
  m_Engine.CreateGroup("SiProgram", m_Instance, this, none);
  // This group sits at instance 0, not at m_Instance, and the timeouts are requested there. They
  // are therefore the same for parsers with different instances.
  m_Engine.CreateGroup("TableParser", Talon::COid(0), this, none);

  // One request fetches all three timeouts. The answer is nested by label and then by instance, so
  // patTimeout for instance 0 is found under "patTimeout" and then ".0".
  Talon::CParam request(Talon::PARAM_LIST);
  for (const char* label : {"patTimeout", "pmtTimeout", "catTimeout"})
    request.AddParam(Talon::CParam(std::string(label) + Talon::COid(0)));
  const Talon::CRet timeouts = m_Engine.GetVars(Talon::DB_AUTH_USER, request);
  m_PatTimeout = timeouts.Val()["patTimeout"][".0"].ToUInt32(0);
  m_PmtTimeout = timeouts.Val()["pmtTimeout"][".0"].ToUInt32(0);
  m_CatTimeout = timeouts.Val()["catTimeout"][".0"].ToUInt32(0);

  // The bitrates of the SDT PID and the PSIP base PID are always measured.
  m_Engine.InsertRow("PidBitrate", m_Instance, Talon::COid(kSdtPid), none, none, none);
  // These two row ids are the bare PIDs, .17 and .8187, not I.P.E. RemovePmt removes bitrate rows
  // below I.P, so it does not touch them.
  m_Engine.InsertRow("PidBitrate", m_Instance, Talon::COid(kPsipBasePid), none, none, none);
  m_Log.info("TableParser::%s - patTimout:%d - pmtTimeout:%d - catTimeout:%d", "CreateDataGroups", m_PatTimeout,
             m_PmtTimeout, m_CatTimeout);
}

// Only PAT and CAT are subscribed up front, with key 0. PMT subscriptions need a program number as
// key, so HandleNewPat adds them once a PAT has named the programs.
void TableParser::CreateSubscriptions() {
  m_Log.debug("%s()%d: ", "CreateSubscriptions", 134);
  m_Psi.Subscribe(Vireo::PsiAccess::PSI_TABLE_PAT, Vireo::PsiAccess::PSI_CHANGE_NEW,
                  Bind<&TableParser::HandleNewPat>(this), 0);
  m_Psi.Subscribe(Vireo::PsiAccess::PSI_TABLE_PAT, Vireo::PsiAccess::PSI_CHANGE_CLEARED,
                  Bind<&TableParser::HandleClearedPat>(this), 0);
  m_Psi.Subscribe(Vireo::PsiAccess::PSI_TABLE_CAT, Vireo::PsiAccess::PSI_CHANGE_NEW,
                  Bind<&TableParser::HandleNewCat>(this), 0);
  m_Psi.Subscribe(Vireo::PsiAccess::PSI_TABLE_CAT, Vireo::PsiAccess::PSI_CHANGE_CLEARED,
                  Bind<&TableParser::HandleClearedCat>(this), 0);
}

// Removes exactly one new/cleared pair for each number in m_PmtPrograms and then empties the set,
// so a second call does nothing. The PAT handlers call it with m_Mutex held, the destructor
// deliberately without.
void TableParser::UnsubscribeAllPmts() {
  for (uint16_t program : m_PmtPrograms) {
    m_Psi.Unsubscribe(Vireo::PsiAccess::PSI_TABLE_PMT, Vireo::PsiAccess::PSI_CHANGE_NEW,
                      Bind<&TableParser::HandleNewPmt>(this), program);
    m_Psi.Unsubscribe(Vireo::PsiAccess::PSI_TABLE_PMT, Vireo::PsiAccess::PSI_CHANGE_CLEARED,
                      Bind<&TableParser::HandleClearedPmt>(this), program);
  }
  m_PmtPrograms.clear();
}

// ---------------------------------------------------------------- PAT and CAT

void TableParser::HandleNewPat(const Vireo::SectionList& list) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  Attached attached;
  const Vireo::Pat pat(list);
  // An invalid PAT leaves the published rows, the PMT subscriptions and the stored PMTs as they
  // are, and the change signal is not raised.
  if (!pat.GetValid()) {
    m_Log.error("%s()%d: Invalid PAT.", "HandleNewPat", 195);
    m_LastPat = pat;
    return;
  }
  m_Log.debug("%s()%d: Number of Programs %d", "HandleNewPat", 150, pat.GetProgramCount());
  // Drops the subscriptions of the previous PAT before the loop below adds those of the new one.
  // Without it, programs that left the PAT would stay subscribed and those that stayed would be
  // subscribed twice.
  UnsubscribeAllPmts();
  Publish("patinfoTsId", m_Instance, std::to_string(pat.GetStreamId()));
  Publish("patinfoTableVersion", m_Instance, std::to_string(pat.GetVersion()));
  // Emptied before the loop refills it, so a program that is no longer in the PAT keeps no
  // PatEntry row.
  m_Engine.RemoveAllRows("PatEntry", m_Instance);
  Publish("siprogramCount", m_Instance, std::to_string(pat.GetProgramCount()));
  m_PmtList.clear();
  for (unsigned int i = 0; i < pat.GetProgramCount(); ++i) {
    const uint16_t program = pat.GetProgramNumberFromIndex(i);
    Talon::CParam values;
    values["patentryPid"] = pat.GetPidFromIndex(i);
    Insert("PatEntry", Row(program), values);
    // One pair per program even when the PAT names it twice: UnsubscribeAllPmts removes one.
    if (m_PmtPrograms.insert(program).second) {
      m_Psi.Subscribe(Vireo::PsiAccess::PSI_TABLE_PMT, Vireo::PsiAccess::PSI_CHANGE_NEW,
                      Bind<&TableParser::HandleNewPmt>(this), program);
      m_Psi.Subscribe(Vireo::PsiAccess::PSI_TABLE_PMT, Vireo::PsiAccess::PSI_CHANGE_CLEARED,
                      Bind<&TableParser::HandleClearedPmt>(this), program);
    }
    // The empty PMT is a placeholder that IsModifyPmtListWithCheck needs: it stores a received PMT
    // only where the program already has an entry. With the placeholder, the first PMT is compared
    // with an empty one and then stored, so an identical repeat is recognised as unchanged.
    if (!m_PmtList.count(program)) m_PmtList[program] = Vireo::Pmt();
  }
  // Must be set before RefreshPatDerivedRows, which reads it. A PMT handler on another thread
  // waits for m_Mutex meanwhile, so it looks up its index and PMT PID in the new PAT.
  m_LastPat = pat;
  m_PatPrograms.clear();
  // Keeps PAT order and duplicates, unlike m_PmtPrograms. A PAT listing 5, 3, 5 gives 5, 3, 5 here
  // but only two subscribed programs.
  for (unsigned int i = 0; i < pat.GetProgramCount(); ++i) m_PatPrograms.push_back(pat.GetProgramNumberFromIndex(i));
  RefreshPatDerivedRows();
  // Raised last and with m_Mutex still held, so receivers see the complete new state and can call
  // GetPatPrograms on this thread.
  m_SiDbUpdate();
}

// Returns a copy made under the lock, so the caller can walk it while a new PAT is being handled.
std::vector<uint16_t> TableParser::GetPatPrograms() const {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return m_PatPrograms;
}

// A PAT that only reorders its programs or moves a PMT brings no new PMT of its own: the rows
// that carry its index and PMT PID follow it here. (A moved PMT is reported again, which
// also moves its bitrate row.)
void TableParser::RefreshPatDerivedRows() {
  // If programs 1, 2, 3 become 3, 1, 2, the rows of program 3 now get index 0, those of 1 get 1
  // and those of 2 get 2, although none of their PMTs changed.
  for (unsigned int i = 0; i < m_LastPat.GetProgramCount(); ++i) {
    const uint16_t program = m_LastPat.GetProgramNumberFromIndex(i);
    const Talon::COid row = Row(program);
    const std::string index = std::to_string(m_LastPat.GetIndexFromProgramNumber(program));
    // Reading one column tests whether the program has a PmtInfo row. A program whose PMT has not
    // arrived yet has none and is skipped; HandleNewPmt writes the index when it comes. The
    // siserviceNum test does the same for SiService.
    if (m_Engine.GetVar(Talon::DB_AUTH_USER, "pmtinfoPcrPid", row).Success())
      Publish("pmtinfoPatIndex", row, index);
    if (m_Engine.GetVar(Talon::DB_AUTH_USER, "siserviceNum", row).Success()) {
      Publish("siservicePatIndex", row, index);
      Publish("siservicePmtPid", row, std::to_string(m_LastPat.GetPidFromProgramNumber(program)));
    }
  }
}

// Removes the PAT's own rows only. The rows derived from PMTs are gone by then, because the access
// reports each PMT as cleared first and HandleClearedPmt removes them.
void TableParser::HandleClearedPat(const Vireo::SectionList&) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  Attached attached;
  m_Log.debug("%s()%d: Pat Cleared", "HandleClearedPat", 303);
  m_Engine.RemoveAllRows("PatEntry", m_Instance);
  // Published as -1 to mark that there is no PAT, since 0 is a valid stream id and a valid
  // version.
  Publish("patinfoTsId", m_Instance, "-1");
  Publish("patinfoTableVersion", m_Instance, "-1");
  Publish("siprogramCount", m_Instance, "0");
  m_PmtList.clear();
  // Emptied before the signal, so a receiver that asks for the programs gets an empty list.
  m_PatPrograms.clear();
  m_SiDbUpdate();
  UnsubscribeAllPmts();
}

void TableParser::HandleNewCat(const Vireo::SectionList& list) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  Attached attached;
  const Vireo::Cat cat(list);
  m_Engine.RemoveAllRows("CatEntry", m_Instance);
  // An invalid CAT is logged and publishes no version, so catinfoVersion keeps its previous value.
  // The signal is raised in both cases.
  if (cat.GetValid()) {
    m_Log.debug("%s()%d: Number of Descriptors %d", "HandleNewCat", 212, cat.GetDescriptorCount());
    Publish("catinfoVersion", m_Instance, std::to_string(cat.GetVersion()));
  } else {
    m_Log.error("%s()%d: Invalid CAT.", "HandleNewCat", 223);
  }
  m_SiDbUpdate();
}

void TableParser::HandleClearedCat(const Vireo::SectionList&) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  Attached attached;
  m_Log.debug("%s()%d: Cat Cleared", "HandleClearedCat", 325);
  Publish("catinfoVersion", m_Instance, "-1");
  m_SiDbUpdate();
}

// ---------------------------------------------------------------- PMT

bool TableParser::IsModifyPmtListWithCheck(const Vireo::Pmt& pmt) {
  static const char* const kFunction = "IsModifyPmtListWithCheck";
  // The result decides whether HandleNewPmt rewrites the program's rows. The call also updates
  // m_PmtList, so asking twice about the same PMT gives a different answer the second time. An
  // invalid PMT returns false before anything is stored.
  if (!pmt.GetValid()) {
    m_Log.error("%s()%d: Invalid PMT.", kFunction, 736);
    return false;
  }
  const uint16_t program = pmt.GetProgramNumber();
  std::map<uint16_t, Vireo::Pmt>::iterator stored = m_PmtList.find(program);
  // A program without an entry counts as changed. HandleClearedPmt erases the entry, so a PMT that
  // comes back after a loss takes this path and gets its rows again even if its content is the
  // same.
  if (stored == m_PmtList.end()) {
    m_Log.debug("%s()%d: Program Number %d is not exist PmtList", kFunction, 730, program);
    return true;
  }
  const Vireo::Pmt& old = stored->second;
  bool changed = false;
  if (old.GetPcrPid() != pmt.GetPcrPid()) {
    m_Log.debug("%s()%d: Program Number %d PcrPid 0x%x --> 0x%x", kFunction, 697, program, old.GetPcrPid(),
                pmt.GetPcrPid());
    changed = true;
  }
  // The counts are compared first because the loop indexes both PMTs with the same i, which is
  // valid only when they are equally long.
  if (old.GetStreamCount() != pmt.GetStreamCount()) {
    m_Log.debug("%s()%d: Program Number %d StreamCount 0x%x --> 0x%x", kFunction, 721, program,
                old.GetStreamCount(), pmt.GetStreamCount());
    changed = true;
  } else {
    // Streams are compared by position. Swapping the streams on PIDs 0x100 and 0x101 counts as a
    // change even though the set is the same, which keeps the published PMT indexes right.
    for (unsigned int i = 0; i < pmt.GetStreamCount(); ++i) {
      if (old.GetStreamType(i) != pmt.GetStreamType(i)) {
        m_Log.debug("%s()%d: Program Number %d StreamType 0x%x --> 0x%x", kFunction, 708, program,
                    old.GetStreamType(i), pmt.GetStreamType(i));
        changed = true;
      }
      if (old.GetStreamPid(i) != pmt.GetStreamPid(i)) {
        m_Log.debug("%s()%d: Program Number %d StreamPid 0x%x --> 0x%x", kFunction, 714, program,
                    old.GetStreamPid(i), pmt.GetStreamPid(i));
        changed = true;
      }
    }
  }
  // Must come after the comparisons: old is a reference to this very entry, so storing earlier
  // would compare the new PMT with itself.
  stored->second = pmt;
  return changed;
}

void TableParser::HandleNewPmt(const Vireo::SectionList& list) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  Attached attached;
  m_Log.debug("%s()%d:", "HandleNewPmt", 233);
  Vireo::Pmt pmt(list);
  const Vireo::PmtInterpreter interpreter(pmt);
  // A repeated or invalid PMT ends here, with no row touched and no signal raised.
  if (!IsModifyPmtListWithCheck(pmt)) return;
  const uint16_t program = pmt.GetProgramNumber();
  m_Log.debug("%s()%d: Program Number %d", "HandleNewPmt", 245, program);
  // Clears every row of the program before the new ones are written, so streams that left the PMT
  // do not linger.
  RemovePmt(pmt);

  Talon::CParam info;
  info["pmtinfoTableVersion"] = pmt.GetVersion();
  info["pmtinfoPatIndex"] = static_cast<uint32_t>(m_LastPat.GetIndexFromProgramNumber(program));
  info["pmtinfoPcrPid"] = pmt.GetPcrPid();
  Insert("PmtInfo", Row(program), info);
  for (unsigned int i = 0; i < pmt.GetStreamCount(); ++i) {
    // For instance 1, program 5 and PID 0x101 the row is .1.5.257. The descriptor rows below are
    // built by adding digits to a copy of it.
    const Talon::COid stream = Row(program, pmt.GetStreamPid(i));
    Talon::CParam entry;
    entry["pmtentryPmtIndex"] = static_cast<uint32_t>(i);
    entry["pmtentryEsType"] = interpreter.GetStreamType(i);
    Insert("PmtEntry", stream, entry);
    for (unsigned int j = 0; j < pmt.GetStreamDescriptorCount(i); ++j) {
      const Vireo::Descriptor descriptor = pmt.GetStreamDescriptorByIndex(i, j);
      const XP::CSlice<unsigned char> data = descriptor.GetData();
      Talon::CParam value;
      // Byte for byte: the framework replaces what is not UTF-8 only on the wire.
      value["pmtentrydescriptorValue"] =
          std::string(reinterpret_cast<const char*>(data.GetBegin()), data.GetSize());
      Insert("PmtEntryDescriptor", Talon::COid(stream).AddDigit(descriptor.GetTag()), value);
      // Raw descriptors are keyed by tag, parsed ones by their position counted from 1. Subtitling
      // descriptors at j = 0 and j = 2 of stream .1.5.257 therefore get the separate rows
      // .1.5.257.1 and .1.5.257.3.
      AddPmtPrivateDescriptorInfo(descriptor, Talon::COid(stream).AddDigit(j + 1));
    }
  }
  AddSiSrv(pmt);
  AddSiVideo(pmt);
  AddSiAudio(pmt);
  m_SiDbUpdate();
}

void TableParser::HandleClearedPmt(const Vireo::SectionList& list) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  Attached attached;
  Vireo::Pmt pmt(list);
  const uint16_t program = pmt.GetProgramNumber();
  m_Log.debug("%s()%d: Pmt Cleared Program %d", "HandleClearedPmt", 340, program);
  // Only the stored PMT is dropped. The subscription and the number in m_PmtPrograms stay, so the
  // program's PMT is handled again when it returns.
  m_PmtList.erase(program);
  RemovePmt(pmt);
  m_SiDbUpdate();
}

// Uses nothing of the given PMT but its program number, and finds out from the data engine which
// rows exist. It can therefore be called with the new PMT to remove the rows of the old one.
void TableParser::RemovePmt(Vireo::Pmt& pmt) {
  static const char* const kFunction = "RemovePmt";
  const uint16_t program = pmt.GetProgramNumber();
  m_Log.debug("%s()%d: programNumber %u", kFunction, 384, static_cast<unsigned int>(program));
  const Talon::COid row = Row(program);
  // For instance 1 and program 5, r is .1.5 and w is .1.5.%. Lists with one row per program are
  // asked for at r, lists with rows per stream or deeper at w.
  const std::string r = row.OidStr(), w = r + ".%";
  Talon::CParam request(Talon::PARAM_LIST);
  for (const std::string& name :
       {"pmtentryEsType" + w, "pmtinfoPcrPid" + r, "pmtentrydescriptorValue" + w, "siserviceNum" + r,
        "sivideoSrvNum" + w, "siaudioSrvNum" + w, "sidvbsubtitlesinfoLang" + w, "siteletextinfoLang" + w})
    request.AddParam(Talon::CParam(name));
  const Talon::CRet found = m_Engine.GetVars(Talon::DB_AUTH_USER, request);
  // The usual way out for a program's first PMT, when there is nothing to remove yet.
  if (!found.Success() || found.Val().IsEmpty()) return;
  auto has = [&](const char* label) { return found.Val().KeyExists(label) && found.Val()[label].Length() > 0; };
  auto below = [&](const char* list) { return m_Engine.RemoveRowsBelow(list, m_Instance, row); };
  // Logs a failed removal and goes on, so one failure does not keep the remaining lists from being
  // cleaned.
  auto fail = [&](const char* text, int line, const Talon::CRet& result) {
    if (!result.Success()) m_Log.error(text, kFunction, line, static_cast<unsigned int>(program), result.Msg().c_str());
  };
  if (has("pmtentryEsType"))
    fail("%s()%d: Removal of PmtEntry for programNumber %u Failed. Msg:%s", 418, below("PmtEntry"));
  if (has("pmtinfoPcrPid"))
    fail("%s()%d: Removal of PmtInfo for program %u Failed. Msg:%s", 427,
         m_Engine.RemoveRow("PmtInfo", m_Instance, row, false));
  if (has("pmtentrydescriptorValue"))
    fail("%s()%d: Removal of PmtEntryDescriptor for programNumber %u Failed. Msg:%s", 436,
         below("PmtEntryDescriptor"));
  if (has("siserviceNum")) {
    fail("%s()%d:  Removal of SiService for programNumber %u Failed. Msg:%s", 445,
         m_Engine.RemoveRow("SiService", m_Instance, row, false));
    // Every bitrate row of the program, not only those of the given PMT's PCR PID and the
    // PAT's PMT PID: the row of a PCR PID that changed must not stay behind.
    below("PidBitrate");
  }
  if (has("sivideoSrvNum")) {
    fail("%s()%d: Removal of SiVideo for programNumber %u Failed. Msg:%s", 457, below("SiVideo"));
    // Services, videos and audios all put rows into PidBitrate below I.P, so each of the three
    // branches clears them. Once one has done so, the later ones find nothing left.
    below("PidBitrate");
  }
  if (has("siaudioSrvNum")) {
    fail("%s()%d: Removal of SiAudio for programNumber %u Failed. Msg:%s", 468, below("SiAudio"));
    below("PidBitrate");
  }
  if (has("sidvbsubtitlesinfoLang"))
    fail("%s()%d: Removal of SiDvbSubtitlesInfo for programNumber %u Failed. Msg:%s", 479,
         below("SiDvbSubtitlesInfo"));
  if (has("siteletextinfoLang"))
    fail("%s()%d: Removal of SiTeletextInfo for programNumber %u Failed. Msg:%s", 488, below("SiTeletextInfo"));
}

// ---------------------------------------------------------------- derived lists

void TableParser::AddSiSrv(const Vireo::Pmt& pmt) {
  const uint16_t program = pmt.GetProgramNumber();
  const Talon::COid row = Row(program);
  // A PMT does not carry its own PID, so it is looked up in the last PAT.
  const uint16_t pmtPid = m_LastPat.GetPidFromProgramNumber(program);
  Talon::CParam values;
  values["siserviceNum"] = program;
  values["siserviceName"] = std::string();
  values["siservicePcrPid"] = pmt.GetPcrPid();
  values["siservicePatIndex"] = static_cast<uint32_t>(m_LastPat.GetIndexFromProgramNumber(program));
  values["siservicePmtPid"] = static_cast<uint32_t>(pmtPid);
  Insert("SiService", row, values);
  m_Log.debug("%s inserting Pcr PID: %u", "AddSiSrv", static_cast<unsigned int>(pmt.GetPcrPid()));
  // The PCR is often carried in the video stream. AddSiVideo then names this same row again, as
  // both build the id from program and PID.
  Insert("PidBitrate", Row(program, pmt.GetPcrPid()), Talon::CParam());
  Insert("PidBitrate", Row(program, pmtPid), Talon::CParam());
  // Only CA descriptors at program level count here. One attached to a single stream shows in that
  // stream's own video or audio row.
  Publish("siserviceScrambled", row, pmt.GetProgramDescriptorCount(m_CaTag) != 0 ? "1" : "0");
}

void TableParser::AddSiVideo(const Vireo::Pmt& pmt) {
  const Vireo::PmtInterpreter interpreter(pmt);
  const uint16_t program = pmt.GetProgramNumber();
  for (unsigned int i = 0; i < pmt.GetStreamCount(); ++i) {
    if (!interpreter.IsVideoType(i)) continue;
    const Talon::COid row = Row(program, pmt.GetStreamPid(i));
    Talon::CParam values;
    values["sivideoSrvNum"] = program;
    // Takes the raw stream type of the PMT, unlike AddSiAudio. A stream that the interpreter
    // regards as video but the translation does not know still gets its row, with
    // VIDEO_CODEC_NONE.
    values["sivideoType"] = GetTranslatedVideoType(pmt.GetStreamType(i));
    Insert("SiVideo", row, values);
    Insert("PidBitrate", row, Talon::CParam());
    Publish("sivideoPid", row, std::to_string(pmt.GetStreamPid(i)));
    Publish("sivideoScrambled", row, pmt.GetStreamDescriptorCount(i, m_CaTag) != 0 ? "1" : "0");
  }
}

void TableParser::AddSiAudio(const Vireo::Pmt& pmt) {
  const Vireo::PmtInterpreter interpreter(pmt);
  const uint16_t program = pmt.GetProgramNumber();
  for (unsigned int i = 0; i < pmt.GetStreamCount(); ++i) {
    if (!interpreter.IsAudioType(i)) continue;
    const Talon::COid row = Row(program, pmt.GetStreamPid(i));
    Talon::CParam values;
    values["siaudioSrvNum"] = program;
    // Takes the interpreter's kind instead of the raw stream type, which is not enough for audio:
    // DVB, for example, carries AC-3 as private data and tells it apart by a descriptor.
    values["siaudioType"] = GetTranslatedAudioType(interpreter.GetStreamType(i));
    // The position among all streams of the PMT, not among the audio streams. With video at 0 and
    // two audio streams after it, the values are 1 and 2.
    values["siaudioPmtIndex"] = static_cast<uint32_t>(i);
    Insert("SiAudio", row, values);
    Insert("PidBitrate", row, Talon::CParam());
    Publish("siaudioPid", row, std::to_string(pmt.GetStreamPid(i)));
    Publish("siaudioScrambled", row, pmt.GetStreamDescriptorCount(i, m_CaTag) != 0 ? "1" : "0");
  }
}

void TableParser::AddPmtPrivateDescriptorInfo(const Vireo::Descriptor& descriptor, const Talon::COid& row) {
  if (descriptor.GetTag() == kTeletextTag)
    AddSiTeletext(descriptor, row);
  else if (descriptor.GetTag() == kSubtitlingTag)
    AddSiDvbSubtitle(descriptor, row);
}

void TableParser::AddSiDvbSubtitle(const Vireo::Descriptor& descriptor, const Talon::COid& row) {
  Vireo::DvbSubtitlesDescriptor subtitles(descriptor);
  // The getters below are used only after a successful parse. A descriptor that cannot be parsed
  // gets no row here, though its raw bytes are already in PmtEntryDescriptor.
  if (!subtitles.Parse()) return;
  Talon::CParam values;
  values["sidvbsubtitlesinfoLang"] = subtitles.GetLanguageCodeString();
  values["sidvbsubtitlesinfoSubtitleType"] = static_cast<uint32_t>(subtitles.GetSubtitlingType());
  values["sidvbsubtitlesinfoCompPageId"] = static_cast<uint32_t>(subtitles.GetCompositionPageId());
  values["sidvbsubtitlesinfoAncPageId"] = static_cast<uint32_t>(subtitles.GetAncillaryPageId());
  Insert("SiDvbSubtitlesInfo", row, values);
}

void TableParser::AddSiTeletext(const Vireo::Descriptor& descriptor, const Talon::COid& row) {
  Vireo::TeletextDescriptor teletext(descriptor);
  if (!teletext.Parse()) return;
  // One row per page, one level deeper than the descriptor: the first page of the second
  // descriptor of .1.5.258 is at .1.5.258.2.1. It is still below .1.5, so RemovePmt removes it
  // with the program. A descriptor without pages adds nothing.
  for (unsigned int k = 0; k < teletext.GetPagesCount(); ++k) {
    Talon::CParam values;
    values["siteletextinfoLang"] = teletext.GetLanguageCodeString(k);
    values["siteletextinfoTeletextType"] = static_cast<uint32_t>(teletext.GetTeletextType(k));
    values["siteletextinfoMagazineNumber"] = static_cast<uint32_t>(teletext.GetMagazineNumber(k));
    values["siteletextinfoPageNumber"] = static_cast<uint32_t>(teletext.GetPageNumber(k));
    Insert("SiTeletextInfo", Talon::COid(row).AddDigit(k + 1), values);
  }
}

// Expects the stream type byte as it stands in the PMT. 0x80 lies in the standard's user-private
// range and is treated as MPEG-2 here; a type not listed, such as 0x01, gives VIDEO_CODEC_NONE.
VideoCodecType_e TableParser::GetTranslatedVideoType(unsigned int streamType) {
  switch (streamType) {
    case 0x02:
    case 0x80:
      return VIDEO_CODEC_MPEG2;
    case 0x1B:
      return VIDEO_CODEC_H264;
    case 0x24:
      return VIDEO_CODEC_HEVC;
    default:
      return VIDEO_CODEC_NONE;
  }
}

// Expects a kind from PmtInterpreter, not the stream type byte of the PMT. A kind not listed gives
// AUDIO_CODEC_NONE.
AudioCodecType_e TableParser::GetTranslatedAudioType(unsigned int streamKind) {
  switch (streamKind) {
    case Vireo::PmtInterpreter::STREAM_MPEG1_AUDIO:
      return AUDIO_CODEC_MPEG1;
    case Vireo::PmtInterpreter::STREAM_MPEG2_AUDIO:
      return AUDIO_CODEC_MPEG2;
    case Vireo::PmtInterpreter::STREAM_AAC:
      return AUDIO_CODEC_AAC;
    case Vireo::PmtInterpreter::STREAM_AAC_LATM:
      return AUDIO_CODEC_AAC2;
    case Vireo::PmtInterpreter::STREAM_AC3:
      return AUDIO_CODEC_AC3;
    case Vireo::PmtInterpreter::STREAM_EAC3:
      return AUDIO_CODEC_EAC3;
    default:
      return AUDIO_CODEC_NONE;
  }
}

// ---------------------------------------------------------------- helpers

Talon::COid TableParser::Row(uint16_t program) const { return Talon::COid(m_Instance).AddDigit(program); }

// A program and one of its PIDs always give the same id. That lets the SiVideo, SiAudio, PmtEntry
// and PidBitrate rows of a stream share it.
Talon::COid TableParser::Row(uint16_t program, uint16_t pid) const { return Row(program).AddDigit(pid); }

// Updates a single variable and takes its value as text, so callers convert numbers first. For
// list columns, the parser inserts the row before it publishes into it.
void TableParser::Publish(const std::string& label, const Talon::COid& instance, const std::string& value) {
  m_Engine.UpdateVar(label, instance, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}

// The row id already includes the instance, which is passed separately as well. Empty values are
// used for PidBitrate, where the parser provides only the row and the measured rate comes from
// elsewhere.
void TableParser::Insert(const std::string& list, const Talon::COid& row, const Talon::CParam& values) {
  m_Engine.InsertRow(list, m_Instance, row, values, Talon::CParam(), Talon::CParam());
}
