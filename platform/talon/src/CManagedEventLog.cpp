// Managed event log, alarms and system conditions (see CManagedEventLog.h).
#include "talon/CManagedEventLog.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include <log4cpp/Category.hh>

#include "talon/CServerDataEngine.h"
#include "talon/CServiceModel.h"
#include "talon/CTalonFunctorFactory.h"
#include "talon/CVarSpecFactory.h"
#include "talon/TalonPaths.h"
#include "talon/TalonSocketPath.h"

namespace Talon {

namespace {

// Turns changes of condition and event variables into log entries. Start creates the two status
// lists and subscribes to the labels of those two schema kinds; a delivery reaches HandleEvent,
// which has a message builder for the label phrase the text, keeps the entry in memory, appends it
// to the log file and hands it to the subscribers. Raised and cleared transitions also update the
// alarm and condition lists. m_lock guards the entries, watched labels, area table and delegate
// and is released before engine calls; m_fileLock covers the file alone.
log4cpp::Category& Log() { return log4cpp::Category::getInstance("talon.eventlog"); }

const char* kAlarmList = "ManagedAlarms";
const char* kConditionList = "SysConditions";

// Declares a list of status variables when the data model does not have it yet.
void DeclareList(const std::string& name, std::initializer_list<std::pair<const char*, VarDataType_e>> vars) {
  // A group that is already declared stays as it is, even if its variables differ from vars.
  if (CVarSpecFactory::GetGroupSpec(name).IsDeclared()) return;
  CVarSpecFactory::DeclareGroup(name, true);
  for (const auto& v : vars) CVarSpecFactory::DeclareVar(name, CVarSpec(v.first, SCHEMA_STATUS, v.second));
}

const char* TransitionWord(int t) {
  switch (t) {
    case CManagedEventLog::MSG_TRANSITION_RAISED: return "RAISED";
    case CManagedEventLog::MSG_TRANSITION_CLEARED: return "CLEARED";
    default: return "EVENT";
  }
}

}  // namespace

// The table maps label prefixes to area names. Prefixes may overlap, as hisi and hisiUpgrad do,
// because GetArea picks the longest match.
CManagedEventLog::CManagedEventLog(CServerDataEngine& engine)
    : IManagedEventSink("talon.eventlog"),
      m_engine(engine),
      m_areas{{"input", "input"},          {"srtinput", "input"},      {"zixiinput", "input"},
              {"zltpinput", "input"},      {"rtmpinput", "input"},     {"hlsrx", "input"},
              {"asiinput", "input"},       {"sdiinput", "input"},      {"vsbinput", "input"},
              {"mpegiprx", "mpegipreceive"}, {"mpegiptx", "output"},   {"output", "output"},
              {"networkadapteroutput", "output"}, {"audio", "audio"},  {"selectedaudio", "audio"},
              {"videooutput", "videooutput"}, {"videoInput", "decoder"}, {"selectedservice", "decoder"},
              {"selectedscte35", "decoder"}, {"servicelock", "decoder"}, {"pidlock", "decoder"},
              {"xcode", "xcode"},          {"hisiUpgrad", "upgrade"},  {"hisi", "subsystem"}} {}

CManagedEventLog::~CManagedEventLog() {
  Stop();
  m_engine.UnsubscribeAllAndWait(this);  // a delivery under way ends before this object goes
}

void CManagedEventLog::Start() {
  DeclareList(kAlarmList, {{"alarmState", VAR_TYPE_INT}, {"alarmTime", VAR_TYPE_INT}});
  DeclareList(kConditionList, {{"syscondName", VAR_TYPE_STRING}, {"syscondLoc", VAR_TYPE_STRING}});
  m_engine.CreateList(kAlarmList, COid(0), nullptr, nullptr, CParam(), CParam());
  m_engine.CreateList(kConditionList, COid(0), nullptr, nullptr, CParam(), CParam());
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Set before Rescan, since HandleEvent drops deliveries while this is false. The lists above
    // must exist by then too, as a delivery may insert rows into them.
    m_started = true;
  }
  Rescan();
}

// May run again after more variables are declared: Watch skips the labels it already holds, so
// only new ones are subscribed.
void CManagedEventLog::Rescan() {
  for (const std::string& label : CVarSpecFactory::GetVarLabels()) {
    SchemaType_e kind = CVarSpecFactory::GetVarSpec(label).GetSchemaType();
    if (kind == SCHEMA_CONDITION || kind == SCHEMA_EVENT) Watch(label);
  }
}

void CManagedEventLog::Stop() {
  std::set<std::string> watched;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The swap empties the set, so a later Start subscribes everything anew, and it lets the
    // engine calls below run without m_lock, which HandleEvent also takes.
    watched.swap(m_watched);
    m_started = false;
  }
  for (const std::string& label : watched) m_engine.UnsubscribeVar(label, this, ".%");
}

void CManagedEventLog::Watch(const std::string& label) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Marking the label before subscribing means that only one of two concurrent callers goes on
    // to subscribe it.
    if (!m_watched.insert(label).second) return;
  }
  m_engine.SubscribeVar(label, this, ".%");
}

CManagedEventLog& CManagedEventLog::operator+=(const Functor_t& subscriber) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_delegate += subscriber;
  return *this;
}

CManagedEventLog& CManagedEventLog::operator-=(const Functor_t& subscriber) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_delegate -= subscriber;
  return *this;
}

// The size is that of the subscriber list, not of m_entries.
unsigned int CManagedEventLog::GetSize() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_delegate.GetSize();
}

// Replaces the area of a prefix already in the table. An empty area makes Location fall back to
// the instance id for labels whose longest match is this prefix.
void CManagedEventLog::SetArea(const std::string& prefix, const std::string& area) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_areas[prefix] = area;
}

std::string CManagedEventLog::GetArea(const std::string& label) const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::string best, area;
  for (const auto& a : m_areas) {
    // A label starting with hisiUpgrad matches both hisi (4 characters) and hisiUpgrad (10) and
    // gets upgrade. Without a match the area stays empty.
    if (label.compare(0, a.first.size(), a.first) == 0 && a.first.size() > best.size()) {
      best = a.first;
      area = a.second;
    }
  }
  return area;
}

// Asks the functor named after the area to phrase the place, for example kestrel.input for a label
// starting with srtinput. Without an area, a functor or a text from it, the bare instance id
// serves as the location.
std::string CManagedEventLog::Location(const std::string& label, const COid& inst) {
  std::string area = GetArea(label);
  if (!area.empty()) {
    std::unique_ptr<CTalonFunctor> f(CTalonFunctorFactory::Create("kestrel." + area));
    if (f) {
      CParam p(PARAM_OBJECT);
      p["inst"] = inst.OidStr();
      CRet r = (*f)(p, m_engine);
      std::string text = r.Val().ToString();
      if (!text.empty()) return text;
    }
  }
  return inst.OidStr();
}

void CManagedEventLog::HandleEvent(const std::string& label, const COid& inst, const std::string&,
                                   const std::string& newVal, const CParam& extra) {
  std::unique_ptr<CTalonFunctor> builder(CTalonFunctorFactory::Create("kestrel.logmsg." + label));
  // A label without a builder produces no entry and uses up no id.
  if (!builder) {
    Log().debug("no message builder for %s", label.c_str());
    return;
  }
  uint64_t id;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_started) return;
    // The id is taken before the builder runs because the builder receives it, so a builder that
    // fails leaves a gap in the numbering.
    id = m_nextId++;
  }
  CParam params(PARAM_OBJECT);
  CParam number(newVal, true);
  // The builder gets a number where the text reads as one, and the text itself otherwise.
  params["newVal"] = number.IsNumber() ? number : CParam(newVal);
  params["inst"] = inst.OidStr();
  params["extData"] = extra;
  params["evtlogInst"] = COid(static_cast<uint32_t>(id)).OidStr();
  CRet r = (*builder)(params, m_engine);
  if (!r.Success()) return;
  std::string msg = r.Val()["msg"].ToString();
  int transition = r.Val()["transition"].ToInt32(MSG_TRANSITION_ONE_SHOT);
  std::string location = Location(label, inst);
  int64_t now = static_cast<int64_t>(std::time(nullptr));

  CParam entry(PARAM_OBJECT);
  entry["id"] = static_cast<unsigned long long>(id);
  entry["time"] = static_cast<long long>(now);
  entry["label"] = label;
  entry["inst"] = inst.OidStr();
  entry["value"] = newVal;
  entry["msg"] = msg;
  entry["transition"] = transition;
  entry["location"] = location;

  // The alarm lists are updated before the subscribers run, so a subscriber that reads them finds
  // the state that belongs to its entry.
  if (transition == MSG_TRANSITION_RAISED || transition == MSG_TRANSITION_CLEARED) {
    SetAlarm(label, inst, transition, msg, location, now);
  }
  XP::CDelegate<void(CParam, CParam)> subscribers;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.push_back(entry);
    while (m_entries.size() > kMaxEntries) m_entries.pop_front();
    // The delegate is copied under the lock and called after it, so a subscriber can call back
    // into this object without deadlocking on m_lock. One that is removed in between may still get
    // this entry.
    subscribers = m_delegate;
  }
  AppendToFile(EntryLine(entry));
  subscribers(entry, extra);
}

void CManagedEventLog::SetAlarm(const std::string& label, const COid& inst, int transition, const std::string& msg,
                                const std::string& location, int64_t now) {
  // The label's id followed by the instance gives one row per label and instance, under the same
  // id in both lists. Clearing an alarm keeps its row and only changes the values.
  COid alarm = COid::Str2Oid(label, true);
  alarm += inst;
  if (!m_engine.GetVar(DB_AUTH_USER, "syscondName", alarm, true).Success()) {
    m_engine.InsertRow(kConditionList, COid(0), alarm, CParam(PARAM_OBJECT), CParam(), CParam());
  }
  m_engine.UpdateVar("syscondName", alarm, msg);
  m_engine.UpdateVar("syscondLoc", alarm, location);
  if (!m_engine.GetVar(DB_AUTH_USER, "alarmState", alarm, true).Success()) {
    m_engine.InsertRow(kAlarmList, COid(0), alarm, CParam(PARAM_OBJECT), CParam(), CParam());
  }
  // The time goes in before the state, so a reader who reacts to the new state finds the matching
  // time.
  m_engine.UpdateVar("alarmTime", alarm, std::to_string(now));
  m_engine.UpdateVar("alarmState", alarm, std::to_string(transition));
}

CParam CManagedEventLog::GetEntries(size_t limit) const {
  CParam out(PARAM_LIST);
  std::lock_guard<std::mutex> guard(m_lock);
  // With 10 entries and limit 3, start is 7 and entries 7 to 9 come out, oldest first. A limit of
  // 0, or one not below the number held, returns everything.
  size_t start = (limit == 0 || limit >= m_entries.size()) ? 0 : m_entries.size() - limit;
  for (size_t i = start; i < m_entries.size(); ++i) out.AddParam(m_entries[i]);
  return out;
}

std::string CManagedEventLog::EntryLine(const CParam& e) {
  time_t t = static_cast<time_t>(e["time"].ToInt64(0));
  struct tm tmv;
  // Times are written in UTC, so lines do not depend on the unit's time zone.
  gmtime_r(&t, &tmv);
  char when[32];
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tmv);
  std::string line = std::string(when) + "\t" + TransitionWord(e["transition"].ToInt32(1)) + "\t" +
                     e["location"].ToString() + "\t" + e["msg"].ToString();
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';  // one entry, one line
  }
  return line;
}

// Works from the entries in memory, while CLogActions::GetEventLog reads the files; after Clear
// this text is empty but the files keep their lines.
std::string CManagedEventLog::GetText(size_t limit) const {
  CParam entries = GetEntries(limit);
  std::string text;
  for (size_t i = 0; i < entries.Length(); ++i) text += EntryLine(entries[i]) + "\n";
  return text;
}

void CManagedEventLog::AppendToFile(const std::string& line) {
  std::lock_guard<std::mutex> guard(m_fileLock);
  std::string path = ResolvePath(EVENT_LOG_FILE);
  struct stat st;
  // The size is checked before writing, so the line that passes the limit still goes into the old
  // file and the next one starts a new file. The rename replaces an earlier .1 file, so one older
  // generation is kept.
  if (stat(path.c_str(), &st) == 0 && st.st_size > kMaxFileBytes) std::rename(path.c_str(), (path + ".1").c_str());
  FILE* f = std::fopen(path.c_str(), "a");
  if (f == nullptr) {
    // Opening fails when the directory does not exist yet, so it is created and the open is tried
    // once more. If that fails too, the line is missing from the file, but the entry is still in
    // memory.
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) CServiceModel::MakeDirs(path.substr(0, slash), 0755);
    f = std::fopen(path.c_str(), "a");
  }
  if (f == nullptr) return;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

// Ids run on from m_nextId after this, and the log file and alarm lists are left alone.
void CManagedEventLog::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_entries.clear();
}

}  // namespace Talon
