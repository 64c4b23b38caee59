// ITalonHandler: what the data engine calls on the object that owns a group or list.
//
// Every operation has a default that does nothing, except ValidateOpDependency (accepts:
// CRet(true)) and GetVolatileVal (answers the text
// "ERROR: Please overrideGetVolatileVal() in your class!").
//
// Delivery rule: the engine never runs two of ExecuteOp, HandleTalonEvent, the row
// operations, ValidateOpDependency or GetVolatileVal of one object at the same time, nor
// any of them together with that object's IManagedEventSink::HandleEvent (the engine
// serializes per most-derived object, re-entrantly: a call from inside a delivery on the
// same thread goes straight through). A handler therefore needs no lock for state that
// only these calls touch. See IManagedEventSink.h for what a handler must not do.
//
// Destroying a handler removes it from every engine's registrations.
#pragma once

#include <string>

#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/CRet.h"
#include "talon/TalonEvent_e.h"

namespace Talon {

class CDBImage;
class COpS;
class CRowS;
class CTxnS;
class CServerDataEngine;
class CVarSpec;
class CTalonFile;

class ITalonHandler {
 public:
  enum ValidateCondition_e { VALIDATE_ON_TXN = 0 };
  enum ActionOnInvalid_e { REJECT_TXN = 0 };

  ITalonHandler() = default;
  ITalonHandler(const ITalonHandler&) = default;
  ITalonHandler& operator=(const ITalonHandler&) = default;
  virtual ~ITalonHandler();

  virtual void HandleTalonEvent(TalonEvent_e) {}
  virtual CRet ValidateOpDependency(CDBImage&, ValidateCondition_e, ActionOnInvalid_e) { return CRet(true); }
  virtual void RecordRowDestroy(COpS&, CTxnS&, CServerDataEngine&) {}
  virtual void RecordRowCreate(CRowS&, CTxnS&, CServerDataEngine&) {}
  virtual void ExecuteRowDestroy(COpS&, CTxnS&, CServerDataEngine&) {}
  virtual void ExecuteRowCreate(CRowS&, CTxnS&, CServerDataEngine&) {}
  virtual void ExecuteTxn(CTxnS&, CServerDataEngine&) {}
  virtual void CommitTxn(CTxnS&, CServerDataEngine&) {}
  virtual void ExecuteOp(COpS&, CTxnS&, CServerDataEngine&) {}
  virtual CParam GetVolatileVal(const std::string&, const COid&, const CServerDataEngine&) const {
    return CParam("ERROR: Please overrideGetVolatileVal() in your class!");
  }
  virtual void AddSysCondition(const CVarSpec&, const COid&, CServerDataEngine&) {}
  virtual void RemoveSysCondition(const CVarSpec&, const COid&, CServerDataEngine&) {}
  virtual void AddSysEvent(const CVarSpec&, const COid&, CServerDataEngine&) {}
  virtual void InitRow(const std::string&, const COid&, const COid&, CParam&) {}
  virtual void ProcessSavedVars(const std::string&, const COid&, const COid&, const CParam&) {}
  virtual void MigrateSavedVars(const std::string&, unsigned, unsigned, CTalonFile&) {}
};

}  // namespace Talon
