// CServerDataEngine reads: single variables, pattern reads, group/list reads, stores,
// permissions and specs, and the users' rights they check.
//
// Threads: any; values are collected under the data mutex, volatile values are asked of
// their handlers after it is released.
#include <algorithm>

#include "EngineImpl.h"
#include "talon/InternalUsers.h"
#include "talon/CVarSpecFactory.h"

namespace Talon {

namespace {
// Answers reads from the stored labels, groups and rows, and works out which rights a user has for
// them. Single reads refuse an internal variable by name, while pattern and group reads leave it
// out silently. GetVarsByValue and GetBulk narrow the answer of GetVars, and GetStores reshapes
// that of GetGroups, so selection and rights checks live in one place. Methods ending in Locked
// need the data mutex held by their caller. Volatile reads go through three ordered steps: collect
// under the mutex, point each at its slot in the finished answer, then call the handlers.
const char* const kUsersList = "Users";
const char* const kPermissionsList = "UserPermissions";
}  // namespace

// ---------------------------------------------------------------- users and rights

bool CServerDataEngine::Impl::IsInternalUser(const std::string& user) { return Talon::IsInternalUser(user); }

// Yields 0 for an unknown user up to 3 for full rights; internal users get 3 without any lookup.
// It takes no lock itself, so the caller must hold the data mutex. A name found in "Users" but
// without a permission row ends at 1.
int CServerDataEngine::Impl::UserLevelLocked(const std::string& user) const {
  if (IsInternalUser(user)) return 3;
  if (user.empty()) return 0;
  // The pointer returned leads into the label table itself, so it is good only while the mutex is
  // held; null means the label or instance is absent.
  auto valueOf = [this](const char* label, const std::string& inst) -> const std::string* {
    auto l = labels.find(label);
    if (l == labels.end()) return nullptr;
    auto i = l->second.insts.find(inst);
    return i == l->second.insts.end() ? nullptr : &i->second.value;
  };
  bool known = false;
  auto users = rows.find(kUsersList);
  if (users != rows.end()) {
    // A row belongs to the user if its instance is the encoded name or if its stored username
    // equals it, so a row indexed in another way is still found.
    const std::string byName = COid::Format("v", user).OidStr();
    for (const auto& r : users->second) {
      const std::string* name = valueOf("usersUsername", r.first);
      if (r.first == byName || (name && *name == user)) {
        known = true;
        break;
      }
    }
  }
  if (!known) return 0;
  int level = 1;  // a user without a permission row may read
  auto perms = rows.find(kPermissionsList);
  if (perms != rows.end()) {
    for (const auto& r : perms->second) {  // the last matching row counts
      const std::string* name = valueOf("userpermissionsUsername", r.first);
      if (!name || *name != user) continue;
      const std::string* lv = valueOf("userpermissionsLevel", r.first);
      // Stored levels are forced into 0 to 3: "7" counts as 3 and "-2" as 0. A stored 0 makes
      // callers treat the user like an unknown one. A matching row without a level value counts as
      // 1.
      level = lv ? std::max(0, std::min(3, CParam(*lv).ToInt32(1))) : 1;
    }
  }
  return level;
}

// An empty result means access is granted; otherwise the text is the message for the client.
// Reading needs level 1 even for admin variables. Writing needs 3 for admin variables and 2 for
// the other non-internal ones, so a level 2 user may read an admin variable but not write it.
std::string CServerDataEngine::Impl::Refusal(const std::string& user, int level, VarAccess_e access,
                                             const std::string& name, bool write) {
  if (IsInternalUser(user)) return std::string();
  if (level <= 0) return "Unknown user '" + user + "'.";
  bool ok;
  // Level 3 does not help here: internal users have already returned above, so whoever gets this
  // far is refused.
  if (access == VAR_ACCESS_INTERNAL) {
    ok = false;
  } else if (!write) {
    ok = level >= 1;
  } else {
    ok = level >= (access == VAR_ACCESS_ADMIN ? 3 : 2);
  }
  if (ok) return std::string();
  return "User '" + user + "' may not " + (write ? "write" : "read") + " '" + name + "'.";
}

// Takes the data mutex, which is not recursive; code that already holds it must call
// UserLevelLocked instead or it would deadlock.
int CServerDataEngine::UserLevel(const std::string& user) const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->UserLevelLocked(user);
}

// The label is looked up as a variable first and as a group second. A name declared as neither is
// judged as operator access, so a success here does not prove that the name exists.
CRet CServerDataEngine::CheckAccess(const std::string& user, const std::string& label, bool write) const {
  if (Impl::IsInternalUser(user)) return CRet(true);
  int level = UserLevel(user);
  VarAccess_e access;
  CVarSpec spec = CVarSpecFactory::GetVarSpec(label);
  if (spec.IsDeclared()) {
    access = spec.Access();
  } else {
    CGroupSpec g = CVarSpecFactory::GetGroupSpec(label);
    access = g.IsDeclared() ? g.Access() : VAR_ACCESS_OPERATOR;
  }
  std::string why = Impl::Refusal(user, level, access, label, write);
  return why.empty() ? CRet(true) : CRet(why, false);
}

// ---------------------------------------------------------------- selections

VarSel_t CServerDataEngine::Impl::ParseSel(const std::string& text) {
  // Sorts a request text into one of four modes. "usersUsername" takes all instances,
  // "usersUsername.1" exactly one, "usersUsername.1%" an instance pattern, and "users%.1" a
  // pattern over the whole name. Instances keep their leading dot throughout.
  VarSel_t s;
  size_t wild = text.find_first_of("%_");
  if (wild == std::string::npos) {
    size_t dot = text.find('.');
    if (dot == std::string::npos) {
      s.label = text;
      s.mode = VarSel_t::ALL;
    } else {
      s.label = text.substr(0, dot);
      COid oid(text.substr(dot));
      // Going through COid gives the instance the same spelling as the table keys; if the COid
      // comes out empty, the raw text is used, so the selection stays an exact one.
      s.inst = oid.IsEmpty() ? text.substr(dot) : oid.OidStr();
      s.mode = VarSel_t::EXACT;
    }
    return s;
  }
  // Only a wildcard after the first dot leaves the label fixed. "_" counts as a wildcard too, so a
  // label containing one is handled as a name pattern.
  size_t dot = text.find('.');
  if (dot != std::string::npos && dot < wild) {
    s.label = text.substr(0, dot);
    s.pattern = text.substr(dot);
    s.mode = VarSel_t::INST_PATTERN;
  } else {
    // The text before the first wildcard narrows the label scan: "users%.1" gives "users", while
    // "%" gives an empty prefix and all labels are scanned.
    s.labelPrefix = text.substr(0, wild);
    s.pattern = text;
    s.mode = VarSel_t::NAME_PATTERN;
  }
  return s;
}

// Makes for one label and instance the same decision as CollectVarsLocked makes over the table.
// CDBImage::GetVars uses it to overlay a transaction's pending values, so the two must change
// together.
bool CServerDataEngine::Impl::SelMatches(const VarSel_t& sel, const std::string& label, const std::string& inst) {
  switch (sel.mode) {
    case VarSel_t::ALL: return label == sel.label;
    case VarSel_t::EXACT: return label == sel.label && inst == sel.inst;
    case VarSel_t::INST_PATTERN: return label == sel.label && Engine::LikeMatch(sel.pattern, inst);
    case VarSel_t::NAME_PATTERN:
      return label.compare(0, sel.labelPrefix.size(), sel.labelPrefix) == 0 && Engine::LikeMatch(sel.pattern, label + inst);
  }
  return false;
}

std::vector<std::string> CServerDataEngine::Impl::Texts(const CParam& request) {
  // Empty texts are dropped, so an empty request selects nothing rather than everything.
  std::vector<std::string> out;
  if (request.IsList()) {
    for (size_t i = 0; i < request.Length(); ++i)
      if (!request[i].ToString().empty()) out.push_back(request[i].ToString());
  } else if (!request.ToString().empty()) {
    out.push_back(request.ToString());
  }
  return out;
}

void CServerDataEngine::Impl::CollectVarsLocked(const std::vector<VarSel_t>& sels, bool seesInternal, CParam& out,
                                                std::vector<VolatileRead_t>& vol) const {
  // The stored value is written first, which creates the slot even for a volatile variable. The
  // slot pointer stays null because the answer is still growing and a later insertion could move
  // it. Without a handler the stored value is the answer.
  auto take = [&](const std::string& label, const Label_t& l, const std::string& inst, const VarInst_t& v) {
    if (!seesInternal && l.spec.Access() == VAR_ACCESS_INTERNAL) return;
    CParam& slot = out[label][inst];
    slot = v.value;
    if (l.spec.IsVolatile() && v.owner && v.owner->handler)
      vol.push_back(VolatileRead_t{label, inst, v.owner->handler, nullptr});
  };
  for (const auto& sel : sels) {
    if (sel.mode == VarSel_t::NAME_PATTERN) {
      // The label map is ordered, so labels sharing the prefix are neighbours: the scan starts at
      // the first and stops at the first label that lacks it.
      for (auto it = labels.lower_bound(sel.labelPrefix);
           it != labels.end() && it->first.compare(0, sel.labelPrefix.size(), sel.labelPrefix) == 0; ++it)
        for (const auto& i : it->second.insts)
          if (Engine::LikeMatch(sel.pattern, it->first + i.first)) take(it->first, it->second, i.first, i.second);
      continue;
    }
    auto it = labels.find(sel.label);
    if (it == labels.end()) continue;
    if (sel.mode == VarSel_t::EXACT) {
      auto i = it->second.insts.find(sel.inst);
      if (i != it->second.insts.end()) take(it->first, it->second, i->first, i->second);
      continue;
    }
    for (const auto& i : it->second.insts)
      if (sel.mode == VarSel_t::ALL || Engine::LikeMatch(sel.pattern, i.first)) take(it->first, it->second, i.first, i.second);
  }
}

// Call this without the data mutex: the handler receives the engine and may read from it, which
// would deadlock. Entries whose slot was never bound are skipped.
void CServerDataEngine::Impl::ResolveVolatile(std::vector<VolatileRead_t>& vol) const {
  for (auto& v : vol) {
    if (!v.slot) continue;
    CParam value;
    CallHandler(v.handler, [&](ITalonHandler& h) { value = h.GetVolatileVal(v.label, COid(v.inst), self); });
    *v.slot = value;
  }
}

// Points each volatile read at its place in the answer (the answer is complete by then).
static void BindVolatile(std::vector<VolatileRead_t>& vol, CParam& val) {
  // Collecting already created these keys, so the indexing only finds them and pointers bound
  // earlier stay valid.
  for (auto& v : vol) v.slot = &val[v.label][v.inst];
}

// ---------------------------------------------------------------- reads

CRet CServerDataEngine::GetVar(const std::string& user, const std::string& label, const COid& inst, bool) const {
  const std::string instText = inst.OidStr();
  Impl& m = *m_impl;
  ITalonHandler* volatileOwner = nullptr;
  CRet ret;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    int level = m.UserLevelLocked(user);
    auto it = m.labels.find(label);
    // An unknown label is judged as operator access before its absence is reported, so an unknown
    // user gets the refusal and learns nothing about which labels exist.
    VarAccess_e access = it == m.labels.end() ? VAR_ACCESS_OPERATOR : it->second.spec.Access();
    std::string why = Impl::Refusal(user, level, access, label, false);
    if (!why.empty()) return CRet(why, false);
    if (it == m.labels.end()) return CRet("No value for " + label + instText, false);
    auto i = it->second.insts.find(instText);
    if (i == it->second.insts.end()) return CRet("No value for " + label + instText, false);
    if (it->second.spec.IsVolatile() && i->second.owner && i->second.owner->handler) {
      // Only the handler pointer is carried out of the lock; the iterators must not be used after
      // it, as another thread may change the table.
      volatileOwner = i->second.owner->handler;
    } else {
      ret.Val() = i->second.value;
      return ret;
    }
  }
  CParam value;
  Impl::CallHandler(volatileOwner, [&](ITalonHandler& h) { value = h.GetVolatileVal(label, inst, *this); });
  ret.Val() = value;
  return ret;
}

CRet CServerDataEngine::GetVarByName(const std::string& user, const std::string& fullName) const {
  // The split is at the first dot, which stays with the instance: "usersLevel.1.2" becomes label
  // "usersLevel" and instance ".1.2".
  size_t dot = fullName.find('.');
  if (dot == std::string::npos) return CRet("No instance in " + fullName, false);
  return GetVar(user, fullName.substr(0, dot), COid(fullName.substr(dot)), true);
}

CRet CServerDataEngine::GetVars(const std::string& user, const CParam& request) const {
  std::vector<VarSel_t> sels;
  for (const auto& t : Impl::Texts(request)) sels.push_back(Impl::ParseSel(t));
  Impl& m = *m_impl;
  CRet ret;
  CParam val(PARAM_OBJECT);
  std::vector<VolatileRead_t> vol;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    int level = m.UserLevelLocked(user);
    // An unknown user fails the whole request, but a selection without a match is no error and
    // merely adds nothing.
    if (level <= 0) return CRet("Unknown user '" + user + "'.", false);
    m.CollectVarsLocked(sels, Impl::IsInternalUser(user), val, vol);
  }
  BindVolatile(vol, val);
  m.ResolveVolatile(vol);
  // The slots point into val, so it may be moved only after the handlers' values have been
  // written.
  ret.Val() = std::move(val);
  return ret;
}

CRet CServerDataEngine::GetVarsByValue(const std::string& user, const CParam& request, const std::string& value) const {
  CRet all = GetVars(user, request);
  if (!all.Success()) return all;
  CParam val;
  const CParam& got = all.Val();
  // The comparison is on text and runs after volatile values were fetched, so those match by their
  // current value.
  for (size_t i = 0; i < got.Length(); ++i)
    for (size_t k = 0; k < got[i].Length(); ++k)
      if (got[i][k].ToString() == value) val[got.GetKey(i)][got[i].GetKey(k)] = got[i][k];
  CRet ret;
  ret.Val() = val;  // null when nothing holds the value
  return ret;
}

// maxRows counts single values across labels, and 0 means no limit. With 2 values under a first
// label and 4 under a second, a limit of 3 returns 2 and 1; with stopAtLabelChange only the first
// 2. GetVars runs in full beforehand, so the limit trims the answer, not the work.
CRet CServerDataEngine::GetBulk(const std::string& user, const CParam& request, uint32_t maxRows,
                                bool stopAtLabelChange) const {
  CRet all = GetVars(user, request);
  if (!all.Success()) return all;
  CParam val(PARAM_OBJECT);
  const CParam& got = all.Val();
  uint32_t n = 0;
  for (size_t i = 0; i < got.Length(); ++i) {
    // Testing n lets labels without values pass, so the stop comes after the first label that
    // contributed something.
    if (stopAtLabelChange && n > 0) break;
    for (size_t k = 0; k < got[i].Length(); ++k) {
      if (maxRows && n >= maxRows) break;
      val[got.GetKey(i)][got[i].GetKey(k)] = got[i][k];
      ++n;
    }
  }
  CRet ret;
  ret.Val() = val;
  return ret;
}

void CServerDataEngine::Impl::CollectGroupsLocked(const std::vector<std::string>& names, bool seesInternal,
                                                  const std::string& firstInst, uint32_t maxRows, CParam& out,
                                                  std::vector<VolatileRead_t>& vol) const {
  // A name may be known as a group, as a list or as both; the set brings it up once.
  std::set<std::string> candidates;
  for (const auto& g : groups) candidates.insert(g.first);
  for (const auto& l : lists) candidates.insert(l.first);
  for (const auto& name : candidates) {
    // "Name.pattern" selects the rows of Name whose instance matches ".pattern".
    bool wanted = false, allRows = false;
    std::vector<std::string> instPatterns;
    for (const auto& n : names) {
      size_t dot = n.find('.');
      const std::string groupPart = n.substr(0, dot);
      // The part before the dot picks the group and may hold wildcards itself. A bare "Users" next
      // to "Users.1%" sets allRows, which then overrides the pattern.
      if (!(Engine::HasWildcard(groupPart) ? Engine::LikeMatch(groupPart, name) : groupPart == name)) continue;
      wanted = true;
      if (dot == std::string::npos) allRows = true;
      else instPatterns.push_back(n.substr(dot));
    }
    if (!wanted) continue;
    auto rowWanted = [&](const std::string& inst) {
      if (allRows) return true;
      for (const auto& p : instPatterns)
        if (Engine::LikeMatch(p, inst)) return true;
      return false;
    };
    CGroupSpec g = CVarSpecFactory::GetGroupSpec(name);
    if (!seesInternal && g.Access() == VAR_ACCESS_INTERNAL) continue;
    // Instances are merged from both tables, so a row known to only one of them is still returned,
    // and once if both have it.
    std::set<std::string> insts;
    auto gi = groups.find(name);
    if (gi != groups.end())
      for (const auto& i : gi->second) insts.insert(i.first);
    auto ri = rows.find(name);
    if (ri != rows.end())
      for (const auto& r : ri->second) insts.insert(r.first);
    CParam& node = out[name];
    // A wanted group without matching rows thus appears as an empty object instead of being
    // absent.
    node.Clear(PARAM_OBJECT);
    uint32_t n = 0;
    // firstInst is inclusive, and instances are ordered as text, so ".10" comes before ".2". A
    // caller that pages with the last row it received gets that row again.
    for (auto it = insts.lower_bound(firstInst); it != insts.end(); ++it) {
      if (!rowWanted(*it)) continue;
      // The limit is checked after the filter and counted per group: maxRows 2 over three groups
      // may return 6 rows.
      if (maxRows && n >= maxRows) break;
      ++n;
      CParam& row = node[*it];
      row.Clear(PARAM_OBJECT);
      for (const auto& var : g.Vars()) {
        auto l = labels.find(var);
        // A variable without a value for this row is left out of it, not returned as empty.
        if (l == labels.end()) continue;
        if (!seesInternal && l->second.spec.Access() == VAR_ACCESS_INTERNAL) continue;
        auto v = l->second.insts.find(*it);
        if (v == l->second.insts.end()) continue;
        row[var] = v->second.value;
        if (l->second.spec.IsVolatile() && v->second.owner && v->second.owner->handler)
          vol.push_back(VolatileRead_t{var, *it, v->second.owner->handler, nullptr});
      }
    }
  }
}

CRet CServerDataEngine::GetGroups(const std::string& user, const CParam& names, const COid& firstInst,
                                  uint32_t maxRows) const {
  std::vector<std::string> wanted = Impl::Texts(names);
  Impl& m = *m_impl;
  CParam val(PARAM_OBJECT);
  std::vector<VolatileRead_t> vol;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    int level = m.UserLevelLocked(user);
    if (level <= 0) return CRet("Unknown user '" + user + "'.", false);
    m.CollectGroupsLocked(wanted, Impl::IsInternalUser(user), firstInst.OidStr(), maxRows, val, vol);
  }
  // Volatile values: find each one's group by looking its row up.
  for (auto& v : vol) {
    // A volatile entry does not record its group, so the groups are searched until one holds that
    // row and variable. KeyExists comes first because plain indexing would add missing keys to the
    // answer.
    for (size_t i = 0; i < val.Length() && !v.slot; ++i) {
      CParam& g = val.AtMutable(i);
      if (g.KeyExists(v.inst) && g[v.inst].KeyExists(v.label)) v.slot = &g[v.inst][v.label];
    }
  }
  m.ResolveVolatile(vol);
  CRet ret;
  ret.Val() = std::move(val);
  return ret;
}

CRet CServerDataEngine::GetStores(const std::string& user, const CParam& names, uint64_t revision,
                                  const COid& firstInst, uint32_t maxRows) const {
  // The revision is read before the groups. A change in between then leaves the answer with the
  // older number, so the client's next call collects again instead of missing it.
  uint64_t current = Revision();
  CParam val(PARAM_OBJECT);
  val["revision"] = static_cast<unsigned long long>(current);
  CParam& groupsNode = val["groups"];
  groupsNode.Clear(PARAM_OBJECT);
  // Revision 0 forces a full answer. A client that is up to date gets empty groups, but its user
  // is still checked, since GetGroups is not reached on this path.
  if (revision != 0 && revision == current) {
    if (m_impl->IsInternalUser(user) || UserLevel(user) > 0) {
      CRet ret;
      ret.Val() = val;
      return ret;
    }
    return CRet("Unknown user '" + user + "'.", false);
  }
  CRet g = GetGroups(user, names, firstInst, maxRows);
  if (!g.Success()) return g;
  const CParam& got = g.Val();
  for (size_t i = 0; i < got.Length(); ++i) {
    // Rows keyed by instance become a list whose entries carry the key: {".1": {a: x}} turns into
    // [{a: x, inst: ".1"}].
    CParam& rowsNode = groupsNode[got.GetKey(i)]["rows"];
    rowsNode.Clear(PARAM_LIST);
    for (size_t k = 0; k < got[i].Length(); ++k) {
      CParam row = got[i][k];
      row["inst"] = got[i].GetKey(k);
      rowsNode.AddParam(row);
    }
  }
  CRet ret;
  ret.Val() = val;
  return ret;
}

CRet CServerDataEngine::GetPermissions(const std::string& user, const CParam& filter) const {
  int level = UserLevel(user);
  if (level <= 0) return CRet("Unknown user '" + user + "'.", false);
  std::vector<std::string> pats = Impl::Texts(filter);
  CParam val(PARAM_OBJECT);
  for (const auto& label : CVarSpecFactory::GetVarLabels()) {
    bool wanted = false;
    for (const auto& p : pats) wanted = wanted || (Engine::HasWildcard(p) ? Engine::LikeMatch(p, label) : p == label);
    if (!wanted) continue;
    CVarSpec spec = CVarSpecFactory::GetVarSpec(label);
    CParam& node = val[label];
    // Both answers come from the same Refusal that guards real access. Internal variables are
    // listed for other users too, with both flags false. A writable operator variable gives read
    // true and write false at level 1.
    node["read"] = Impl::Refusal(user, level, spec.Access(), label, false).empty();
    node["write"] = spec.IsWritable() && Impl::Refusal(user, level, spec.Access(), label, true).empty();
  }
  CRet ret;
  ret.Val() = val;
  return ret;
}

// Takes no user and checks no rights; the specs come from CVarSpecFactory, so the data mutex is
// not needed.
CRet CServerDataEngine::GetVarSpecs(const CParam& filter) const {
  std::vector<std::string> pats = Impl::Texts(filter);
  CParam val(PARAM_OBJECT);
  for (const auto& label : CVarSpecFactory::GetVarLabels()) {
    for (const auto& p : pats) {
      if (Engine::HasWildcard(p) ? Engine::LikeMatch(p, label) : p == label) {
        val[label] = CVarSpecFactory::GetVarSpec(label).ToParam();
        break;
      }
    }
  }
  CRet ret;
  ret.Val() = val;
  return ret;
}

CRet CServerDataEngine::GetGroupSpecs(const CParam& filter) const {
  std::vector<std::string> pats = Impl::Texts(filter);
  CParam val(PARAM_OBJECT);
  for (const auto& name : CVarSpecFactory::GetGroupNames()) {
    // A name is added at its first matching pattern; an empty filter matches no group.
    for (const auto& p : pats) {
      if (Engine::HasWildcard(p) ? Engine::LikeMatch(p, name) : p == name) {
        val[name] = CVarSpecFactory::GetGroupSpec(name).ToParam();
        break;
      }
    }
  }
  CRet ret;
  ret.Val() = val;
  return ret;
}

}  // namespace Talon
