// COp: one write of a transaction: variable label, instance and value.
//
// A client builds COps into a CTxn. An op whose label names a list (not a variable) is a
// row operation: its value is the row status (RowStatus_e): 4 or 5 create the row at the
// op's instance, 6 destroys it; writes of that row's variables in the same transaction
// become the new row's values.
//
// Threads: a plain value.
#pragma once

#include <string>

#include "talon/COid.h"
#include "talon/CParam.h"

namespace Talon {

class COp {
 public:
  COp() = default;
  COp(const std::string& label, const COid& inst, const CParam& value)
      : m_label(label), m_inst(inst), m_value(value) {}
  virtual ~COp() = default;

  const std::string& Label() const { return m_label; }
  const COid& Inst() const { return m_inst; }
  const CParam& Value() const { return m_value; }
  void SetValue(const CParam& v) { m_value = v; }

  // Reads the form CParam(COp) writes ({"label", "inst", "value"}); false when malformed.
  static bool FromParam(const CParam& p, COp& out);

 protected:
  std::string m_label;
  COid m_inst;
  CParam m_value;
};

}  // namespace Talon
