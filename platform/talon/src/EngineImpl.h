// CServerDataEngine::Impl: the engine's state and the helpers its three source files
// (instances and writes, reads, transactions) share.
//
// Threads: `mutex` guards every member below it that is marked so; it is never held
// while handler or sink code runs (those run under the object's delivery lock,
// Engine::ObjectLock). `txnMutex` (recursive) runs client transactions one at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <log4cpp/Category.hh>

#include "CSettingsStore.h"
#include "EngineSupport.h"
#include "talon/CGroupSpec.h"
#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/CRet.h"
#include "talon/CServerDataEngine.h"
#include "talon/CVarSpec.h"
#include "talon/IManagedEventSink.h"
#include "talon/ITalonHandler.h"

namespace Talon {

// A group instance or a list instance, owner of its variables (or rows).
struct Owner_t {
  std::string name;
  std::string inst;
  bool isList = false;
  ITalonHandler* handler = nullptr;
  ITalonHandler* rowHandler = nullptr;
  CParam p1, p2;  // kept as given, never read back
};
using OwnerPtr = std::shared_ptr<Owner_t>;

struct VarInst_t {
  std::string value;
  OwnerPtr owner;  // null for an instance only UpdateVar created
};

struct Sub_t {
  IManagedEventSink* sink;
  std::string pattern;  // "" = every instance
};

struct Label_t {
  std::map<std::string, VarInst_t> insts;  // instance text -> value (table order)
  std::vector<Sub_t> subs;
  uint64_t specGen = 0;
  CVarSpec spec;
};

// A variable value whose reading needs the owning handler (volatile variables).
struct VolatileRead_t {
  std::string label;
  std::string inst;
  ITalonHandler* handler;
  CParam* slot;  // where the value goes in the answer
};

// One parsed variable specification of a read ("label", "label.1", "label.%", "lab%").
struct VarSel_t {
  std::string label;        // exact label, when labelPattern is empty
  std::string labelPrefix;  // literal start of the pattern (label patterns)
  std::string pattern;      // full-name pattern (label patterns) or instance pattern
  enum Mode_e { ALL, EXACT, INST_PATTERN, NAME_PATTERN } mode = ALL;
  std::string inst;  // EXACT
};

class CServerDataEngine::Impl {
 public:
  explicit Impl(CServerDataEngine& self) : self(self) {}

  CServerDataEngine& self;

  mutable std::mutex mutex;
  // --- guarded by mutex ---
  std::map<std::string, Label_t> labels;
  std::map<std::string, std::map<std::string, OwnerPtr>> groups;  // group -> inst -> instance
  std::map<std::string, std::map<std::string, OwnerPtr>> lists;   // list -> list inst -> instance
  std::map<std::string, std::map<std::string, std::string>> rows;  // list -> row inst -> list inst
  std::vector<ITalonHandler*> opDeps;
  std::vector<ITalonHandler*> eventHandlers;
  std::map<std::pair<std::string, std::string>, ITalonHandler*> recordHandlers, createHandlers, destroyHandlers;
  std::unordered_map<IManagedEventSink*, int> sinkRefs;  // live subscriptions per sink
  // Deliveries under way: the sink and the delivering thread (UnsubscribeAllAndWait waits
  // for those of other threads; deliveryDone is told when one ends).
  std::vector<std::pair<IManagedEventSink*, std::thread::id>> delivering;
  std::condition_variable deliveryDone;
  uint64_t revision = 0;
  CSettingsStore store;
  CSettingsStore::Vars_t storedVars;
  CSettingsStore::Rows_t storedRows;
  // While a transaction applies its changes: how to undo each of them, should the
  // database refuse to keep them (null otherwise).
  std::vector<std::function<void()>>* journal = nullptr;
  // --- end of what mutex guards ---

  std::recursive_mutex txnMutex;
  uint64_t txnId = 0;  // guarded by txnMutex

  static log4cpp::Category& Log();

  // The label's entry with a current spec (creates the entry).
  Label_t& LabelLocked(const std::string& label);
  // With a journal: notes how to put back one variable instance or one row (its entry and
  // its stored copy) as they are now. Called before they change.
  void JournalVarLocked(const std::string& label, const std::string& inst);
  void JournalRowLocked(const std::string& list, const std::string& rowInst);
  // Stores a value (memory and, for saved variables, the database); true when it changed.
  bool SetLocked(const std::string& label, Label_t& l, const std::string& inst, const std::string& value,
                 const OwnerPtr& owner);
  void CollectSinksLocked(const Label_t& l, const std::string& inst, std::vector<IManagedEventSink*>& out) const;
  void UnsubscribeAllLocked(IManagedEventSink* sink);
  // Delivers one change to sinks (no lock held by the caller).
  void Deliver(const std::vector<IManagedEventSink*>& sinks, const std::string& label, const std::string& inst,
               const std::string& oldVal, const std::string& newVal, const CParam& extra);
  // Creates one row's variables (defaults, given values, stored saved values win).
  void CreateRowLocked(const CGroupSpec& g, const std::string& list, const std::string& listInst,
                       const std::string& rowInst, const CParam& values, const OwnerPtr& owner, bool persist);
  void RemoveRowLocked(const CGroupSpec& g, const std::string& list, const std::string& rowInst);
  OwnerPtr ListOwnerLocked(const std::string& list, const std::string& listInst) const;
  // The list instance a new row belongs to ("" when none fits).
  std::string ListInstForRowLocked(const std::string& list, const std::string& rowInst) const;
  ITalonHandler* RowHandlerLocked(const std::map<std::pair<std::string, std::string>, ITalonHandler*>& reg,
                                  const std::string& list, const std::string& listInst) const;

  // --- users and rights ---
  static bool IsInternalUser(const std::string& user);
  int UserLevelLocked(const std::string& user) const;
  // "" when allowed, else the refusal text.
  static std::string Refusal(const std::string& user, int level, VarAccess_e access, const std::string& name,
                             bool write);
  // A write of a password variable that Refusal refused (refusal): "" when the password
  // rule allows it, else why not. newRow: the op's row is created by txn.
  std::string PasswordRefusal(const std::string& user, int level, const CTxn& txn, const COp& op, bool newRow,
                              const std::string& refusal);

  // --- reads ---
  static VarSel_t ParseSel(const std::string& text);
  static bool SelMatches(const VarSel_t& sel, const std::string& label, const std::string& inst);
  static std::vector<std::string> Texts(const CParam& request);
  // Values matching the selections into out[label][inst]; volatile ones into vol.
  // seesInternal: the caller is an internal user (no web user sees internal variables).
  void CollectVarsLocked(const std::vector<VarSel_t>& sels, bool seesInternal, CParam& out,
                         std::vector<VolatileRead_t>& vol) const;
  void ResolveVolatile(std::vector<VolatileRead_t>& vol) const;
  // Group/list rows: out[name][inst][label].
  void CollectGroupsLocked(const std::vector<std::string>& names, bool seesInternal, const std::string& firstInst,
                           uint32_t maxRows, CParam& out, std::vector<VolatileRead_t>& vol) const;

  // Runs fn on handler under its delivery lock; exceptions are caught and logged.
  template <class F>
  static void CallHandler(ITalonHandler* h, F fn);
};

template <class F>
void CServerDataEngine::Impl::CallHandler(ITalonHandler* h, F fn) {
  if (!h) return;
  Engine::ObjectLock lock(dynamic_cast<const void*>(h));
  try {
    fn(*h);
  } catch (const std::exception& e) {
    Log().error("handler call threw: %s", e.what());
  } catch (...) {
    Log().error("handler call threw");
  }
}

}  // namespace Talon
