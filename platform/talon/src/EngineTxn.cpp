// CServerDataEngine client transactions and the transaction image (CDBImage).
//
// Threads: transactions run one at a time under txnMutex, on the caller's thread; the
// data mutex is held only while values are checked and applied, never during handler,
// validator or sink calls.
#include <algorithm>
#include <memory>

#include "EngineImpl.h"
#include "talon/CDBImage.h"
#include "talon/COpS.h"
#include "talon/CRowS.h"
#include "talon/CTxnS.h"
#include "talon/CValidator.h"
#include "talon/CValidatorCreator.h"
#include "talon/CVarSpecFactory.h"

namespace Talon {

namespace {

struct Change_t {
  std::string label, inst, oldVal, newVal;
  std::vector<IManagedEventSink*> sinks;
};

bool InList(const CGroupSpec& g, const std::string& label) {
  return std::binary_search(g.Vars().begin(), g.Vars().end(), label);
}

// Runs the named validator of one write; a failed CRet refuses it.
CRet RunValidator(COpS& op, CTxnS& txn, const CDataEngine& engine) {
  const CVarSpec& spec = op.VarSpec();
  if (spec.Validator().empty()) return CRet(true);
  std::unique_ptr<CValidator> v(CreateValidator(spec.Validator()));
  if (!v) {
    // A value its validator cannot judge is not taken unjudged.
    log4cpp::Category::getInstance("talon.CServerDataEngine")
        .error("validator %s of %s is not registered", spec.Validator().c_str(), op.Label().c_str());
    return CRet("Validator '" + spec.Validator() + "' of '" + op.Label() + "' is not available.", false);
  }
  CRet ret;
  try {
    ret = v->ValidateOp(op, txn, spec.ValidatorParams(), engine);
  } catch (...) {
    ret = CRet(false);
  }
  if (!ret.Success() && ret.Msg().empty()) v->PopulateDefaultErrorMessage(ret, spec.ValidatorParams());
  return ret;
}

const char* const kHashVar = "usersPasswordHash";
const char* const kSaltVar = "usersPasswordSalt";
const char* const kLoginTypeVar = "usersLoginType";

bool IsPasswordVar(const std::string& label) { return label == kHashVar || label == kSaltVar; }

bool IsHex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

}  // namespace

// The one exception to "internal variables are written by internal users only": a web
// user sets a local user's password, hash and salt together, on its own row, or (an
// administrator) on any local user's row, a row this transaction creates included. The
// variables stay unreadable to every web user.
std::string CServerDataEngine::Impl::PasswordRefusal(const std::string& user, int level, const CTxn& txn,
                                                     const COp& op, bool newRow, const std::string& refusal) {
  if (level <= 0) return refusal;
  const std::string ri = op.Inst().OidStr();
  int hashes = 0, salts = 0;
  std::string hash, salt, loginType;
  bool typeInTxn = false;
  for (const COp& o : txn.Ops()) {
    if (o.Inst().OidStr() != ri) continue;
    if (o.Label() == kHashVar) {
      ++hashes;
      hash = o.Value().ToString();
    } else if (o.Label() == kSaltVar) {
      ++salts;
      salt = o.Value().ToString();
    } else if (o.Label() == kLoginTypeVar) {
      typeInTxn = true;
      loginType = o.Value().ToString();
    }
  }
  if (ri != COid::Format("v", user).OidStr() && level < 3) return refusal;
  if (hashes != 1 || salts != 1)
    return std::string("'") + kHashVar + "' and '" + kSaltVar + "' are written together, once each.";
  if (hash.size() != 64 || !IsHex(hash) || salt.empty() || !IsHex(salt))
    return std::string("Malformed '") + kHashVar + "' or '" + kSaltVar + "'.";
  if (!typeInTxn) {
    loginType = CVarSpecFactory::GetVarSpec(kLoginTypeVar).Default();
    std::lock_guard<std::mutex> lock(mutex);
    auto l = labels.find(kLoginTypeVar);
    if (!newRow && l != labels.end()) {
      auto v = l->second.insts.find(ri);
      if (v != l->second.insts.end()) loginType = v->second.value;
    }
  }
  if (CParam(loginType).ToInt32(0) != 1) return "Only a local user's password may be set.";
  return std::string();
}

CRet CServerDataEngine::SendOp(const std::string& user, const std::string& label, const COid& inst,
                               const CParam& value) {
  CTxn txn;
  txn.AddOp(COp(label, inst, value));
  return ExecuteTxn(user, txn);
}

namespace {

// One client transaction's checks and effects, step by step (see ExecuteTxn); lives while the
// engine's txnMutex is held.
class TxnRun {
 public:
  using Impl = CServerDataEngine::Impl;

  TxnRun(CServerDataEngine& engine, CServerDataEngine::Impl& m, const std::string& user, int level,
         const CTxn& txn, CTxnS& t)
      : engine(engine), m(m), user(user), level(level), txn(txn), t(t) {}

  CRet TakeRowOps();
  CRet CheckWrites();
  CRet Validate();
  void RecordRows();
  CRet Apply();
  void Execute();

 private:
  CServerDataEngine& engine;
  Impl& m;
  const std::string& user;
  const int level;
  const CTxn& txn;
  CTxnS& t;
  std::vector<const COp*> varOps;  // writes of variables, after the row operations
  std::vector<COpS> rowValueOps;   // values of new rows: validated, then given to the row
  // What Apply changed, for the execute phase: value changes with their sinks, and each
  // write, destruction and creation with its handler.
  std::vector<Change_t> changes;
  std::vector<std::pair<COpS*, ITalonHandler*>> executes;
  std::vector<std::pair<CRowS*, ITalonHandler*>> destroys;
  std::vector<std::pair<CRowS*, ITalonHandler*>> creates;
};

// Row operations first, so that writes of a new row's values can find the row. A row
// operation writes a list's row-status variable, or names the list itself.
CRet TxnRun::TakeRowOps() {
  for (const COp& op : txn.Ops()) {
    const std::string& label = op.Label();
    CVarSpec spec = CVarSpecFactory::GetVarSpec(label);
    std::string list;
    if (spec.IsDeclared()) {
      CGroupSpec owner = CVarSpecFactory::GetGroupSpec(spec.Group());
      if (owner.IsList() && owner.RowStatusVar() == label) list = owner.Name();
    } else if (CVarSpecFactory::GetGroupSpec(label).IsDeclared()) {
      list = label;
    }
    if (list.empty()) {
      varOps.push_back(&op);
      continue;
    }
    CGroupSpec g = CVarSpecFactory::GetGroupSpec(list);
    VarAccess_e access = g.Access();
    if (spec.IsDeclared() && spec.Access() > access) access = spec.Access();
    std::string why = Impl::Refusal(user, level, access, label, true);
    if (!why.empty()) return CRet(why, false);
    if (!g.IsList()) return CRet("'" + label + "' has no rows.", false);
    const std::string ri = op.Inst().OidStr();
    if (ri.empty()) return CRet("Row of '" + list + "' without instance.", false);
    int status = op.Value().ToInt32(-1);
    std::string listInst;
    bool exists;
    {
      std::lock_guard<std::mutex> lock(m.mutex);
      auto lr = m.rows.find(list);
      exists = lr != m.rows.end() && lr->second.count(ri);
      listInst = exists ? lr->second.at(ri) : m.ListInstForRowLocked(list, ri);
    }
    bool dup = false;
    for (const auto& r : t.RowCreates()) dup = dup || (r.List() == list && r.Inst().OidStr() == ri);
    for (const auto& r : t.RowDestroys()) dup = dup || (r.List() == list && r.Inst().OidStr() == ri);
    if (dup) return CRet("Row " + ri + " of '" + list + "' named twice.", false);
    // Naming the list is the same request as writing its row-status variable, and is
    // judged by that variable's named validator.
    const std::string& rowLabel = list == label && !g.RowStatusVar().empty() ? g.RowStatusVar() : label;
    if (status == ROW_STATUS_CREATE_AND_GO || status == ROW_STATUS_CREATE_AND_WAIT) {
      if (exists) return CRet("Row " + ri + " of '" + list + "' exists.", false);
      if (listInst.empty()) return CRet("No list '" + list + "' for row " + ri + ".", false);
      // A web user named like an internal user would act with its rights.
      if (list == "Users" && Impl::IsInternalUser(COid::Oid2Str("v", op.Inst())))
        return CRet("The user name '" + COid::Oid2Str("v", op.Inst()) + "' is reserved.", false);
      t.RowCreates().push_back(CRowS(rowLabel, list, COid(listInst), op.Inst(), status, CParam(PARAM_OBJECT), user));
    } else if (status == ROW_STATUS_DESTROY) {
      if (!exists) return CRet("No row " + ri + " in '" + list + "'.", false);
      t.RowDestroys().push_back(CRowS(rowLabel, list, COid(listInst), op.Inst(), status, CParam(), user));
    } else if (list != label && exists) {
      varOps.push_back(&op);  // another status of an existing row: a plain write
    } else if (list != label) {
      return CRet("No row " + ri + " in '" + list + "'.", false);
    } else {
      return CRet("Unsupported row status " + op.Value().ToString() + " for '" + list + "'.", false);
    }
  }
  return CRet(true);
}

// Variable writes: existence, kind, rights, type and range.
CRet TxnRun::CheckWrites() {
  for (const COp* op : varOps) {
    const std::string& label = op->Label();
    const std::string ri = op->Inst().OidStr();
    CVarSpec spec = CVarSpecFactory::GetVarSpec(label);
    if (!spec.IsDeclared()) return CRet("Unknown variable '" + label + "'.", false);
    CRowS* newRow = nullptr;
    for (auto& r : t.RowCreates())
      if (r.Inst().OidStr() == ri && InList(CVarSpecFactory::GetGroupSpec(r.List()), label)) newRow = &r;
    for (const auto& d : t.RowDestroys())
      if (d.Inst().OidStr() == ri && InList(CVarSpecFactory::GetGroupSpec(d.List()), label))
        return CRet("'" + label + ri + "' is in a row the transaction destroys.", false);
    if (!newRow) {
      std::lock_guard<std::mutex> lock(m.mutex);
      auto l = m.labels.find(label);
      if (l == m.labels.end() || !l->second.insts.count(ri))
        return CRet("Unknown instance " + ri + " of '" + label + "'.", false);
    }
    if (!spec.IsWritable()) return CRet("'" + label + "' is read-only.", false);
    std::string why = Impl::Refusal(user, level, spec.Access(), label, true);
    if (!why.empty() && IsPasswordVar(label)) why = m.PasswordRefusal(user, level, txn, *op, newRow != nullptr, why);
    if (!why.empty()) return CRet(why, false);
    if (op->Value().IsObject() || op->Value().IsList())
      return CRet("Wrong type of value for '" + label + "'.", false);
    const std::string value = op->Value().ToString();
    std::string bad = spec.CheckValue(value);
    if (!bad.empty()) return CRet(bad, false);
    if (label == "usersUsername" && Impl::IsInternalUser(value))
      return CRet("The user name '" + value + "' is reserved.", false);
    COpS s(COp(label, op->Inst(), CParam(value)), user);
    if (newRow) {
      newRow->Values()[label] = value;
      rowValueOps.push_back(s);
    } else {
      t.Ops().push_back(s);
    }
  }
  return CRet(true);
}

// Named validators, then the op-dependency validators over the image.
CRet TxnRun::Validate() {
  for (auto* ops : {&t.RowCreates(), &t.RowDestroys()}) {
    for (CRowS& row : *ops) {  // the named validator of the row-status variable
      CRet r = RunValidator(row, t, engine);
      if (!r.Success()) return r;
    }
  }
  for (auto* ops : {&t.Ops(), &rowValueOps}) {
    for (COpS& op : *ops) {
      CRet r = RunValidator(op, t, engine);
      if (!r.Success()) return r;
    }
  }
  std::vector<ITalonHandler*> deps;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    deps = m.opDeps;
  }
  CDBImage image(engine, t);
  for (ITalonHandler* h : deps) {
    CRet r("Transaction refused.", false);
    Impl::CallHandler(h, [&](ITalonHandler& x) {
      r = x.ValidateOpDependency(image, ITalonHandler::VALIDATE_ON_TXN, ITalonHandler::REJECT_TXN);
    });
    if (!r.Success()) {
      if (r.Msg().empty()) r.Msg("Transaction refused.");
      return r;
    }
  }
  return CRet(true);
}

// Record phase of the row operations.
void TxnRun::RecordRows() {
  for (auto& row : t.RowCreates()) {
    ITalonHandler* h;
    {
      std::lock_guard<std::mutex> lock(m.mutex);
      h = m.RowHandlerLocked(m.recordHandlers, row.List(), row.ListInst().OidStr());
    }
    Impl::CallHandler(h, [&](ITalonHandler& x) { x.RecordRowCreate(row, t, engine); });
  }
  for (auto& op : t.RowDestroys()) {
    ITalonHandler* h;
    {
      std::lock_guard<std::mutex> lock(m.mutex);
      h = m.RowHandlerLocked(m.recordHandlers, op.List(), op.ListInst().OidStr());
    }
    Impl::CallHandler(h, [&](ITalonHandler& x) { x.RecordRowDestroy(op, t, engine); });
  }
}

// Apply everything at once (one database transaction).
CRet TxnRun::Apply() {
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    // A row removed since the checks (by a record handler or another thread) takes no
    // writes: they would leave values of a row that does not exist, and store them.
    for (const auto& op : t.Ops()) {
      auto l = m.labels.find(op.Label());
      const std::string ri = op.Inst().OidStr();
      if (l == m.labels.end() || !l->second.insts.count(ri))
        return CRet("Unknown instance " + ri + " of '" + op.Label() + "'.", false);
    }
    // Everything the transaction stores goes into one database transaction, committed
    // before the mutex is released: when the database refuses it, the changes are taken
    // back from memory too, so no reader, sink or handler ever sees them and the unit does
    // not come back after a restart to settings its client was told were kept.
    std::vector<std::function<void()>> undo;
    m.journal = &undo;
    const bool dbOn = m.store.IsOpen() && m.store.Begin();
    for (auto& row : t.RowCreates()) {
      CGroupSpec g = CVarSpecFactory::GetGroupSpec(row.List());
      const std::string li = row.ListInst().OidStr(), ri = row.Inst().OidStr();
      CParam values = row.Values();
      if (!g.RowStatusVar().empty() && !values.KeyExists(g.RowStatusVar()))
        values[g.RowStatusVar()] = std::to_string(row.RowStatus());
      OwnerPtr owner = m.ListOwnerLocked(row.List(), li);
      auto lr = m.rows.find(row.List());
      if (lr != m.rows.end() && lr->second.count(ri)) {
        // The record handler inserted the row: add the transaction's values to it.
        for (size_t i = 0; i < values.Length(); ++i) {
          const std::string& var = values.GetKey(i);
          Label_t& l = m.LabelLocked(var);
          auto old = l.insts.find(ri);
          std::string oldVal = old == l.insts.end() ? std::string() : old->second.value;
          if (m.SetLocked(var, l, ri, values[i].ToString(), owner) && old != l.insts.end()) {
            Change_t c{var, ri, oldVal, values[i].ToString(), {}};
            m.CollectSinksLocked(l, ri, c.sinks);
            changes.push_back(std::move(c));
          }
        }
      } else {
        m.CreateRowLocked(g, row.List(), li, ri, values, owner, g.PersistRows());
      }
      creates.emplace_back(&row, m.RowHandlerLocked(m.createHandlers, row.List(), li));
    }
    for (auto& op : t.Ops()) {
      const std::string ri = op.Inst().OidStr();
      Label_t& l = m.LabelLocked(op.Label());
      VarInst_t& vi = l.insts[ri];
      Change_t c{op.Label(), ri, vi.value, op.Value().ToString(), {}};
      executes.emplace_back(&op, vi.owner ? vi.owner->handler : nullptr);
      if (m.SetLocked(op.Label(), l, ri, c.newVal, vi.owner)) {
        m.CollectSinksLocked(l, ri, c.sinks);
        changes.push_back(std::move(c));
      }
    }
    for (auto& op : t.RowDestroys()) {
      const std::string ri = op.Inst().OidStr();
      destroys.emplace_back(&op, m.RowHandlerLocked(m.destroyHandlers, op.List(), op.ListInst().OidStr()));
      auto lr = m.rows.find(op.List());
      if (lr != m.rows.end() && lr->second.count(ri))  // unless the record handler removed it
        m.RemoveRowLocked(CVarSpecFactory::GetGroupSpec(op.List()), op.List(), ri);
    }
    m.journal = nullptr;
    if (dbOn && !m.store.Commit()) {
      for (auto it = undo.rbegin(); it != undo.rend(); ++it) (*it)();
      const std::string why = m.store.LastError().empty() ? "write failed" : m.store.LastError();
      Impl::Log().error("transaction of %s not applied: the settings database did not keep it: %s", user.c_str(),
                        why.c_str());
      return CRet("The settings could not be saved (" + why + "); nothing was changed.", false);
    }
  }
  return CRet(true);
}

// Execute phase and change events, then each involved handler's ExecuteTxn and CommitTxn.
void TxnRun::Execute() {
  std::vector<ITalonHandler*> involved;
  auto involve = [&involved](ITalonHandler* h) {
    if (h && std::find(involved.begin(), involved.end(), h) == involved.end()) involved.push_back(h);
  };
  for (auto& c : creates) {
    involve(c.second);
    Impl::CallHandler(c.second, [&](ITalonHandler& x) { x.ExecuteRowCreate(*c.first, t, engine); });
  }
  for (auto& d : destroys) {
    involve(d.second);
    Impl::CallHandler(d.second, [&](ITalonHandler& x) { x.ExecuteRowDestroy(*d.first, t, engine); });
  }
  for (auto& e : executes) {
    involve(e.second);
    Impl::CallHandler(e.second, [&](ITalonHandler& x) { x.ExecuteOp(*e.first, t, engine); });
  }
  CParam extra(PARAM_OBJECT);
  extra["user"] = user;
  for (const auto& c : changes) m.Deliver(c.sinks, c.label, c.inst, c.oldVal, c.newVal, extra);
  for (ITalonHandler* h : involved) Impl::CallHandler(h, [&](ITalonHandler& x) { x.ExecuteTxn(t, engine); });
  for (ITalonHandler* h : involved) Impl::CallHandler(h, [&](ITalonHandler& x) { x.CommitTxn(t, engine); });
}

}  // namespace

// All or nothing: the first refusal of a check (TakeRowOps, CheckWrites, Validate) or of the
// database (Apply) ends the transaction with nothing changed.
CRet CServerDataEngine::ExecuteTxn(const std::string& user, const CTxn& txn) {
  Impl& m = *m_impl;
  std::lock_guard<std::recursive_mutex> txnLock(m.txnMutex);
  CTxnS t(user, ++m.txnId);
  int level = UserLevel(user);
  if (level <= 0) return CRet("Unknown user '" + user + "'.", false);
  if (txn.Size() == 0) return CRet(true);
  TxnRun run(*this, m, user, level, txn, t);
  CRet r = run.TakeRowOps();
  if (r.Success()) r = run.CheckWrites();
  if (r.Success()) r = run.Validate();
  if (!r.Success()) return r;
  run.RecordRows();
  r = run.Apply();
  if (!r.Success()) return r;
  run.Execute();
  SendTalonEvent(TALON_EVENT_TXN_END);
  return CRet(true);
}

// ---------------------------------------------------------------- CDBImage

CDBImage::CDBImage(const CServerDataEngine& engine, const CTxnS& txn) : m_engine(engine), m_txn(txn) {}

CRet CDBImage::GetVars(const std::string& user, const CParam& request, CParam& changes) const {
  CRet ret = m_engine.GetVars(user, request);
  changes.Clear();
  if (!ret.Success()) return ret;
  std::vector<VarSel_t> sels;
  for (const auto& t : CServerDataEngine::Impl::Texts(request)) sels.push_back(CServerDataEngine::Impl::ParseSel(t));
  auto matches = [&sels](const std::string& label, const std::string& inst) {
    for (const auto& s : sels)
      if (CServerDataEngine::Impl::SelMatches(s, label, inst)) return true;
    return false;
  };
  CParam& val = ret.Val();
  if (!val.IsObject()) val.Clear(PARAM_OBJECT);
  auto put = [&](const std::string& label, const std::string& inst, const std::string& value) {
    if (!matches(label, inst)) return;
    val[label][inst] = value;
    changes[label][inst] = value;
  };
  for (const auto& op : m_txn.Ops()) put(op.Label(), op.Inst().OidStr(), op.Value().ToString());
  for (const auto& row : m_txn.RowCreates()) {
    CGroupSpec g = CVarSpecFactory::GetGroupSpec(row.List());
    for (const auto& label : g.Vars()) {
      const CParam& given = row.Values()[label];
      std::string v = row.Values().KeyExists(label) ? given.ToString() : CVarSpecFactory::GetVarSpec(label).Default();
      if (label == g.RowStatusVar() && !row.Values().KeyExists(label)) v = std::to_string(row.RowStatus());
      put(label, row.Inst().OidStr(), v);
    }
  }
  // A destroyed row leaves the values and enters the changes: with the values it had, and
  // its row status as the destruction.
  for (const auto& d : m_txn.RowDestroys()) {
    CGroupSpec g = CVarSpecFactory::GetGroupSpec(d.List());
    const std::string ri = d.Inst().OidStr();
    for (const auto& label : g.Vars()) {
      if (!val.KeyExists(label) || !val[label].KeyExists(ri)) continue;
      changes[label][ri] = label == g.RowStatusVar() ? std::to_string(ROW_STATUS_DESTROY) : val[label][ri].ToString();
      val[label].RemoveKey(ri);
      if (val[label].Length() == 0) val.RemoveKey(label);
    }
  }
  return ret;
}

}  // namespace Talon
