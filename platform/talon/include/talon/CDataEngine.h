// CDataEngine: the read side of the data engine, as validators, functors and control
// objects see it.
//
// Every read names the acting user: the internal users "talon.server" (DB_AUTH_USER),
// "talon.uigate" and "talon.fp" may read everything; a web user (a "Users" row) may read
// all but variables of "internal" access; any other user is refused with a message.
//
// Patterns (filters): "%" matches any run of characters, "_" exactly one. A variable spec
// is a bare label (every instance), "label.1.2" (one instance), or a text ending in "%"
// ("label.%" every instance, "label.1.%" every instance below .1, "label%" every label
// starting so, with every instance). Answers keyed by instance text are CParam objects,
// so they come in byte-wise key order: the table order; GetKey(0) is the first row.
// Reading a variable nothing declared (or no instance holds) is not an error: it gives
// no value.
//
// A volatile variable is read through its owning handler's GetVolatileVal, under that
// object's delivery lock: such a read waits while the object is busy in a delivery on
// another thread.
//
// Threads: every call is safe from any thread; AttachThread/DetachThread mark a thread
// that the framework did not start while it uses the engine (bookkeeping only: the engine
// locks internally and needs no attachment to be safe).
#pragma once

#include <cstdint>
#include <string>

#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/CRet.h"

namespace Talon {

// The internal data-engine user of the main server's own objects.
constexpr const char* DB_AUTH_USER = "talon.server";

class CDataEngine {
 public:
  virtual ~CDataEngine() = default;

  static void AttachThread();
  static void DetachThread();
  // True on engine threads (CDbThread, DbWorker) and between Attach and Detach.
  static bool IsThreadAttached();

  // One variable: Val() is its value (a text); Success() false when absent.
  virtual CRet GetVar(const std::string& user, const std::string& label, const COid& inst,
                      bool flag = true) const = 0;
  // One variable by full name "label.1.2".
  virtual CRet GetVarByName(const std::string& user, const std::string& fullName) const = 0;
  // Variables by specs (one text or a list of texts): Val() = {label: {inst: value}};
  // labels without any instance found are absent.
  virtual CRet GetVars(const std::string& user, const CParam& request) const = 0;
  // As GetVars, only instances whose value equals value; Val() is null when none.
  virtual CRet GetVarsByValue(const std::string& user, const CParam& request, const std::string& value) const = 0;
  // As GetVars, at most maxRows values in all (0: no limit); with stopAtLabelChange the
  // answer ends with the first label that gave values.
  virtual CRet GetBulk(const std::string& user, const CParam& request, uint32_t maxRows,
                       bool stopAtLabelChange) const = 0;
  // Groups and lists by name pattern: Val() = {name: {inst: {label: value}}}, instances
  // (rows) from firstInst on in table order (".0" or "": all; ".8" starts at the first
  // instance at or after ".8"), at most maxRows per name (0: no limit). A name nothing
  // created is absent; a created list without rows is an empty object. A name followed
  // by an instance pattern ("Users.%", "Fans.1.%") gives only the rows it matches.
  virtual CRet GetGroups(const std::string& user, const CParam& names, const COid& firstInst,
                         uint32_t maxRows) const = 0;
  CRet GetGroup(const std::string& user, const CParam& names, const COid& firstInst, uint32_t maxRows) const {
    return GetGroups(user, names, firstInst, maxRows);
  }
  CRet GetList(const std::string& user, const CParam& names, const COid& firstInst, uint32_t maxRows) const {
    return GetGroups(user, names, firstInst, maxRows);
  }
  // Groups as stores: Val() = {"groups": {name: {"rows": [{"inst": ".1", label: value,
  // ...}]}}, "revision": n}; n counts every change of data; when revision equals the
  // current one the groups are left out (nothing changed since).
  virtual CRet GetStores(const std::string& user, const CParam& names, uint64_t revision, const COid& firstInst,
                         uint32_t maxRows) const = 0;
  // Rights of user on the variables matching the filter: {label: {"read": b, "write": b}}.
  virtual CRet GetPermissions(const std::string& user, const CParam& filter) const = 0;
  // Declarations: {label: spec} and {group: spec} (CVarSpec / CGroupSpec JSON forms).
  virtual CRet GetVarSpecs(const CParam& filter) const = 0;
  virtual CRet GetGroupSpecs(const CParam& filter) const = 0;

  // The access check: success when user may read (write false) or write (write true)
  // label; otherwise a failure whose message says why.
  virtual CRet CheckAccess(const std::string& user, const std::string& label, bool write) const = 0;
};

}  // namespace Talon
