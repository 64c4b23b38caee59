// CTxn: a transaction as a client builds it: ops applied together or not at all.
//
//   Talon::CTxn txn;
//   txn.AddOp(Talon::COp("srtinputPort", ".1", "5000"));
//   txn.AddOp(Talon::COp("Users", Talon::COid::Format("v", "bob"), 4));  // create a row
//
// Wire/CParam form: {"ops": [{"label": ..., "inst": ".1", "value": ...}, ...]}.
// Threads: a plain value.
#pragma once

#include <vector>

#include "talon/COp.h"
#include "talon/CParam.h"

namespace Talon {

class CTxn {
 public:
  CTxn() = default;
  CTxn& AddOp(const COp& op) {
    m_ops.push_back(op);
    return *this;
  }
  const std::vector<COp>& Ops() const { return m_ops; }
  size_t Size() const { return m_ops.size(); }
  void Clear() { m_ops.clear(); }

  CParam ToParam() const;
  // Reads the CParam form; false when it is malformed (out is then left empty).
  static bool FromParam(const CParam& p, CTxn& out);

 private:
  std::vector<COp> m_ops;
};

}  // namespace Talon
