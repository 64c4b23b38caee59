// COp, COpS, CRowS and CTxn: construction and the CParam (wire) forms.
#include "talon/COp.h"

#include "talon/COpS.h"
#include "talon/CRowS.h"
#include "talon/CTxn.h"
#include "talon/CVarSpecFactory.h"

namespace Talon {

bool COp::FromParam(const CParam& p, COp& out) {
  // The const lookup yields an empty node for a missing key, so an absent label fails here without
  // being added to p. On every failure out keeps its former content.
  if (!p.IsObject() || !p["label"].IsString() || p["label"].ToString().empty()) return false;
  const CParam& inst = p["inst"];
  if (!inst.IsString() && !inst.IsNull()) return false;
  COid oid(inst.ToString());
  // COid turns text it cannot parse into an empty id, so "inst": ".1.x" is refused here.
  if (oid.IsEmpty()) return false;
  out = COp(p["label"].ToString(), oid, p["value"]);
  return true;
}

// The specification is looked up once, by label, when the object is built.
COpS::COpS(const std::string& label, const COid& inst, const CParam& value, const std::string& user)
    : COp(label, inst, value), m_spec(CVarSpecFactory::GetVarSpec(label)), m_user(user) {}

COpS::COpS(const COp& op, const std::string& user)
    : COp(op), m_spec(CVarSpecFactory::GetVarSpec(op.Label())), m_user(user) {}

// The base operation is addressed to the row instance and carries the row status as its value; the
// column values are kept apart in m_values.
CRowS::CRowS(const std::string& opLabel, const std::string& list, const COid& listInst, const COid& rowInst,
             int rowStatus, const CParam& values, const std::string& user)
    : COpS(opLabel, rowInst, CParam(rowStatus), user),
      m_list(list),
      m_listInst(listInst),
      m_rowStatus(rowStatus),
      m_values(values) {}

CParam CTxn::ToParam() const {
  CParam p(PARAM_OBJECT);
  CParam& ops = p["ops"];
  // Makes "ops" a list even when there are no operations, since FromParam refuses anything but a
  // list.
  ops.Clear(PARAM_LIST);
  for (const auto& op : m_ops) ops.AddParam(CParam(op));
  return p;
}

bool CTxn::FromParam(const CParam& p, CTxn& out) {
  out.Clear();
  const CParam& ops = p["ops"];
  if (!ops.IsList()) return false;
  for (size_t i = 0; i < ops.Length(); ++i) {
    COp op;
    if (!COp::FromParam(ops[i], op)) {
      // All or nothing: operations already added are dropped when a later one is malformed.
      out.Clear();
      return false;
    }
    out.AddOp(op);
  }
  return true;
}

}  // namespace Talon
