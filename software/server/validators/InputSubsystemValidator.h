// InputSubsystemValidator: two validators in one object.
// - Named validator "vmx.igmpRowStatus": at most 64 IGMP source-filter rows in the unit,
//   unicast sources only.
// - Op-dependency validator of the input selector: every input's failover trigger must
//   pair with its restore trigger.
// Stateless; called on the thread running a transaction.
#pragma once

#include "talon/CValidator.h"
#include "talon/ITalonHandler.h"

class InputSubsystemValidator : public Talon::CValidator, public Talon::ITalonHandler {
 public:
  // Any stored number is a value (the types are fixed); the rules name the unknown ones.
  enum FailoverTrigger_e : unsigned int { FAILOVER_MANUAL = 1, FAILOVER_TS_SYNC_LOSS = 2, FAILOVER_PROCESS_FAILURE = 3 };
  enum RestoreTrigger_e : unsigned int {
    RESTORE_MANUAL = 1,
    RESTORE_PRIMARY_TS_RESTORED = 2,
    RESTORE_TS_SYNC_LOSS = 3,
    RESTORE_PROCESS_FAILURE = 4
  };

  Talon::CRet ValidateOp(Talon::COpS& op, Talon::CTxnS& txn, const Talon::CParam& params,
                         const Talon::CDataEngine& engine) const override;
  Talon::CRet ValidateOpDependency(Talon::CDBImage& image, ValidateCondition_e condition,
                                   ActionOnInvalid_e action) override;

  static Talon::CRet ValidateTriggers(FailoverTrigger_e failover, RestoreTrigger_e restore);
  static Talon::CRet ValidateFailoverTrigger(Talon::CParam values, Talon::CParam changes);
  static Talon::CRet ValidateRestoreTrigger(Talon::CParam values, Talon::CParam changes);
};
