// COpS: one write as the server runs it: the op plus the variable's spec and the user.
//
// Code may build one to call a handler directly:
//   Talon::CTxnS txn; Talon::COpS op("networkadapterApplyNew", inst, "1");
//   handler.ExecuteOp(op, txn, engine);
//
// Threads: a plain value.
#pragma once

#include <string>

#include "talon/COp.h"
#include "talon/CVarSpec.h"

namespace Talon {

class COpS : public COp {
 public:
  COpS() = default;
  // The spec is looked up in CVarSpecFactory.
  COpS(const std::string& label, const COid& inst, const CParam& value, const std::string& user = "talon.server");
  COpS(const COp& op, const std::string& user);

  const CVarSpec& VarSpec() const { return m_spec; }
  const std::string& User() const { return m_user; }

  // Row handlers mark the phases they have done (two-phase row operations).
  void MarkRecorded() { m_recorded = true; }
  void MarkExecuted() { m_executed = true; }
  bool IsRecorded() const { return m_recorded; }
  bool IsExecuted() const { return m_executed; }

 protected:
  CVarSpec m_spec;
  std::string m_user;
  bool m_recorded = false;
  bool m_executed = false;
};

}  // namespace Talon
