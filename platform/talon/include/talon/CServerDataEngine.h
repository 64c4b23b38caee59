// CServerDataEngine: the data engine of the main server: groups, lists and rows of
// variables, writes, change subscriptions, client transactions and the settings database.
//
// Groups and lists (declared in the data model, CVarSpecFactory):
//   engine.CreateGroup("Unit", Talon::COid(0), this, initValues, Talon::CParam(), Talon::CParam());
//   engine.CreateList("Fans", Talon::COid(0), this, nullptr, Talon::CParam(), Talon::CParam());
//   engine.InsertRow("Fans", ".0", rowInst, rowValues, Talon::CParam(), Talon::CParam());
// A group instance's value of each variable is, in this order: the stored value (saved
// variables, from the settings database), the initial value given, the spec's default.
// Options of CreateGroup: {"exclude": [labels]} leaves those variables out.
// Rows of a list whose spec says persistRows are stored; CreateList loads them and runs
// InitRow of the row handler (else the handler) for each. Row instances are absolute ids.
//
// Writes: UpdateVar stores the value (saved variables also in the database) and, when it
// changed (or force is set), calls HandleEvent of every sink subscribed to that label and
// instance, on the calling thread. It never calls ExecuteOp: that is for client writes.
// An instance UpdateVar writes first is created (its old value reads as ""); a variable
// not declared in the data model is refused (logged). Creating group instances and rows
// raises no events; later changes of their values do. When two threads write one
// variable at the same moment, each sink gets both changes, in either order.
//
// Client transactions (ExecuteTxn; SendOp is a transaction of one op), all or nothing:
//   1. every op is checked: known variable or list, existing instance, writable kind,
//      access right of the user, data type and range, then the variable's named validator
//      (ValidateOp; a refusal without message gets PopulateDefaultErrorMessage; a
//      validator name nothing registered refuses the write);
//   2. every registered op-dependency validator judges the transaction image (CDBImage);
//   3. row operations: RecordRowCreate / RecordRowDestroy on every row op, then the values
//      are applied (and stored in one database transaction, committed before anything of
//      the transaction is visible: when the database does not keep it, memory is put back
//      and the transaction is refused with the reason), then ExecuteRowCreate /
//      ExecuteRowDestroy, ExecuteOp on each written variable's owning handler, change
//      events to the sinks, ExecuteTxn on each handler involved, and finally event 7
//      (TALON_EVENT_TXN_END) to every handler registered with RegTalonEventHandler.
//   A refused transaction changes nothing and its CRet carries the refusal message.
// Transactions run one at a time.
//
// Delivery rules: see ITalonHandler.h and IManagedEventSink.h.
//
// Threads: any thread may call anything. One mutex guards the data and registrations and
// is never held while handler or sink code runs; a recursive per-object lock serializes
// the deliveries to one object; a recursive transaction lock runs transactions one at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "talon/CDataEngine.h"
#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/CRet.h"
#include "talon/CTxn.h"
#include "talon/TalonEvent_e.h"

namespace Talon {

class ITalonHandler;
class IManagedEventSink;
class CDBImage;
class CTxnS;

class CServerDataEngine : public CDataEngine {
 public:
  // dbPath: the settings database; "" keeps everything in memory (nothing survives).
  explicit CServerDataEngine(const std::string& dbPath = DefaultDbPath());
  ~CServerDataEngine() override;
  CServerDataEngine(const CServerDataEngine&) = delete;
  CServerDataEngine& operator=(const CServerDataEngine&) = delete;

  // SysEnv::Path("/var/config/talon/settings.db").
  static std::string DefaultDbPath();
  // False when the database could not be opened (the engine then runs in memory).
  bool IsPersistent() const;

  // --- data model instances ---
  CRet CreateGroup(const std::string& label, const COid& inst, ITalonHandler* handler,
                   const CParam& initValues = CParam(), const CParam& p2 = CParam(), const CParam& options = CParam());
  CRet CreateList(const std::string& label, const COid& inst, ITalonHandler* handler,
                  ITalonHandler* rowHandler = nullptr, const CParam& p1 = CParam(), const CParam& p2 = CParam());
  // A second insert of an existing row updates its values (and reports success).
  CRet InsertRow(const std::string& list, const COid& listInst, const COid& rowInst, const CParam& values = CParam(),
                 const CParam& p2 = CParam(), const CParam& p3 = CParam());
  // A row belongs to the list instance it was made in: InsertRow of a row that another
  // instance holds, and RemoveRow of a row of another instance, fail and change nothing.
  // An empty listInst (COid()) names any instance.
  CRet RemoveRow(const std::string& list, const COid& listInst, const COid& rowInst, bool flag = false);
  CRet RemoveAllRows(const std::string& list, const COid& listInst);
  // Removes every row of the list instance whose instance lies below parent (".1.5" takes
  // ".1.5.7" and ".1.5.7.2", not ".1.5" itself nor ".1.50"); fails when there was none.
  CRet RemoveRowsBelow(const std::string& list, const COid& listInst, const COid& parent);

  // --- writes ---
  // force: notify even when the value did not change; notify false: no events at all;
  // extra reaches the sinks as is. The result needs no checking on the server's own
  // status writes (it fails only for an undeclared variable or an empty instance).
  CRet UpdateVar(const std::string& label, const COid& inst, const std::string& value, bool force = false,
                 const CParam& extra = CParam(PARAM_OBJECT), bool notify = true);

  // --- subscriptions ---
  // inst: an instance text (".0"), a prefix pattern (".1.%") or ".%" / "%" / "" for all.
  CRet SubscribeVar(const std::string& label, IManagedEventSink* sink, const std::string& inst = ".%");
  CRet UnsubscribeVar(const std::string& label, IManagedEventSink* sink, const std::string& inst = ".%");
  void UnsubscribeAll(IManagedEventSink* sink);
  // As UnsubscribeAll, then waits until no delivery to the sink runs on another thread:
  // once it returns the sink is never called again and may go. A delivery on the calling
  // thread is not waited for, so a sink may call it from its own HandleEvent and an owner
  // from its handler calls. Use it where the owner is destroyed (in the most-derived
  // destructor, before the members HandleEvent touches go); the waiting rules of
  // IManagedEventSink.h apply.
  void UnsubscribeAllAndWait(IManagedEventSink* sink);

  // --- handler registrations ---
  void RegOpDependencyValidator(ITalonHandler* handler);
  void RegOpDependencyValidator(ITalonHandler& handler) { RegOpDependencyValidator(&handler); }
  void RegTalonEventHandler(ITalonHandler* handler);
  void RegTalonEventHandler(ITalonHandler& handler) { RegTalonEventHandler(&handler); }
  void UnregTalonEventHandler(ITalonHandler* handler);
  void RegRecordRowHandler(const std::string& list, const COid& listInst, ITalonHandler* handler);
  void RegRowCreateHandler(const std::string& list, const COid& listInst, ITalonHandler* handler);
  void RegRowDestroyHandler(const std::string& list, const COid& listInst, ITalonHandler* handler);
  // Drops every registration of handler (called by ~ITalonHandler).
  void ForgetHandler(ITalonHandler* handler);

  // --- transactions ---
  CRet ExecuteTxn(const std::string& user, const CTxn& txn);
  CRet SendTxn(const std::string& user, const CTxn& txn) { return ExecuteTxn(user, txn); }
  CRet SendOp(const std::string& user, const std::string& label, const COid& inst, const CParam& value);
  // Delivers a framework event to every handler registered with RegTalonEventHandler.
  void SendTalonEvent(TalonEvent_e event);

  // --- reads (CDataEngine) ---
  CRet GetVar(const std::string& user, const std::string& label, const COid& inst, bool flag = true) const override;
  CRet GetVarByName(const std::string& user, const std::string& fullName) const override;
  CRet GetVars(const std::string& user, const CParam& request) const override;
  CRet GetVarsByValue(const std::string& user, const CParam& request, const std::string& value) const override;
  CRet GetBulk(const std::string& user, const CParam& request, uint32_t maxRows, bool stopAtLabelChange) const override;
  CRet GetGroups(const std::string& user, const CParam& names, const COid& firstInst, uint32_t maxRows) const override;
  CRet GetStores(const std::string& user, const CParam& names, uint64_t revision, const COid& firstInst,
                 uint32_t maxRows) const override;
  CRet GetPermissions(const std::string& user, const CParam& filter) const override;
  CRet GetVarSpecs(const CParam& filter) const override;
  CRet GetGroupSpecs(const CParam& filter) const override;
  CRet CheckAccess(const std::string& user, const std::string& label, bool write) const override;

  // The user's level: 3 for the internal users; from "UserPermissions" for a "Users" row
  // (userpermissionsLevel of the user's last permission row; 1 without one); 0 unknown.
  int UserLevel(const std::string& user) const;
  uint64_t Revision() const;

  class Impl;

 private:
  friend class CDBImage;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace Talon
