// CVar: a variable instance named by label and instance; Var() is "label.1.2".
// CVarComparator orders by that text.
#pragma once

#include <string>

#include "talon/COid.h"

namespace Talon {

class CVar {
 public:
  CVar() = default;
  CVar(const std::string& label, const COid& inst) : m_label(label), m_inst(inst) {}
  const std::string& Label() const { return m_label; }
  const COid& Inst() const { return m_inst; }
  std::string Var() const { return m_label + m_inst.OidStr(); }
  bool operator==(const CVar& o) const { return m_label == o.m_label && m_inst == o.m_inst; }

 private:
  std::string m_label;
  COid m_inst;
};

struct CVarComparator {
  bool operator()(const CVar& a, const CVar& b) const { return a.Var() < b.Var(); }
};

}  // namespace Talon
