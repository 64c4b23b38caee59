// CServerDataEngine: group and list instances, rows, UpdateVar, subscriptions and the
// handler registrations. Reads are in EngineReads.cpp, client transactions in
// EngineTxn.cpp.
//
// Threads: any; see EngineImpl.h for the locks.
#include "talon/CServerDataEngine.h"

#include <algorithm>

#include "EngineImpl.h"
#include "sysenv/SysPath.h"
#include "talon/CVarSpecFactory.h"

namespace Talon {

log4cpp::Category& CServerDataEngine::Impl::Log() { return log4cpp::Category::getInstance("talon.CServerDataEngine"); }

namespace {

// Instance patterns of subscriptions: "" for every instance.
std::string NormalizeSubPattern(const std::string& inst) {
  // Empty, "%" and ".%" all mean every instance and become one form, so SubscribeVar and
  // UnsubscribeVar find the same entry whichever was given.
  if (inst.empty() || inst == "%" || inst == ".%") return std::string();
  if (Engine::HasWildcard(inst)) return inst;
  COid oid(inst);
  // "1.7" becomes ".1.7", the form in which instances are stored and compared. Text that is no
  // object id is kept as given.
  return oid.IsEmpty() ? inst : oid.OidStr();
}

// "exclude" may be a single name or a list of names. A string has length 0, so the loop adds
// nothing to it.
std::vector<std::string> ExcludeList(const CParam& options) {
  std::vector<std::string> out;
  const CParam& ex = options["exclude"];
  if (ex.IsString()) out.push_back(ex.ToString());
  for (size_t i = 0; i < ex.Length(); ++i) out.push_back(ex[i].ToString());
  return out;
}

}  // namespace

// ---------------------------------------------------------------- Impl helpers

Label_t& CServerDataEngine::Impl::LabelLocked(const std::string& label) {
  Label_t& l = labels[label];
  // The generation is read before the specification. Should the specifications change in between,
  // the older number is stored and the next call fetches again.
  uint64_t gen = CVarSpecFactory::Generation();
  if (l.specGen != gen) {
    l.spec = CVarSpecFactory::GetVarSpec(label);
    l.specGen = gen;
  }
  return l;
}

// Records how to undo a change to one variable instance, so it must be called before the change.
// The entry holds copies of the live and the stored value, and restoring erases whatever did not
// exist then. Several entries for one instance come out right only when run newest first: after A
// to B to C, undoing gives B, then A.
void CServerDataEngine::Impl::JournalVarLocked(const std::string& label, const std::string& inst) {
  if (!journal) return;
  auto l = labels.find(label);
  const VarInst_t* held = nullptr;
  if (l != labels.end()) {
    auto i = l->second.insts.find(inst);
    if (i != l->second.insts.end()) held = &i->second;
  }
  const std::string* stored = nullptr;
  auto sv = storedVars.find(label);
  if (sv != storedVars.end()) {
    auto si = sv->second.find(inst);
    if (si != sv->second.end()) stored = &si->second;
  }
  journal->push_back([this, label, inst, had = held != nullptr, was = held ? *held : VarInst_t(),
                      kept = stored != nullptr, keptVal = stored ? *stored : std::string()] {
    if (had)
      labels[label].insts[inst] = was;
    else if (labels.count(label))
      labels[label].insts.erase(inst);
    if (kept)
      storedVars[label][inst] = keptVal;
    else if (storedVars.count(label))
      storedVars[label].erase(inst);
  });
}

// Row counterpart of JournalVarLocked, covering the live row and its stored record. The row's
// variables are not included; callers journal each one separately.
void CServerDataEngine::Impl::JournalRowLocked(const std::string& list, const std::string& rowInst) {
  if (!journal) return;
  auto lr = rows.find(list);
  bool had = lr != rows.end() && lr->second.count(rowInst);
  std::string listInst = had ? lr->second.at(rowInst) : std::string();
  auto sr = storedRows.find(list);
  bool kept = sr != storedRows.end() && sr->second.count(rowInst);
  CSettingsStore::Row_t keptRow = kept ? sr->second.at(rowInst) : CSettingsStore::Row_t();
  journal->push_back([this, list, rowInst, had, listInst, kept, keptRow] {
    if (had)
      rows[list][rowInst] = listInst;
    else if (rows.count(list))
      rows[list].erase(rowInst);
    if (kept)
      storedRows[list][rowInst] = keptRow;
    else if (storedRows.count(list))
      storedRows[list].erase(rowInst);
  });
}

bool CServerDataEngine::Impl::SetLocked(const std::string& label, Label_t& l, const std::string& inst,
                                        const std::string& value, const OwnerPtr& owner) {
  auto it = l.insts.find(inst);
  // An unchanged value causes no journal entry, no new revision and no database write. A new
  // instance goes on even with an empty value and is reported as a change.
  if (it != l.insts.end() && it->second.value == value) return false;
  JournalVarLocked(label, inst);
  if (it == l.insts.end()) {
    // The owner is set only for a new instance; an existing one keeps the owner it has.
    it = l.insts.emplace(inst, VarInst_t{std::string(), owner}).first;
  }
  it->second.value = value;
  ++revision;
  if (l.spec.IsSaved() && store.IsOpen()) {
    // storedVars follows the database, so it takes the value only when the write succeeded.
    if (store.PutVar(label, inst, value)) storedVars[label][inst] = value;
  }
  return true;
}

// Only collects; the calls are made by Deliver once the mutex is released. A sink with two
// matching subscriptions, say one for all instances and one for ".1.7", is listed twice and called
// twice.
void CServerDataEngine::Impl::CollectSinksLocked(const Label_t& l, const std::string& inst,
                                                 std::vector<IManagedEventSink*>& out) const {
  for (const auto& s : l.subs) {
    if (s.pattern.empty() || (Engine::HasWildcard(s.pattern) ? Engine::LikeMatch(s.pattern, inst) : s.pattern == inst))
      out.push_back(s.sink);
  }
}

// Must be called without the engine mutex: it takes that mutex itself, for short steps only, and
// HandleEvent runs outside it so that a sink can call back into the engine.
void CServerDataEngine::Impl::Deliver(const std::vector<IManagedEventSink*>& sinks, const std::string& label,
                                      const std::string& inst, const std::string& oldVal, const std::string& newVal,
                                      const CParam& extra) {
  if (sinks.empty()) return;
  COid oid(inst);
  const std::thread::id self = std::this_thread::get_id();
  for (IManagedEventSink* sink : sinks) {
    const void* key;
    {
      // A sink unsubscribed (or destroyed) since the change was taken gets nothing; while
      // it is subscribed it is alive, so its lock key is taken now.
      std::lock_guard<std::mutex> lock(mutex);
      if (sinkRefs.find(sink) == sinkRefs.end()) continue;
      // The cast gives the address of the whole object, so an object reached through different
      // base classes still has a single lock. It reads the object, which is why it happens under
      // the mutex while the sink is known to be subscribed.
      key = dynamic_cast<const void*>(sink);
    }
    Engine::ObjectLock objectLock(key);
    {
      // Checked again under the delivery lock, and the delivery noted: whoever
      // unsubscribes from now on finds it and, with UnsubscribeAllAndWait, waits for it.
      std::lock_guard<std::mutex> lock(mutex);
      if (sinkRefs.find(sink) == sinkRefs.end()) continue;
      delivering.emplace_back(sink, self);
    }
    try {
      // Exceptions are logged and stop here, so one failing sink neither keeps the others from
      // their event nor skips the cleanup below.
      sink->HandleEvent(label, oid, oldVal, newVal, extra);
    } catch (const std::exception& e) {
      Log().error("HandleEvent of %s threw: %s", label.c_str(), e.what());
    } catch (...) {
      Log().error("HandleEvent of %s threw", label.c_str());
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Removes one entry of this thread, the newest. The same pair can be listed twice when a
      // handler's own change is delivered to the same sink again. next(it).base() turns the
      // reverse iterator into a forward one for the same element.
      auto it = std::find(delivering.rbegin(), delivering.rend(), std::make_pair(sink, self));
      if (it != delivering.rend()) delivering.erase(std::next(it).base());
    }
    // Wakes UnsubscribeAllAndWait, which then checks the list again.
    deliveryDone.notify_all();
  }
}

// Enters the row and gives it all its variables; the caller holds the mutex. Stored rows are
// brought back with persist false, as they are in the database already and need no second write.
void CServerDataEngine::Impl::CreateRowLocked(const CGroupSpec& g, const std::string& list,
                                              const std::string& listInst, const std::string& rowInst,
                                              const CParam& values, const OwnerPtr& owner, bool persist) {
  CSettingsStore::Scope dbTxn(store, persist);  // the row and its values are stored together
  JournalRowLocked(list, rowInst);
  rows[list][rowInst] = listInst;
  ++revision;
  if (persist && store.IsOpen()) {
    store.PutRow(list, listInst, rowInst);
    storedRows[list][rowInst].listInst = listInst;
  }
  auto put = [&](const std::string& label, const std::string& given, bool hasGiven) {
    Label_t& l = LabelLocked(label);
    // Three sources in rising order: the default, the given value, then a value already stored for
    // this row, which wins. With default "0", given "5" and stored "7" the row starts with "7".
    std::string value = hasGiven ? given : l.spec.Default();
    auto sv = storedVars.find(label);
    bool stored = false;
    if (l.spec.IsSaved() && sv != storedVars.end()) {
      auto si = sv->second.find(rowInst);
      if (si != sv->second.end()) {
        value = si->second;
        stored = true;
      }
    }
    JournalVarLocked(label, rowInst);
    l.insts[rowInst] = VarInst_t{value, owner};
    if (persist && !stored && l.spec.IsSaved() && store.IsOpen() && store.PutVar(label, rowInst, value))
      storedVars[label][rowInst] = value;
  };
  // Every variable of the group gets an instance, given or not.
  for (const auto& label : g.Vars()) put(label, values[label].ToString(), values.KeyExists(label));
  for (size_t i = 0; i < values.Length() && values.IsObject(); ++i) {
    const std::string& label = values.GetKey(i);
    // Handled by the loop above. The binary search needs Vars() to be sorted.
    if (std::binary_search(g.Vars().begin(), g.Vars().end(), label)) continue;
    if (!CVarSpecFactory::HasVarSpec(label)) {
      Log().warn("row %s%s: undeclared variable %s left out", list.c_str(), rowInst.c_str(), label.c_str());
      continue;
    }
    put(label, values[i].ToString(), true);
  }
}

// Takes the row out of the live maps, the stored copies and the database, journaling each piece
// before it is erased. The database is touched only where a stored copy existed.
void CServerDataEngine::Impl::RemoveRowLocked(const CGroupSpec& g, const std::string& list,
                                              const std::string& rowInst) {
  CSettingsStore::Scope dbTxn(store);  // the row and its values go together
  JournalRowLocked(list, rowInst);
  auto lr = rows.find(list);
  if (lr != rows.end()) lr->second.erase(rowInst);
  ++revision;
  for (const auto& label : g.Vars()) {
    JournalVarLocked(label, rowInst);
    auto it = labels.find(label);
    if (it != labels.end()) it->second.insts.erase(rowInst);
    auto sv = storedVars.find(label);
    if (sv != storedVars.end() && sv->second.erase(rowInst) > 0) store.DeleteVar(label, rowInst);
  }
  auto sr = storedRows.find(list);
  if (sr != storedRows.end() && sr->second.erase(rowInst) > 0) store.DeleteRow(list, rowInst);
}

OwnerPtr CServerDataEngine::Impl::ListOwnerLocked(const std::string& list, const std::string& listInst) const {
  auto l = lists.find(list);
  if (l == lists.end()) return nullptr;
  auto i = l->second.find(listInst);
  return i == l->second.end() ? nullptr : i->second;
}

// Used when only the row id is known. It compares the row with each instance of the list and
// returns an empty text when none can be chosen.
std::string CServerDataEngine::Impl::ListInstForRowLocked(const std::string& list, const std::string& rowInst) const {
  auto l = lists.find(list);
  if (l == lists.end() || l->second.empty()) return std::string();
  // The longest list instance the row id extends; else the only list instance.
  COid row(rowInst);
  std::string best;
  size_t bestLen = 0;
  for (const auto& e : l->second) {
    COid li(e.first);
    // The row must be strictly longer than the list instance. For row ".1.2.3" with instances ".1"
    // and ".1.2", both match and ".1.2" is kept as the longer.
    if (li.DigitCount() < row.DigitCount() && row.StartsWith(li) && li.DigitCount() >= bestLen) {
      best = e.first;
      bestLen = li.DigitCount();
    }
  }
  if (best.empty() && l->second.size() == 1) best = l->second.begin()->first;
  return best;
}

// An explicit registration for this list instance comes first, even one with a null handler.
// Without one, the list's row handler is used, and last the list's own handler.
ITalonHandler* CServerDataEngine::Impl::RowHandlerLocked(
    const std::map<std::pair<std::string, std::string>, ITalonHandler*>& reg, const std::string& list,
    const std::string& listInst) const {
  auto it = reg.find(std::make_pair(list, listInst));
  if (it != reg.end()) return it->second;
  OwnerPtr o = ListOwnerLocked(list, listInst);
  if (!o) return nullptr;
  return o->rowHandler ? o->rowHandler : o->handler;
}

// ---------------------------------------------------------------- construction

CServerDataEngine::CServerDataEngine(const std::string& dbPath) : m_impl(new Impl(*this)) {
  if (!dbPath.empty()) {
    if (m_impl->store.Open(dbPath)) {
      // Loaded before any group or list is created, because CreateGroup and CreateList take their
      // saved values from these maps.
      m_impl->store.Load(m_impl->storedVars, m_impl->storedRows);
    } else {
      Impl::Log().error("settings database %s unusable: nothing will be kept across restarts", dbPath.c_str());
    }
  }
  // Registered last, so that the engine becomes known only once its stored data is in place.
  Engine::RegisterEngine(this);
}

CServerDataEngine::~CServerDataEngine() { Engine::UnregisterEngine(this); }

std::string CServerDataEngine::DefaultDbPath() { return SysEnv::Path("/var/config/talon/settings.db"); }

bool CServerDataEngine::IsPersistent() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->store.IsOpen();
}

uint64_t CServerDataEngine::Revision() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->revision;
}

// ---------------------------------------------------------------- groups and lists

CRet CServerDataEngine::CreateGroup(const std::string& label, const COid& inst, ITalonHandler* handler,
                                    const CParam& initValues, const CParam& p2, const CParam& options) {
  CGroupSpec g = CVarSpecFactory::GetGroupSpec(label);
  if (!g.IsDeclared()) {
    Impl::Log().warn("CreateGroup: group %s is not declared in the data model", label.c_str());
    return CRet("Unknown group " + label, false);
  }
  const std::string instText = inst.OidStr();
  std::vector<std::string> exclude = ExcludeList(options);
  auto excluded = [&exclude](const std::string& l) {
    return std::find(exclude.begin(), exclude.end(), l) != exclude.end();
  };
  Impl& m = *m_impl;
  std::lock_guard<std::mutex> lock(m.mutex);
  // Repeated calls for one instance share a single owner record. The parameters are replaced each
  // time, but a null handler leaves the former one in force.
  OwnerPtr& owner = m.groups[label][instText];
  if (!owner) {
    owner = std::make_shared<Owner_t>();
    owner->name = label;
    owner->inst = instText;
  }
  if (handler) owner->handler = handler;
  owner->p1 = initValues;
  owner->p2 = p2;
  auto create = [&](const std::string& var, bool fromInit) {
    Label_t& l = m.LabelLocked(var);
    auto it = l.insts.find(instText);
    // An instance that already exists keeps its value. It may have come from an earlier UpdateVar,
    // which sets no owner, so a missing owner is filled in here.
    if (it != l.insts.end()) {
      if (!it->second.owner) it->second.owner = owner;
      return;
    }
    // Default or initial value first; a stored value replaces either just below. Subscribers are
    // not told of instances created here.
    std::string value = fromInit ? initValues[var].ToString() : l.spec.Default();
    if (l.spec.IsSaved()) {
      auto sv = m.storedVars.find(var);
      if (sv != m.storedVars.end()) {
        auto si = sv->second.find(instText);
        if (si != sv->second.end()) value = si->second;  // a stored value wins
      }
    }
    l.insts.emplace(instText, VarInst_t{value, owner});
    ++m.revision;
  };
  for (const auto& var : g.Vars())
    if (!excluded(var)) create(var, initValues.KeyExists(var));
  for (size_t i = 0; initValues.IsObject() && i < initValues.Length(); ++i) {
    const std::string& var = initValues.GetKey(i);
    // The group's own variables were created above, so only extra initial values remain. They need
    // a declaration in the data model too.
    if (excluded(var) || std::binary_search(g.Vars().begin(), g.Vars().end(), var)) continue;
    if (!CVarSpecFactory::HasVarSpec(var)) {
      Impl::Log().warn("CreateGroup %s: undeclared variable %s left out", label.c_str(), var.c_str());
      continue;
    }
    create(var, true);
  }
  return CRet(true);
}

// Works in two phases: stored rows are recreated under the mutex, then InitRow is called for each
// with the mutex released, as a handler may call the engine. Calling again for the same instance
// skips rows that already exist.
CRet CServerDataEngine::CreateList(const std::string& label, const COid& inst, ITalonHandler* handler,
                                   ITalonHandler* rowHandler, const CParam& p1, const CParam& p2) {
  CGroupSpec g = CVarSpecFactory::GetGroupSpec(label);
  if (!g.IsDeclared()) {
    Impl::Log().warn("CreateList: list %s is not declared in the data model", label.c_str());
    return CRet("Unknown list " + label, false);
  }
  const std::string instText = inst.OidStr();
  Impl& m = *m_impl;
  std::vector<std::pair<std::string, CParam>> restored;
  OwnerPtr owner;
  ITalonHandler* init = nullptr;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    OwnerPtr& o = m.lists[label][instText];
    if (!o) {
      o = std::make_shared<Owner_t>();
      o->name = label;
      o->inst = instText;
      o->isList = true;
    }
    if (handler) o->handler = handler;
    if (rowHandler) o->rowHandler = rowHandler;
    o->p1 = p1;
    o->p2 = p2;
    owner = o;
    // Copied while the mutex is held, since it is used after the release.
    init = o->rowHandler ? o->rowHandler : o->handler;  // ForgetHandler changes these under the mutex
    // Stored rows of this list instance come back now.
    auto sr = m.storedRows.find(label);
    if (sr != m.storedRows.end()) {
      for (const auto& row : sr->second) {
        // Rows are stored per list name, so those of other instances of the same list are passed
        // over.
        if (row.second.listInst != instText) continue;
        if (m.rows[label].count(row.first)) continue;
        m.CreateRowLocked(g, label, instText, row.first, CParam(), owner, false);
        CParam values(PARAM_OBJECT);
        for (const auto& var : g.Vars()) {
          auto it = m.labels[var].insts.find(row.first);
          if (it != m.labels[var].insts.end()) values[var] = it->second.value;
        }
        restored.emplace_back(row.first, values);
      }
    }
  }
  for (auto& r : restored) {
    // The handler gets a copy, and the original stays for the comparison that shows whether
    // anything was adjusted.
    CParam values = r.second;
    Impl::CallHandler(init, [&](ITalonHandler& h) { h.InitRow(label, COid(instText), COid(r.first), values); });
    if (values == r.second) continue;
    // InitRow may adjust the values it is given.
    std::lock_guard<std::mutex> lock(m.mutex);
    CSettingsStore::Scope dbTxn(m.store);
    for (size_t i = 0; values.IsObject() && i < values.Length(); ++i) {
      const std::string& var = values.GetKey(i);
      if (!CVarSpecFactory::HasVarSpec(var)) continue;
      // Writes only values that really differ, and without telling subscribers.
      m.SetLocked(var, m.LabelLocked(var), r.first, values[i].ToString(), owner);
    }
  }
  return CRet(true);
}

// Inserts a new row or, when the row exists, updates the given values. Only the update tells
// subscribers. Change_t holds what each later call needs, because the live values may have moved
// on by the time Deliver runs.
CRet CServerDataEngine::InsertRow(const std::string& list, const COid& listInst, const COid& rowInst,
                                  const CParam& values, const CParam&, const CParam&) {
  CGroupSpec g = CVarSpecFactory::GetGroupSpec(list);
  if (!g.IsDeclared()) {
    Impl::Log().warn("InsertRow: list %s is not declared in the data model", list.c_str());
    return CRet("Unknown list " + list, false);
  }
  if (rowInst.IsEmpty()) return CRet("Row of " + list + " without instance", false);
  const std::string li = listInst.OidStr(), ri = rowInst.OidStr();
  Impl& m = *m_impl;
  struct Change_t {
    std::string label, oldVal, newVal;
    std::vector<IManagedEventSink*> sinks;
  };
  std::vector<Change_t> changes;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    OwnerPtr owner = m.ListOwnerLocked(list, li);
    if (!owner) {  // a list nobody created explicitly: make its instance now
      owner = std::make_shared<Owner_t>();
      owner->name = list;
      owner->inst = li;
      owner->isList = true;
      m.lists[list][li] = owner;
    }
    auto& listRows = m.rows[list];
    auto row = listRows.find(ri);
    if (row == listRows.end()) {
      m.CreateRowLocked(g, list, li, ri, values, owner, g.PersistRows());
      return CRet(true);
    }
    // Row ids are unique within a list name, not within a list instance, so a row cannot be
    // claimed by a second instance.
    if (row->second != li) {
      Impl::Log().warn("InsertRow: row %s of %s belongs to list instance %s, not %s", ri.c_str(), list.c_str(),
                       row->second.c_str(), li.c_str());
      return CRet("Row " + ri + " of " + list + " belongs to instance " + row->second, false);
    }
    // The row exists: its given values are written like UpdateVar, stored together.
    CSettingsStore::Scope dbTxn(m.store);
    for (size_t i = 0; values.IsObject() && i < values.Length(); ++i) {
      const std::string& var = values.GetKey(i);
      if (!CVarSpecFactory::HasVarSpec(var)) continue;
      Label_t& l = m.LabelLocked(var);
      auto it = l.insts.find(ri);
      // Copied before SetLocked, which overwrites it in place.
      std::string oldVal = it == l.insts.end() ? std::string() : it->second.value;
      if (m.SetLocked(var, l, ri, values[i].ToString(), owner)) {
        Change_t c{var, oldVal, values[i].ToString(), {}};
        m.CollectSinksLocked(l, ri, c.sinks);
        changes.push_back(std::move(c));
      }
    }
  }
  CParam extra(PARAM_OBJECT);
  // The mutex is released by now; Deliver locks it again, and a std::mutex must not be locked
  // twice by one thread.
  for (const auto& c : changes) m.Deliver(c.sinks, c.label, ri, c.oldVal, c.newVal, extra);
  return CRet(true);
}

CRet CServerDataEngine::RemoveRow(const std::string& list, const COid& listInst, const COid& rowInst, bool) {
  CGroupSpec g = CVarSpecFactory::GetGroupSpec(list);
  Impl& m = *m_impl;
  std::lock_guard<std::mutex> lock(m.mutex);
  auto lr = m.rows.find(list);
  const std::string ri = rowInst.OidStr(), li = listInst.OidStr();
  auto row = lr == m.rows.end() ? std::map<std::string, std::string>::iterator() : lr->second.find(ri);
  // The tests depend on their order: the iterator is meaningful only when the list was found. An
  // empty list instance matches the row whatever instance it belongs to.
  if (lr == m.rows.end() || row == lr->second.end() || (!li.empty() && row->second != li))
    return CRet("No row " + ri + " in " + list + li, false);
  m.RemoveRowLocked(g, list, ri);
  return CRet(true);
}

CRet CServerDataEngine::RemoveAllRows(const std::string& list, const COid& listInst) {
  CGroupSpec g = CVarSpecFactory::GetGroupSpec(list);
  Impl& m = *m_impl;
  std::lock_guard<std::mutex> lock(m.mutex);
  auto lr = m.rows.find(list);
  if (lr == m.rows.end()) return CRet(true);
  const std::string li = listInst.OidStr();
  std::vector<std::string> doomed;
  // Collected first, because RemoveRowLocked erases from the very map being walked. The instance
  // must match exactly; an empty one does not stand for all, unlike in RemoveRow. Having nothing
  // to remove is a success.
  for (const auto& r : lr->second)
    if (r.second == li) doomed.push_back(r.first);
  for (const auto& ri : doomed) m.RemoveRowLocked(g, list, ri);
  return CRet(true);
}

CRet CServerDataEngine::RemoveRowsBelow(const std::string& list, const COid& listInst, const COid& parent) {
  CGroupSpec g = CVarSpecFactory::GetGroupSpec(list);
  Impl& m = *m_impl;
  std::lock_guard<std::mutex> lock(m.mutex);
  std::vector<std::string> doomed;
  const std::string li = listInst.OidStr();
  auto lr = m.rows.find(list);
  if (lr != m.rows.end()) {
    for (const auto& r : lr->second) {
      COid row(r.first);
      // Strictly below the parent: for ".1.2" the row ".1.2.3" goes, while ".1.2" itself and
      // ".1.20" stay. An empty list instance includes the rows of every instance.
      if ((li.empty() || r.second == li) && row.DigitCount() > parent.DigitCount() && row.StartsWith(parent))
        doomed.push_back(r.first);
    }
  }
  // Unlike RemoveAllRows, finding no row is reported as a failure.
  if (doomed.empty()) return CRet("No row below " + parent.OidStr() + " in " + list, false);
  for (const auto& ri : doomed) m.RemoveRowLocked(g, list, ri);
  return CRet(true);
}

// ---------------------------------------------------------------- writes

CRet CServerDataEngine::UpdateVar(const std::string& label, const COid& inst, const std::string& value, bool force,
                                  const CParam& extra, bool notify) {
  const std::string instText = inst.OidStr();
  if (instText.empty()) return CRet("No instance for " + label, false);
  Impl& m = *m_impl;
  std::vector<IManagedEventSink*> sinks;
  std::string oldVal;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    Label_t& l = m.LabelLocked(label);
    if (!l.spec.IsDeclared()) {
      Impl::Log().warn("UpdateVar: variable %s is not declared in the data model", label.c_str());
      return CRet("Unknown variable " + label, false);
    }
    auto it = l.insts.find(instText);
    // Taken before the write; an instance that did not exist reports an empty old value.
    if (it != l.insts.end()) oldVal = it->second.value;
    bool changed = m.SetLocked(label, l, instText, value, nullptr) || it == l.insts.end();
    // With force, subscribers hear of an unchanged value as well; notify false silences both
    // cases. The value itself is written either way.
    if (notify && (changed || force)) m.CollectSinksLocked(l, instText, sinks);
  }
  m.Deliver(sinks, label, instText, oldVal, value, extra);
  return CRet(true);
}

// ---------------------------------------------------------------- subscriptions

CRet CServerDataEngine::SubscribeVar(const std::string& label, IManagedEventSink* sink, const std::string& inst) {
  if (!sink || label.empty()) return CRet("Nothing to subscribe", false);
  std::string pattern = NormalizeSubPattern(inst);
  Impl& m = *m_impl;
  std::lock_guard<std::mutex> lock(m.mutex);
  Label_t& l = m.labels[label];
  // Subscribing again with the same pattern succeeds without a second entry, so one UnsubscribeVar
  // is enough to undo it.
  for (const auto& s : l.subs)
    if (s.sink == sink && s.pattern == pattern) return CRet(true);
  l.subs.push_back(Sub_t{sink, pattern});
  // Counts the sink's subscriptions over all labels. Deliver treats a sink without an entry here
  // as gone, so the count must follow every change to subs.
  ++m.sinkRefs[sink];
  return CRet(true);
}

CRet CServerDataEngine::UnsubscribeVar(const std::string& label, IManagedEventSink* sink, const std::string& inst) {
  std::string pattern = NormalizeSubPattern(inst);
  Impl& m = *m_impl;
  std::lock_guard<std::mutex> lock(m.mutex);
  auto it = m.labels.find(label);
  if (it == m.labels.end()) return CRet(true);
  auto& subs = it->second.subs;
  for (auto s = subs.begin(); s != subs.end(); ++s) {
    if (s->sink == sink && s->pattern == pattern) {
      subs.erase(s);
      auto r = m.sinkRefs.find(sink);
      // The entry goes with the last subscription, and from then on Deliver skips the sink.
      if (r != m.sinkRefs.end() && --r->second <= 0) m.sinkRefs.erase(r);
      break;
    }
  }
  return CRet(true);
}

void CServerDataEngine::Impl::UnsubscribeAllLocked(IManagedEventSink* sink) {
  // No count means no subscription anywhere, which saves walking all labels.
  if (sinkRefs.erase(sink) == 0) return;
  for (auto& l : labels) {
    auto& subs = l.second.subs;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [sink](const Sub_t& s) { return s.sink == sink; }),
               subs.end());
  }
}

// Returns at once; a HandleEvent already running on another thread may still be using the sink.
// UnsubscribeAllAndWait is the form to use before destroying it.
void CServerDataEngine::UnsubscribeAll(IManagedEventSink* sink) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->UnsubscribeAllLocked(sink);
}

void CServerDataEngine::UnsubscribeAllAndWait(IManagedEventSink* sink) {
  Impl& m = *m_impl;
  std::unique_lock<std::mutex> lock(m.mutex);
  m.UnsubscribeAllLocked(sink);
  const std::thread::id self = std::this_thread::get_id();
  // Waiting releases the mutex, which a running delivery needs to remove its entry. Deliveries on
  // the calling thread are ignored: a sink that unsubscribes from within its own HandleEvent would
  // otherwise wait for itself forever.
  m.deliveryDone.wait(lock, [&] {
    for (const auto& d : m.delivering)
      if (d.first == sink && d.second != self) return false;
    return true;
  });
}

// ---------------------------------------------------------------- registrations

void CServerDataEngine::RegOpDependencyValidator(ITalonHandler* handler) {
  if (!handler) return;
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  auto& v = m_impl->opDeps;
  // Registering a handler twice keeps one entry, and the order of registration is preserved.
  if (std::find(v.begin(), v.end(), handler) == v.end()) v.push_back(handler);
}

void CServerDataEngine::RegTalonEventHandler(ITalonHandler* handler) {
  if (!handler) return;
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  auto& v = m_impl->eventHandlers;
  if (std::find(v.begin(), v.end(), handler) == v.end()) v.push_back(handler);
}

void CServerDataEngine::UnregTalonEventHandler(ITalonHandler* handler) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  auto& v = m_impl->eventHandlers;
  v.erase(std::remove(v.begin(), v.end(), handler), v.end());
}

void CServerDataEngine::RegRecordRowHandler(const std::string& list, const COid& listInst, ITalonHandler* handler) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  // One handler per list name and instance; a later registration replaces the earlier one. The
  // instance is stored as text, the form RowHandlerLocked looks up.
  m_impl->recordHandlers[std::make_pair(list, listInst.OidStr())] = handler;
}

void CServerDataEngine::RegRowCreateHandler(const std::string& list, const COid& listInst, ITalonHandler* handler) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->createHandlers[std::make_pair(list, listInst.OidStr())] = handler;
}

void CServerDataEngine::RegRowDestroyHandler(const std::string& list, const COid& listInst, ITalonHandler* handler) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->destroyHandlers[std::make_pair(list, listInst.OidStr())] = handler;
}

// Removes the handler from every place the engine keeps it. Groups and lists stay with their
// values and merely lose the pointer.
void CServerDataEngine::ForgetHandler(ITalonHandler* handler) {
  Impl& m = *m_impl;
  std::lock_guard<std::mutex> lock(m.mutex);
  m.opDeps.erase(std::remove(m.opDeps.begin(), m.opDeps.end(), handler), m.opDeps.end());
  m.eventHandlers.erase(std::remove(m.eventHandlers.begin(), m.eventHandlers.end(), handler), m.eventHandlers.end());
  for (auto* reg : {&m.recordHandlers, &m.createHandlers, &m.destroyHandlers}) {
    // erase returns the next valid iterator; stepping on from an erased one would be undefined.
    for (auto it = reg->begin(); it != reg->end();) it = it->second == handler ? reg->erase(it) : std::next(it);
  }
  for (auto* owners : {&m.groups, &m.lists}) {
    for (auto& byName : *owners)
      for (auto& o : byName.second) {
        if (o.second->handler == handler) o.second->handler = nullptr;
        if (o.second->rowHandler == handler) o.second->rowHandler = nullptr;
      }
  }
}

void CServerDataEngine::SendTalonEvent(TalonEvent_e event) {
  std::vector<ITalonHandler*> handlers;
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Copied so that the handlers run without the mutex and may register or unregister others
    // meanwhile. One added during the round is first called at the next event.
    handlers = m_impl->eventHandlers;
  }
  for (ITalonHandler* h : handlers) {
    {
      std::lock_guard<std::mutex> lock(m_impl->mutex);  // skip a handler destroyed meanwhile
      auto& v = m_impl->eventHandlers;
      if (std::find(v.begin(), v.end(), h) == v.end()) continue;
    }
    Impl::CallHandler(h, [event](ITalonHandler& x) { x.HandleTalonEvent(event); });
  }
}

}  // namespace Talon
