/*
 * Collects the sections of PSI, SI and PSIP tables into whole tables and reports them as new or
 * cleared, along with a program map derived from them. A section goes from OnSection through
 * Collect to OnNew, which queues reports; a timer that finds a table idle goes through OnTimer to
 * OnCleared. One mutex guards the state, and Deliver hands the queue out on one thread at a time
 * with the mutex released during each call. The PAT decides which PIDs carry PMTs, so a change of
 * it also rebuilds the PID roles. Shutdown must be called, since the engine holds a reference to
 * itself.
 */
#include "TableEngine.h"

#include <log4cpp/Category.hh>

#include <algorithm>

#include "Time.h"
#include "vireo/Demultiplexer.h"
#include "vireo/Mgt.h"
#include "vireo/Pat.h"
#include "vireo/Pmt.h"
#include "vireo/PsiAccess.h"
#include "vireo/PsipAccess.h"
#include "vireo/Sdt.h"
#include "vireo/SiAccess.h"
#include "vireo/TsPacket.h"
#include "vireo/Vct.h"

namespace Vireo {

namespace {

// The PMT has no fixed PID here: its PIDs come from the PAT.
const uint16_t PID_PAT = 0x0000;
const uint16_t PID_CAT = 0x0001;
const uint16_t PID_SDT = 0x0011;
const uint16_t PID_PSIP = 0x1FFB;
const uint8_t TABLE_ID_PAT = 0x00;
const uint8_t TABLE_ID_CAT = 0x01;
const uint8_t TABLE_ID_PMT = 0x02;
const uint8_t TABLE_ID_SDT_ACTUAL = 0x42;
const uint8_t TABLE_ID_MGT = 0xC7;
const uint8_t TABLE_ID_TVCT = 0xC8;
// More waiting reports than this means the stream changes faster than receivers take the
// changes in: newer reports are refused and counted.
const size_t MAX_QUEUED_REPORTS = 4096;

// A timeout event: keeps the engine while it waits on the schedule.
struct TimerJob {
  XP::CSharedPtr<TableEngine> engine;
  int kind;
  uint16_t key;
  // The serial of the table state the timer was armed for; a state forgotten or replaced since has
  // another, and the event then does nothing.
  uint64_t serial;
  void Run() { engine->OnTimer(kind, key, serial); }
};

}  // namespace

XP::CSharedPtr<TableEngine> TableEngine::Create(XP::CSchedule& schedule, bool psi, bool si, bool psip) {
  XP::CSharedPtr<TableEngine> engine(new TableEngine(schedule, psi, si, psip));
  // Timer jobs take their reference from m_Self. It is a cycle that lasts until Shutdown clears
  // it.
  engine->m_Self = engine;
  return engine;
}

TableEngine::TableEngine(XP::CSchedule& schedule, bool psi, bool si, bool psip)
    : m_Schedule(schedule),
      m_Log(log4cpp::Category::getInstance("vireo.tscontainer")),
      m_Generation(0),
      m_DroppedReports(0),
      m_Demux(nullptr),
      m_Dead(false),
      m_Enabled{psi, si, psip},
      m_Stopped{false, false, false},
      m_Timeouts{},
      m_HasClock(false),
      m_NextSerial(1),
      m_Roles{},
      m_Delivering(false),
      m_Calling(false),
      m_CallingMap(false) {
  // Serials start at 1, so 0 marks a PMT state that OnSection has just created and not yet
  // numbered.
  for (Table_t* t : {&m_Pat, &m_Cat, &m_Sdt, &m_Mgt, &m_Tvct})
    t->serial = m_NextSerial++;
  UpdateRoles();
}

TableEngine::~TableEngine() {}

void TableEngine::AttachDemultiplexer(Demultiplexer* demux) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Demux = demux;
}

TableEngine::Access_e TableEngine::AccessOf(Kind_e kind) {
  switch (kind) {
    case KIND_SDT: return ACCESS_SI;
    case KIND_MGT:
    case KIND_TVCT: return ACCESS_PSIP;
    default: return ACCESS_PSI;
  }
}

int TableEngine::TableOf(Kind_e kind) {
  switch (kind) {
    case KIND_PAT: return PsiAccess::PSI_TABLE_PAT;
    case KIND_PMT: return PsiAccess::PSI_TABLE_PMT;
    case KIND_CAT: return PsiAccess::PSI_TABLE_CAT;
    case KIND_SDT: return SiAccess::SI_TABLE_SDT_ACTUAL;
    case KIND_MGT: return PsipAccess::PSIP_TABLE_MGT;
    case KIND_TVCT: return PsipAccess::PSIP_TABLE_TVCT;
    case KIND_COUNT: break;
  }
  return -1;
}

// Inverts AccessOf and TableOf by trying each kind; false when the access has no such table, and
// kind is then left unset.
bool TableEngine::KindOf(Access_e access, int table, Kind_e& kind) {
  for (int k = 0; k < KIND_COUNT; ++k) {
    if (AccessOf(Kind_e(k)) == access && TableOf(Kind_e(k)) == table) {
      kind = Kind_e(k);
      return true;
    }
  }
  return false;
}

// Whether a table id may be carried on a PID of these roles (whether or not it is one of
// ours): a PMT PID may also carry private sections, PID 0x11 the other SI tables, and the
// PSIP base PID every PSIP table.
bool TableEngine::TableIdAllowed(uint8_t roles, uint8_t tableId) const {
  if ((roles & ROLE_PAT) && tableId == TABLE_ID_PAT)
    return true;
  if ((roles & ROLE_CAT) && tableId == TABLE_ID_CAT)
    return true;
  if ((roles & ROLE_PMT) && (tableId == TABLE_ID_PMT || (tableId >= 0x40 && tableId < 0xFF)))
    return true;
  if ((roles & ROLE_SDT) && (tableId == 0x42 || tableId == 0x46 || tableId == 0x4A || tableId == 0x72))
    return true;
  if ((roles & ROLE_PSIP) && tableId >= 0xC7 && tableId < 0xFF)
    return true;
  return false;
}

// Call with the lock held, as it reads the clock that SetClock replaces.
uint64_t TableEngine::Now() { return m_HasClock ? m_Clock() : XP::Time::GetTicks1K(); }

// Creates nothing: a PMT that has no state yet gives null, while the other tables have a fixed
// slot.
TableEngine::Table_t* TableEngine::Find(Kind_e kind, uint16_t key) {
  switch (kind) {
    case KIND_PAT: return &m_Pat;
    case KIND_CAT: return &m_Cat;
    case KIND_SDT: return &m_Sdt;
    case KIND_MGT: return &m_Mgt;
    case KIND_TVCT: return &m_Tvct;
    case KIND_PMT: {
      std::map<uint16_t, Table_t>::iterator it = m_Pmts.find(key);
      return it == m_Pmts.end() ? nullptr : &it->second;
    }
    case KIND_COUNT: break;
  }
  return nullptr;
}

// Picks the table by table id and PID role together, since the same id on another PID is not that
// table. Collecting and queueing happen under the lock; delivery follows after it is released.
void TableEngine::OnSection(uint16_t pid, const uint8_t* section, unsigned int size) {
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Dead || !m_Demux)
      return;
    const uint8_t roles = m_Roles[pid];
    const uint8_t tableId = section[0];
    Kind_e kind;
    if (tableId == TABLE_ID_PAT && (roles & ROLE_PAT))
      kind = KIND_PAT;
    else if (tableId == TABLE_ID_CAT && (roles & ROLE_CAT))
      kind = KIND_CAT;
    else if (tableId == TABLE_ID_PMT && (roles & ROLE_PMT))
      kind = KIND_PMT;
    else if (tableId == TABLE_ID_SDT_ACTUAL && (roles & ROLE_SDT))
      kind = KIND_SDT;
    else if (tableId == TABLE_ID_MGT && (roles & ROLE_PSIP))
      kind = KIND_MGT;
    else if (tableId == TABLE_ID_TVCT && (roles & ROLE_PSIP))
      kind = KIND_TVCT;
    else {
      // Ids that may share the PID but are not collected pass without being counted.
      if (!TableIdAllowed(roles, tableId))
        m_Demux->Count(Demultiplexer::COUNT_WRONG_TABLE_ID);
      return;
    }
    Section header(XP::CSlice<unsigned char>(const_cast<uint8_t*>(section), size));
    if (!header.GetSyntaxIndicator()) {
      m_Demux->Count(Demultiplexer::COUNT_MALFORMED_SECTIONS);
      return;
    }
    uint16_t key = 0;
    Table_t* table;
    if (kind == KIND_PMT) {
      // In a PMT the table id extension is the program number. The section counts only if the
      // current PAT puts that program on this very PID, so several programs may share a PID and
      // leftovers of a dropped program are ignored.
      key = header.GetTableIdExtension();
      std::map<uint16_t, uint16_t>::const_iterator program = m_Programs.find(key);
      if (program == m_Programs.end() || program->second != pid) {
        m_Demux->Count(Demultiplexer::COUNT_UNEXPECTED_SECTIONS);
        return;
      }
      // Creates the state on a program's first section. Programs are checked above, so each key in
      // m_Pmts is also in m_Programs.
      table = &m_Pmts[key];
      if (!table->serial)
        table->serial = m_NextSerial++;
    } else {
      table = Find(kind, 0);
    }
    // The second branch also runs for partial, repeated and refused sections; KeepAlive does
    // nothing for a table not yet reported.
    if (Collect(*table, section, size, Now()))
      OnNew(kind, key, *table);
    else
      KeepAlive(kind, key, *table);
    queued = !m_Queue.empty();
  }
  // Deliver takes the lock itself, and the mutex is not recursive.
  if (queued)
    Deliver();
}

// Adds one section to the table being gathered. True only when the set is complete and differs
// from the last one reported, which is then replaced.
bool TableEngine::Collect(Table_t& t, const uint8_t* section, unsigned int size, uint64_t now) {
  Section s(XP::CSlice<unsigned char>(const_cast<uint8_t*>(section), size));
  if (!s.GetCurrentNextIndicator()) {
    m_Demux->Count(Demultiplexer::COUNT_NEXT_VERSION_SECTIONS);
    return false;
  }
  const uint8_t number = s.GetSectionNumber();
  const uint8_t last = s.GetLastSectionNumber();
  if (number > last) {
    m_Demux->Count(Demultiplexer::COUNT_SECTION_NUMBER_ERRORS);
    return false;
  }
  // A new version or extension discards the parts gathered so far; the reported table stays in
  // force until the new one is whole.
  if (t.collecting && (t.version != s.GetVersion() || t.extension != s.GetTableIdExtension()))
    t.collecting = false;
  // Same version but another count of sections: the section is refused and the gathering goes on
  // with the count first seen. It does not refresh the arrival time either.
  if (t.collecting && t.last != last) {
    m_Demux->Count(Demultiplexer::COUNT_LAST_SECTION_CHANGES);
    return false;
  }
  // Set before the repetition test, because repetitions are what keep an unchanged table from
  // timing out.
  t.arrival = now;
  // Collecting stays set after completion, so the repeats of a finished table end here without
  // building a list.
  if (t.collecting && t.parts[number].GetSize()) {
    if (t.parts[number].GetCrc() == s.GetCrc())
      return false;  // a repetition
    t.collecting = false;  // new content under the same version: collect afresh
  }
  if (!t.collecting) {
    t.collecting = true;
    t.version = s.GetVersion();
    t.extension = s.GetTableIdExtension();
    t.last = last;
    t.have = 0;
    // Section numbers start at 0: a last number of 2 makes 3 slots.
    t.parts.assign(last + 1u, Section());
  }
  // The caller's bytes live only until OnSection returns, so the kept part needs its own copy.
  t.parts[number] = Section(XP::CSlice<unsigned char>::Clone(section, size));
  // Counts filled slots, not arrivals: sections 0, 1, 1, 2 give 1, 2, a repetition, then 3, which
  // completes a table of 3.
  if (++t.have < t.parts.size())
    return false;
  SectionList list(t.parts);
  // Happens when, say, one section of version 2 interrupts version 1 and version 1 is then
  // gathered again: receivers already have it.
  if (list == t.reported)
    return false;
  t.reported = list;
  return true;
}

// Resets the slot for a fresh start. The new serial makes an event already under way for the old
// state miss.
void TableEngine::Forget(Table_t& t) {
  t.timer.Cancel();
  t = Table_t();
  t.serial = m_NextSerial++;
}

// The job carries kind, key and serial instead of a pointer to the table, since a PMT state may be
// erased before the timer fires.
void TableEngine::ArmTimer(Kind_e kind, uint16_t key, Table_t& t, uint64_t delay) {
  TimerJob* job = new TimerJob{m_Self, kind, key, t.serial};
  XP::CSharedPtr<TimerJob> owner(job);
  t.timer = m_Schedule.AddEvent(XP::INTERNAL::GetFunctorFactory(&TimerJob::Run).Bind<&TimerJob::Run>(owner),
                                static_cast<unsigned int>(std::min<uint64_t>(delay, 0xFFFFFFFFu)), false);
  t.timerArmed = true;
}

// A reported table arrived again: make sure its timeout runs.
void TableEngine::KeepAlive(Kind_e kind, uint16_t key, Table_t& t) {
  // Keeps one timer per table at most; a timeout of 0 means the table is not watched.
  if (!m_Dead && !t.timerArmed && !t.reported.IsEmpty() && m_Timeouts[kind] && !m_Stopped[AccessOf(kind)])
    ArmTimer(kind, key, t, m_Timeouts[kind]);
}

// Sections do not restart the timer, they only update the arrival time; the event works out here
// how long the table has really been idle.
void TableEngine::OnTimer(int kindValue, uint16_t key, uint64_t serial) {
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    const Kind_e kind = Kind_e(kindValue);
    Table_t* t = m_Dead ? nullptr : Find(kind, key);
    // Forgotten, replaced or shut down since the timer was armed.
    if (!t || t->serial != serial)
      return;
    t->timerArmed = false;
    const unsigned int timeout = m_Timeouts[kind];
    if (m_Stopped[AccessOf(kind)] || t->reported.IsEmpty() || !timeout)
      return;
    const uint64_t now = Now();
    // A clock that reads earlier than the arrival gives 0, where the unsigned difference would
    // wrap to a huge idle time and clear the table.
    const uint64_t idle = now > t->arrival ? now - t->arrival : 0;
    // With a timeout of 5000 ms, armed at 0 and last arrival at 3000, the event at 5000 finds 2000
    // ms idle and arms again for 3000. Without another arrival the table is cleared at 8000.
    if (idle < timeout) {
      ArmTimer(kind, key, *t, timeout - idle);
      return;
    }
    m_Log.debugStream() << "table " << kind << " key " << key << " cleared after " << idle << " ms";
    OnCleared(kind, key);
    queued = !m_Queue.empty();
  }
  if (queued)
    Deliver();
}

// Queues the report of a table just completed, after bringing all that depends on it up to date.
// Expects the lock held and t.reported already set by Collect.
void TableEngine::OnNew(Kind_e kind, uint16_t key, Table_t& t) {
  m_Log.debugStream() << "table " << int(kind) << " key " << key << " version " << int(t.version) << " new";
  if (kind == KIND_PAT) {
    // Programs of the old PAT that the new one drops: their PMTs go first.
    Pat pat(t.reported);
    // Program 0 names the network PID, not a PMT. If a program number occurs twice, insert keeps
    // the first entry.
    std::map<uint16_t, uint16_t> programs;
    for (unsigned int i = 0; i < pat.GetProgramCount(); ++i)
      if (pat.GetProgramNumberFromIndex(i) != 0)
        programs.insert(std::make_pair(pat.GetProgramNumberFromIndex(i), pat.GetPidFromIndex(i)));
    for (std::map<uint16_t, Table_t>::iterator it = m_Pmts.begin(); it != m_Pmts.end();) {
      std::map<uint16_t, uint16_t>::const_iterator now = programs.find(it->first);
      if (now == programs.end()) {
        if (!it->second.reported.IsEmpty())
          Queue(KIND_PMT, PsiAccess::PSI_CHANGE_CLEARED, it->first, it->second.reported);
        it->second.timer.Cancel();
        it = m_Pmts.erase(it);
        continue;
      }
      // m_Programs still holds the old PAT's PIDs here; the swap must come after this loop.
      if (now->second != m_Programs[it->first]) {
        // Moved to another PID: collect there afresh, and report what arrives there as new
        // even when it reads as before, so that the PMT PID derived from it follows.
        it->second.collecting = false;
        it->second.reported = SectionList();
      }
      ++it;
    }
    m_Programs.swap(programs);
    // The PMT PIDs may have changed with the PAT.
    UpdateRoles();
  }
  Queue(kind, PsiAccess::PSI_CHANGE_NEW, key, t.reported);
  // The map is built from PAT, PMT, SDT and VCT; the CAT and MGT add nothing to it.
  if (kind != KIND_CAT && kind != KIND_MGT)
    QueueProgramMap();
  // Arms the first timer of a newly reported table.
  KeepAlive(kind, key, t);
}

// Reports each PMT cleared with its last content, then drops all PMT states. The caller looks
// after m_Programs and the roles.
void TableEngine::ClearPmts() {
  for (std::map<uint16_t, Table_t>::iterator it = m_Pmts.begin(); it != m_Pmts.end(); ++it) {
    if (!it->second.reported.IsEmpty())
      Queue(KIND_PMT, PsiAccess::PSI_CHANGE_CLEARED, it->first, it->second.reported);
    it->second.timer.Cancel();
  }
  m_Pmts.clear();
}

void TableEngine::OnCleared(Kind_e kind, uint16_t key) {
  Table_t* t = Find(kind, key);
  if (!t)
    return;
  // Copied first, because the state is erased or reset below while the report still needs its
  // sections.
  SectionList last = t->reported;
  if (kind == KIND_PAT) {
    // The PMT reports are queued before the PAT's own, the same order as in OnNew.
    ClearPmts();
    m_Programs.clear();
    UpdateRoles();
  }
  if (kind == KIND_PMT) {
    t->timer.Cancel();
    // The table t points to is gone from here on. The program stays in m_Programs, so its next PMT
    // starts a new state and is reported as new even with the same bytes.
    m_Pmts.erase(key);
  } else {
    Forget(*t);
  }
  Queue(kind, PsiAccess::PSI_CHANGE_CLEARED, key, last);
  if (kind != KIND_CAT && kind != KIND_MGT)
    QueueProgramMap();
}

// Rebuilds the role of every PID from the enabled, running accesses and the current programs. Call
// it after any change to those; roles are or-ed, as one PID may have several.
void TableEngine::UpdateRoles() {
  m_Roles.fill(0);
  const bool psi = m_Enabled[ACCESS_PSI] && !m_Stopped[ACCESS_PSI];
  if (psi) {
    m_Roles[PID_PAT] |= ROLE_PAT;
    m_Roles[PID_CAT] |= ROLE_CAT;
    // A PMT PID below 0x0010 or equal to the null PID gets no role, so such a program stays in the
    // map without its PMT's data.
    for (std::map<uint16_t, uint16_t>::const_iterator it = m_Programs.begin(); it != m_Programs.end(); ++it)
      if (it->second >= 0x0010 && it->second < TsPacket::NULL_PID)
        m_Roles[it->second] |= ROLE_PMT;
  }
  if (m_Enabled[ACCESS_SI] && !m_Stopped[ACCESS_SI])
    m_Roles[PID_SDT] |= ROLE_SDT;
  if (m_Enabled[ACCESS_PSIP] && !m_Stopped[ACCESS_PSIP])
    m_Roles[PID_PSIP] |= ROLE_PSIP;
  // Raised after each rebuild, so a different number tells the holder of a copy that it is out of
  // date.
  m_Generation.fetch_add(1, std::memory_order_release);
}

// Copies roles and number under one lock, so they belong together. The lock gives the ordering, so
// a relaxed load is enough.
uint32_t TableEngine::CopyPidRoles(std::array<uint8_t, 8192>& roles) {
  std::lock_guard<std::mutex> lock(m_Lock);
  roles = m_Roles;
  return m_Generation.load(std::memory_order_relaxed);
}

void TableEngine::Queue(Kind_e kind, int change, uint16_t key, const SectionList& list) {
  if (m_Queue.size() >= MAX_QUEUED_REPORTS) {
    // Logs the first drop only, or the log would be flooded as well; the counter goes on.
    if (m_DroppedReports.fetch_add(1, std::memory_order_relaxed) == 0)
      m_Log.error("reports arrive faster than receivers take them; dropping");
    return;
  }
  // A newer version of the table waiting last replaces it.
  if (!m_Queue.empty() && change == PsiAccess::PSI_CHANGE_NEW) {
    // Only the last entry is replaced, so no report overtakes another. A waiting map or another
    // table's report at the tail means a new entry.
    Report_t& tail = m_Queue.back();
    if (tail.access == AccessOf(kind) && tail.table == TableOf(kind) && tail.change == change && tail.key == key) {
      tail.list = list;
      return;
    }
  }
  Report_t report;
  report.access = AccessOf(kind);
  report.table = TableOf(kind);
  report.change = change;
  report.key = key;
  report.list = list;
  m_Queue.push_back(report);
}

void TableEngine::QueueProgramMap() {
  // Spares building a map nobody would get.
  if (m_MapReceivers.empty())
    return;
  // One map waits at most: the newest, after every table report before it.
  for (std::deque<Report_t>::iterator it = m_Queue.begin(); it != m_Queue.end(); ++it) {
    if (it->access == ACCESS_MAP) {
      m_Queue.erase(it);
      break;
    }
  }
  Report_t report;
  report.access = ACCESS_MAP;
  report.table = 0;
  report.change = 0;
  report.key = 0;
  // Built now, under the lock, so it shows the tables as they stand at this point of the queue.
  report.map = BuildProgramMap();
  m_Queue.push_back(report);
}

// Makes an entry for each program of the PAT, also before its PMT has come in; fields without a
// source keep their defaults.
XP::CSharedPtr<const TableEngine::ProgramMap_t> TableEngine::BuildProgramMap() {
  ProgramMap_t* map = new ProgramMap_t();
  XP::CSharedPtr<const ProgramMap_t> result(map);
  const Sdt sdt(m_Sdt.reported);
  const Vct vct(m_Tvct.reported);
  for (std::map<uint16_t, uint16_t>::const_iterator it = m_Programs.begin(); it != m_Programs.end(); ++it) {
    Program& program = (*map)[it->first];
    program.programNumber = it->first;
    program.pmtPid = it->second;
    std::map<uint16_t, Table_t>::const_iterator pmtState = m_Pmts.find(it->first);
    if (pmtState != m_Pmts.end() && !pmtState->second.reported.IsEmpty()) {
      const Pmt pmt(pmtState->second.reported);
      if (pmt.GetValid()) {
        // The null PID in a PMT says the program has no PCR; the map writes that as 0.
        program.pcrPid = pmt.GetPcrPid() == TsPacket::NULL_PID ? 0 : pmt.GetPcrPid();
        for (unsigned int i = 0; i < pmt.GetStreamCount(); ++i) {
          const XP::CSlice<unsigned char>& loop = pmt.GetStreamInfo(i).descriptors.GetBytes();
          Program::Stream_t stream;
          stream.pid = pmt.GetStreamPid(i);
          stream.type = Program::FromIsoStreamType(pmt.GetStreamType(i), loop.GetBegin(), loop.GetSize());
          program.streams.push_back(stream);
        }
      }
    }
    // The SDT's service id equals the program number, so the same key finds the service. A
    // negative index means not listed.
    const int service = sdt.GetIndexFromServiceId(it->first);
    if (service >= 0) {
      program.serviceType = sdt.GetServiceType(service);
      program.serviceName = sdt.GetServiceName(service);
      program.providerName = sdt.GetProviderName(service);
    }
    const int channel = vct.GetIndexFromProgramNumber(it->first);
    if (channel >= 0)
      program.shortName = vct.GetShortName(channel);
  }
  return result;
}

// The key matters for PMTs alone, where a subscription key of 0 stands for every program: a report
// for program 5 matches keys 5 and 0, but not 7.
bool TableEngine::IsSubscribed(const Report_t& r, const Receiver_t& receiver) const {
  for (const Subscription_t& s : m_Subscriptions) {
    if (s.access == r.access && s.table == r.table && s.change == r.change && s.receiver == receiver &&
        (s.key == r.key || (r.access == ACCESS_PSI && r.table == PsiAccess::PSI_TABLE_PMT && s.key == 0) ||
         !(r.access == ACCESS_PSI && r.table == PsiAccess::PSI_TABLE_PMT)))
      return true;
  }
  return false;
}

// Hands out waiting reports until the queue is empty, including those queued meanwhile by
// receivers or other threads. A single delivering thread keeps them in order.
void TableEngine::Deliver() {
  std::unique_lock<std::mutex> lock(m_Lock);
  if (m_Delivering)
    return;  // the delivering thread hands ours out
  m_Delivering = true;
  m_DeliveringThread = std::this_thread::get_id();
  // Leaves the delivery state sound whatever a receiver does.
  struct Guard {
    TableEngine& engine;
    std::unique_lock<std::mutex>& lock;
    // Takes the lock again if a receiver threw while it was released. The guard is declared after
    // the lock and so runs before it is let go.
    ~Guard() {
      if (!lock.owns_lock())
        lock.lock();
      engine.m_Calling = false;
      engine.m_Delivering = false;
      engine.m_Changed.notify_all();
    }
  } guard{*this, lock};
  // The queue is found empty and m_Delivering cleared under one hold of the lock, so a report
  // queued by another thread cannot be left behind.
  while (!m_Dead && !m_Queue.empty()) {
    Report_t report = m_Queue.front();
    m_Queue.pop_front();
    if (report.access == ACCESS_MAP) {
      // A copy, since receivers may subscribe or unsubscribe while the lock is released; the test
      // in the loop skips those removed meanwhile.
      const std::vector<MapReceiver_t> receivers = m_MapReceivers;
      for (const MapReceiver_t& r : receivers) {
        if (m_Dead || std::find(m_MapReceivers.begin(), m_MapReceivers.end(), r) == m_MapReceivers.end())
          continue;
        // Set before unlocking, so that an unsubscribing thread can see whose call it has to wait
        // for.
        m_Calling = true;
        m_CallingMap = true;
        m_CurrentMapReceiver = r;
        lock.unlock();
        r(*report.map);
        lock.lock();
        m_Calling = false;
        m_Changed.notify_all();
      }
      continue;
    }
    // Each receiver once, even if it subscribed both to program 5 and to all programs.
    std::vector<Receiver_t> receivers;
    for (const Subscription_t& s : m_Subscriptions)
      if (IsSubscribed(report, s.receiver) &&
          std::find(receivers.begin(), receivers.end(), s.receiver) == receivers.end())
        receivers.push_back(s.receiver);
    for (const Receiver_t& r : receivers) {
      if (m_Dead || !IsSubscribed(report, r))
        continue;  // unsubscribed by an earlier receiver of this report
      m_Calling = true;
      m_CallingMap = false;
      m_CurrentReceiver = r;
      // Released for the call, so a receiver may use the engine, for example to unsubscribe.
      lock.unlock();
      r(report.list);
      lock.lock();
      m_Calling = false;
      m_Changed.notify_all();
    }
  }
}

// Blocks until the given receiver is not being called, so its owner may then destroy it if no
// other subscription names it. Exactly one of the two pointers must be set. The caller must hold
// no lock that the receiver needs, or the wait does not end.
void TableEngine::WaitUntilNotCalling(std::unique_lock<std::mutex>& lock, const Receiver_t* receiver,
                                      const MapReceiver_t* mapReceiver) {
  // Waiting here would be waiting for itself.
  if (m_DeliveringThread == std::this_thread::get_id())
    return;  // from inside a report: the call in progress is the caller's own
  m_Changed.wait(lock, [&] {
    if (!m_Delivering || !m_Calling)
      return true;
    if (receiver)
      return m_CallingMap || !(m_CurrentReceiver == *receiver);
    return !m_CallingMap || !(m_CurrentMapReceiver == *mapReceiver);
  });
}

// Reports later changes only; a table already known is not sent. Equal subscriptions add up, and
// each Unsubscribe removes one.
void TableEngine::Subscribe(Access_e access, int table, int change, uint16_t key, const Receiver_t& receiver) {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (!m_Dead)
    m_Subscriptions.push_back(Subscription_t{access, table, change, key, receiver});
}

void TableEngine::Unsubscribe(Access_e access, int table, int change, uint16_t key, const Receiver_t& receiver) {
  std::unique_lock<std::mutex> lock(m_Lock);
  for (std::vector<Subscription_t>::iterator it = m_Subscriptions.begin(); it != m_Subscriptions.end(); ++it) {
    if (it->access == access && it->table == table && it->change == change && it->key == key &&
        it->receiver == receiver) {
      m_Subscriptions.erase(it);
      break;
    }
  }
  // Waits even if nothing was removed, as the call in progress may stem from a subscription
  // removed earlier.
  WaitUntilNotCalling(lock, &receiver, nullptr);
}

// The first map comes with the next change of a table that feeds it, not at once.
void TableEngine::SubscribeMap(const MapReceiver_t& receiver) {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (!m_Dead)
    m_MapReceivers.push_back(receiver);
}

void TableEngine::UnsubscribeMap(const MapReceiver_t& receiver) {
  std::unique_lock<std::mutex> lock(m_Lock);
  std::vector<MapReceiver_t>::iterator it = std::find(m_MapReceivers.begin(), m_MapReceivers.end(), receiver);
  if (it != m_MapReceivers.end())
    m_MapReceivers.erase(it);
  WaitUntilNotCalling(lock, nullptr, &receiver);
}

void TableEngine::SetTimeout(Access_e access, int table, unsigned int ms) {
  Kind_e kind;
  if (!KindOf(access, table, kind))
    return;
  std::lock_guard<std::mutex> lock(m_Lock);
  // A timer already running keeps its old due time; OnTimer then measures against the new value,
  // and 0 lets it lapse.
  m_Timeouts[kind] = ms;
  // Tables already reported keep being watched under the new timeout.
  if (kind == KIND_PMT) {
    for (std::map<uint16_t, Table_t>::iterator it = m_Pmts.begin(); it != m_Pmts.end(); ++it)
      KeepAlive(kind, it->first, it->second);
  } else {
    KeepAlive(kind, 0, *Find(kind, 0));
  }
}

// Forgets the access's tables and its waiting reports without reporting anything cleared.
// Subscriptions and timeouts stay, and a receiver call in progress is not waited for.
void TableEngine::Stop(Access_e access) {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (m_Stopped[access])
    return;
  m_Stopped[access] = true;
  for (int k = 0; k < KIND_COUNT; ++k) {
    if (AccessOf(Kind_e(k)) != access)
      continue;
    if (k == KIND_PMT) {
      for (std::map<uint16_t, Table_t>::iterator it = m_Pmts.begin(); it != m_Pmts.end(); ++it)
        it->second.timer.Cancel();
      m_Pmts.clear();
    } else {
      Forget(*Find(Kind_e(k), 0));
    }
  }
  if (access == ACCESS_PSI)
    m_Programs.clear();
  m_Queue.erase(std::remove_if(m_Queue.begin(), m_Queue.end(), [&](const Report_t& r) { return r.access == access; }),
                m_Queue.end());
  // Takes the access's PIDs out of the roles, so OnSection no longer collects its tables.
  UpdateRoles();
}

// Tables are gathered from scratch and reported as new. PMT PIDs return only once the next PAT is
// in.
void TableEngine::Start(Access_e access) {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (!m_Stopped[access])
    return;
  m_Stopped[access] = false;
  UpdateRoles();
}

// The clock is called with the lock held, so it must not call back into the engine.
void TableEngine::SetClock(const XP::CFunctor<uint64_t()>& msClock) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Clock = msClock;
  m_HasClock = true;
}

// Ends all activity for good; later sections, timer events and subscriptions are ignored.
void TableEngine::Shutdown() {
  XP::CSharedPtr<TableEngine> self;
  {
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Dead = true;
    m_Demux = nullptr;
    // A table's timer holds its job, which holds the engine: drop both.
    for (Table_t* t : {&m_Pat, &m_Cat, &m_Sdt, &m_Mgt, &m_Tvct})
      Forget(*t);
    for (std::map<uint16_t, Table_t>::iterator it = m_Pmts.begin(); it != m_Pmts.end(); ++it)
      it->second.timer.Cancel();
    m_Pmts.clear();
    m_Queue.clear();
    m_Subscriptions.clear();
    m_MapReceivers.clear();
    // A receiver may call Shutdown from its own report, where waiting for the delivery to end
    // would block forever.
    if (m_DeliveringThread != std::this_thread::get_id())
      m_Changed.wait(lock, [&] { return !m_Delivering; });
    self = m_Self;
    m_Self = XP::CSharedPtr<TableEngine>();
  }
  // self goes here, outside the lock; the container still holds the engine.
}

}  // namespace Vireo
