// ListMembershipV: accepts a value that is the last number of a row of one list (the
// trigger lists and the output sources). A missing list refuses without a message.
#pragma once

#include <string>

#include "talon/CValidator.h"

class ListMembershipV : public Talon::CValidator {
 public:
  ListMembershipV(const std::string& list, const std::string& message) : m_list(list), m_message(message) {}
  Talon::CRet ValidateOp(Talon::COpS& op, Talon::CTxnS& txn, const Talon::CParam& params,
                         const Talon::CDataEngine& engine) const override;

 private:
  std::string m_list;
  std::string m_message;
};

// "vmx.failoverTrigger": inputFailoverTrigger is a row of FailoverTrigger.
class FailoverTriggerV : public ListMembershipV {
 public:
  FailoverTriggerV() : ListMembershipV("FailoverTrigger", "Unsupported Failover Trigger.") {}
};

// "vmx.restoreTrigger": inputSrcRestoreTrigger is a row of RestoreTrigger.
class RestoreTriggerV : public ListMembershipV {
 public:
  RestoreTriggerV() : ListMembershipV("RestoreTrigger", "Unsupported Restore Trigger.") {}
};

// "vmx.outputSource": outputTransmitSrc is a row of OutputSrc.
class OutputSrcV : public ListMembershipV {
 public:
  OutputSrcV() : ListMembershipV("OutputSrc", "Unsupported Output Source.") {}
};
