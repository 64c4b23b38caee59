/*
 * Applies the shared IGMP row rule to the whole unit, and checks that failover and restore
 * triggers fit together when a transaction changes either. One read fetches both trigger labels
 * along with the changes. The changes decide which instances are walked, while both values of a
 * pair come from the read answer, so changing one trigger is still judged against its partner.
 */
#include "InputSubsystemValidator.h"

#include "IgmpRowRule.h"
#include "ValidatorSupport.h"
#include "talon/CDBImage.h"
#include "talon/CDataEngine.h"
#include "talon/COpS.h"
#include "talon/CValidatorCreator.h"

namespace {
Talon::CConcreteValidatorCreator<InputSubsystemValidator> s_igmpPerUnit("vmx.igmpRowStatus");

// Each name is both the label requested and the key into values and changes, so the two uses must
// stay spelled alike.
constexpr const char* kFailover = "inputFailoverTrigger";
constexpr const char* kRestore = "inputSrcRestoreTrigger";

// Judges the pair of every changed instance of changedLabel; stops at the first refusal.
Talon::CRet WalkPairs(const Talon::CParam& values, const Talon::CParam& changes, const char* changedLabel) {
  Talon::CRet ret(true);
  const Talon::CParam& changed = changes[changedLabel];
  for (size_t i = 0; i < changed.Length(); ++i) {
    const std::string inst = changed.GetKey(i);
    // The read passes 0 as its fallback, and a failover value of 0 is refused as unknown by
    // ValidateTriggers.
    auto failover = static_cast<InputSubsystemValidator::FailoverTrigger_e>(values[kFailover][inst].ToUInt32(0));
    auto restore = static_cast<InputSubsystemValidator::RestoreTrigger_e>(values[kRestore][inst].ToUInt32(0));
    ret = InputSubsystemValidator::ValidateTriggers(failover, restore);
    // The result is overwritten for each pair, so without this break a later good pair would hide
    // the refusal.
    if (!ret.Success()) break;
  }
  return ret;
}
}  // namespace

Talon::CRet InputSubsystemValidator::ValidateOp(Talon::COpS& op, Talon::CTxnS& txn, const Talon::CParam&,
                                                const Talon::CDataEngine& engine) const {
  Talon::CRet rows = engine.GetVars(Talon::DB_AUTH_USER, ValidatorSupport::Request({"mpegipigmpRowStatus"}));
  // The empty prefix lets created rows under any instance of the label count, which makes the
  // limit one for the unit.
  return IgmpRowRule::Judge(op, txn, rows.Val(), "mpegipigmpRowStatus", std::string(),
                            "Unit supports a maximum of 64 IGMP addresses.");
}

Talon::CRet InputSubsystemValidator::ValidateOpDependency(Talon::CDBImage& image, ValidateCondition_e,
                                                          ActionOnInvalid_e) {
  Talon::CRet ret(true);
  Talon::CParam changes;
  Talon::CRet read = image.GetVars(Talon::DB_AUTH_USER,
                                   ValidatorSupport::Request({std::string(kFailover) + ".%", std::string(kRestore) + ".%"}),
                                   changes);
  if (changes.IsNull()) return ret;
  if (changes[kFailover].Length() > 0) ret = ValidateFailoverTrigger(read.Val(), changes);
  // Runs only after the failover walk accepted, so its result cannot replace a refusal. When both
  // triggers of an instance change, the pair is judged twice with the same outcome.
  if (ret.Success() && changes[kRestore].Length() > 0) ret = ValidateRestoreTrigger(read.Val(), changes);
  return ret;
}

Talon::CRet InputSubsystemValidator::ValidateFailoverTrigger(Talon::CParam values, Talon::CParam changes) {
  return WalkPairs(values, changes, kFailover);
}

Talon::CRet InputSubsystemValidator::ValidateRestoreTrigger(Talon::CParam values, Talon::CParam changes) {
  return WalkPairs(values, changes, kRestore);
}

// Compares plain numbers so that values outside the enums can be tested too. Failover 1 accepts
// restore 1 alone, failover 2 accepts 1 to 4, and failover 3 accepts 1, 3 and 4. Failover 3 with
// restore 2 is therefore refused, though failover 2 with restore 2 passes.
Talon::CRet InputSubsystemValidator::ValidateTriggers(FailoverTrigger_e failover, RestoreTrigger_e restore) {
  Talon::CRet ret(true);
  const unsigned f = static_cast<unsigned>(failover);
  const unsigned r = static_cast<unsigned>(restore);
  if (f == 0 || f == 4) {
    ret.Fail("Unknown Failover Condition", Talon::CParam(), 0);
  } else if (f == 1 && r != 1) {
    ret.Fail("When the Switch on condition is 'Manual Only', the Restore on condition must also be 'Manual Only'",
             Talon::CParam(), 0);
  } else if (f == 2 && (r == 0 || r == 5)) {
    ret.Fail("When the Switch on condition is 'TS Sync Loss', the Restore on condition must also be 'Manual "
             "Only','PRIMARY_TS_RESTORED','TS_SYNC_LOSS','DECODE_FAILURE'",
             Talon::CParam(), 0);
  } else if (f == 3 && (r == 0 || r == 2 || r == 5)) {
    ret.Fail("When the Switch on condition is 'Decode Failure', the Restore on condition must also be 'Manual "
             "Only','TS_SYNC_LOSS','DECODE_FAILURE'",
             Talon::CParam(), 0);
  }
  return ret;
}
