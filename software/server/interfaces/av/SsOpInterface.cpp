// SsOpInterface: client writes to link operations, the transaction-end rule, received
// status operations and the reassembly of multi-part ones. The value encodings are in
// SsOpData.cpp.
#include "SsOpInterface.h"

#include <log4cpp/Category.hh>

#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"

namespace {

// The reading half of the multi-part helpers: a part's index holds [count, part].
namespace MultiOpHelper {

// Both numbers are read with the same width, and a type other than the two wider ones is treated
// as VT_UINT8. The outputs are written only once both reads have succeeded, so on false the caller
// still has its own initial values.
bool GetOpCounts(const XP::CSharedPtr<SsOp>& op, unsigned& count, unsigned& part, DataVarType_e type) {
  if (type != VT_UINT32 && type != VT_UINT16) type = VT_UINT8;
  CIndex index(op->GetIndexList(), {type, type});
  unsigned values[2] = {0, 0};
  if (!index.Deserialize() || !index.GetIndex(0, values[0]) || !index.GetIndex(1, values[1])) return false;
  count = values[0];
  part = values[1];
  return true;
}

// One byte for each number limits a set to 255 parts; index bytes 3, 1 mean part 1 of 3.
bool GetOpCountsU8(const XP::CSharedPtr<SsOp>& op, unsigned& count, unsigned& part) {
  return GetOpCounts(op, count, part, VT_UINT8);
}

// Joins in vector order without looking at part numbers, which is right only because
// StatusOpMultiCombiner appends parts strictly in sequence.
std::vector<unsigned char> ConcatOpData(const std::vector<XP::CSharedPtr<SsOp>>& parts) {
  std::vector<unsigned char> joined;
  for (const XP::CSharedPtr<SsOp>& p : parts) {
    const std::vector<unsigned char> data = p->GetRawData();
    joined.insert(joined.end(), data.begin(), data.end());
  }
  return joined;
}

}  // namespace MultiOpHelper

// Shared constant templates. The senders copy them first, because SendOpToSS takes a non-const
// reference and a subclass may alter what it is given.
const SsOp kTransactionEnd(TransactionEnd, 0);
const SsOp kSync(Sync, 0);

}  // namespace

SsOpInterface::SsOpInterface(Talon::CServerDataEngine& engine, const std::string& category,
                             const Talon::COid& instance)
    : Interface(engine, category), m_instance(instance) {}

SsOpInterface::~SsOpInterface() = default;

void SsOpInterface::HandleTalonEvent(Talon::TalonEvent_e event) {
  // Not forced, so a transaction in which no mapped item was sent puts no TransactionEnd on the
  // link.
  if (event == Talon::TALON_EVENT_TXN_END) SendTransactionEndToSs(false);
}

// The variable's schema type picks the mapping table to search. A setting without a mapping goes
// to HandleUnmappedSetting; an action without one, or a variable of another schema type, is passed
// over silently.
void SsOpInterface::ExecuteOp(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) {
  const std::string value = op.Value().ToString();
  m_logger.debug("%s %s%s = %s", "ExecuteOp", op.Label().c_str(), op.Inst().OidStr().c_str(), value.c_str());
  const Talon::CVar var(op.Label(), op.Inst());
  switch (op.VarSpec().GetSchemaType()) {
    case Talon::SCHEMA_SETTING:
      if (CMappedData<COpSsData>* mapped = GetMappedSetting<COpSsData>(var))
        CreateAndSendOpToSs(&mapped->GetData(), op.Value());
      else
        HandleUnmappedSetting(op, txn, engine);
      break;
    case Talon::SCHEMA_ACTION:
      if (CMappedData<COpSsData>* mapped = GetMappedAction<COpSsData>(var)) {
        CreateAndSendOpToSs(&mapped->GetData(), op.Value());
        // The reset comes after the send but does not depend on its outcome, since SendOpToSS
        // reports none.
        m_engine.UpdateVar(op.Label(), op.Inst(), "0", false, Talon::CParam(Talon::PARAM_OBJECT), true);
      }
      break;
    default:
      break;
  }
}

void SsOpInterface::SendSettingToSs(CMappedBase* item, const Talon::CParam& value) {
  // The cast gives null for a null item or one that carries another kind of data, and then nothing
  // is sent.
  if (CMappedData<COpSsData>* mapped = dynamic_cast<CMappedData<COpSsData>*>(item))
    CreateAndSendOpToSs(&mapped->GetData(), value);
}

void SsOpInterface::SendTransactionEndToSs(bool force) {
  // The exchange reads and clears the flag in one step, so two threads ending at once cannot both
  // claim the same sends. It must stay the left operand: with force first, a forced call would
  // skip the exchange, leave the flag set and cause a second TransactionEnd later.
  if (m_sentSinceTxnEnd.exchange(false) || force) {
    SsOp end(kTransactionEnd);
    SendOpToSS(end);
  }
}

void SsOpInterface::SendOpSyncToSs() {
  SsOp sync(kSync);
  SendOpToSS(sync);
}

void SsOpInterface::SendOpToSS(SsOp&) {}

void SsOpInterface::HandleCommOp(XP::CSharedPtr<SsOp>) {}

void SsOpInterface::HandleOpMulti(const unsigned&, const unsigned char*, unsigned) {}

void SsOpInterface::CreateAndSendOpToSs(COpSsData* item, const Talon::CParam& value) {
  m_logger.debug("%s: %s(%d): %s", "CreateAndSendOpToSs", item->GetName().c_str(), static_cast<int>(item->GetOpId()),
                 value.ToString().c_str());
  SsOp op;
  CreateSsOp(op, item, Set, value);
  SendOpToSS(op);
  // Set after the send on purpose. If it were set before, the other thread could take the flag and
  // send its TransactionEnd ahead of this operation, leaving the operation unclosed. In this
  // order, an end that slips in between leaves the flag to be raised here, and the next end closes
  // the operation.
  m_sentSinceTxnEnd.store(true);
}

void SsOpInterface::CreateSsOp(SsOp& op, COpSsData* item, OpType_e type, const Talon::CParam& value) {
  CreateSsOp(op, item, item->GetOpId(), type, value);
}

// The separate opId lets a caller send an item's index and data type under another operation id.
// The index bytes are taken as they stand, which is why SendFeaturesToSs serializes the index
// beforehand.
void SsOpInterface::CreateSsOp(SsOp& op, COpSsData* item, unsigned opId, OpType_e type, const Talon::CParam& value) {
  op.SetOpType(type);
  op.SetOpId(opId);
  op.SetIndexList(item->GetIndex().GetIndexStream());
  SetOpData(item->GetDataType(), value, op);
}

SsOp SsOpInterface::MakeDirectOp(unsigned opId) {
  SsOp op(Set, opId);
  op.SetIndexList({1});
  return op;
}

void SsOpInterface::SendOpAndTransactionEnd(SsOp& op) {
  SendOpToSS(op);
  SsOp end(kTransactionEnd);
  SendOpToSS(end);
}

// Neither path raises m_sentSinceTxnEnd. After a call with endTransaction false, an unforced
// SendTransactionEndToSs may therefore send nothing, and the caller has to make sure an end
// follows.
void SsOpInterface::RequestSsStatus(unsigned opId, bool endTransaction) {
  SsOp op = MakeDirectOp(opId);
  op.SetDataU8(1);
  if (!endTransaction) {
    SendOpToSS(op);
    return;
  }
  SendOpAndTransactionEnd(op);
  m_logger.debug("RequestSsStatus");
}

// Fetches the whole group in one query, then looks each value up by group label, instance text and
// variable name. The table is an array of pointers ended by a null entry; entries that are not
// status variables are skipped.
void SsOpInterface::SendFeaturesToSs(const std::string& label, Talon::COid inst, COpSsData** table) {
  m_logger.debug("%s", "SendFeaturesToSs");
  Talon::CParam names(Talon::PARAM_LIST);
  names.AddParam(label);
  Talon::CRet answer = m_engine.GetGroups(Talon::DB_AUTH_USER, names, Talon::COid(".0"), 0);
  if (answer.Val().IsEmpty() || table == nullptr) return;
  const Talon::CParam& values = answer.Val()[label][inst.OidStr()];
  for (; *table != nullptr; ++table) {
    if (GetSchemaType((*table)->GetName()) != Talon::SCHEMA_STATUS) continue;
    // Serialize works on a copy because the mapping tables are shared between threads and must not
    // change after construction.
    COpSsData item(**table);
    item.GetIndex().Serialize();
    SsOp op;
    CreateSsOp(op, &item, Set, values[item.GetName()]);
    // This bypasses CreateAndSendOpToSs, so the flag stays as it was; the caller's closing
    // TransactionEnd needs force unless a mapped send has raised it.
    SendOpToSS(op);
  }
}

// Operation types without a case are dropped without a log line. Add, Remove and RemoveAll are
// only logged here unless a subclass overrides their handlers.
void SsOpInterface::HandleStatusUpdate(XP::CSharedPtr<SsOp> op) {
  switch (op->GetOpType()) {
    case Set: StatusOpSet(op); break;
    case Add: StatusOpAdd(op); break;
    case Remove: StatusOpRemove(op); break;
    case RemoveAll: StatusOpRemoveAll(op); break;
    case Multi: StatusOpMultiCombiner(op); break;
    default: break;
  }
}

void SsOpInterface::StatusOpSet(XP::CSharedPtr<SsOp> op) {
  const std::vector<unsigned char> index = op->GetIndexList();
  // The id alone is not enough: the index bytes must match too, so one operation id can serve
  // several instances. An operation without a match is logged with its bytes and dropped.
  CMappedData<COpSsData>* mapped = GetMappedStatus<COpSsData>(op->GetOpId(), index);
  if (mapped == nullptr) {
    m_logger.error("StatusOpSet pMappedData is NULL! opId %u (%s) did not properly map. Data: %s", op->GetOpId(),
                   HexBytes(index).c_str(), HexBytes(op->GetRawData()).c_str());
    return;
  }
  const std::string& label = mapped->GetData().GetName();
  const Talon::COid inst(mapped->Instance());
  const std::string value = GetOpDataAsString(op, mapped->GetData().GetDataType());
  m_logger.debug("label: %s, inst: %s, valueStr: %s", label.c_str(), mapped->Instance().c_str(), value.c_str());
  Talon::CRet result = m_engine.UpdateVar(label, inst, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
  if (!result.Success())
    m_logger.error("%s StatusOpSet Failed! label %s inst %s result = %s", "StatusOpSet", label.c_str(),
                   mapped->Instance().c_str(), result.Msg().c_str());
}

void SsOpInterface::StatusOpAdd(XP::CSharedPtr<SsOp> op) {
  m_logger.error("StatusOpAdd Unhandled Add - opId %u (%s) Data: %s", op->GetOpId(),
                 HexBytes(op->GetIndexList()).c_str(), HexBytes(op->GetRawData()).c_str());
}

void SsOpInterface::StatusOpRemove(XP::CSharedPtr<SsOp> op) {
  m_logger.error("StatusOpRemove Unhandled Remove - opId %u (%s) Data: %s", op->GetOpId(),
                 HexBytes(op->GetIndexList()).c_str(), HexBytes(op->GetRawData()).c_str());
}

void SsOpInterface::StatusOpRemoveAll(XP::CSharedPtr<SsOp> op) {
  m_logger.error("StatusOpRemoveAll Unhandled Remove All - opId %u (%s) Data: %s", op->GetOpId(),
                 HexBytes(op->GetIndexList()).c_str(), HexBytes(op->GetRawData()).c_str());
}

// Parts are kept only while they arrive as 1, 2, ... count of one operation with one count:
// anything else is a broken set, dropped at once, so the serial line cannot make the set
// grow; a complete set is released as soon as it is joined.
void SsOpInterface::StatusOpMultiCombiner(XP::CSharedPtr<SsOp> op) {
  unsigned count = 0, part = 0;
  // The last two tests also rule out a count of 0, since any part from 1 up exceeds it.
  if (!MultiOpHelper::GetOpCountsU8(op, count, part) || part == 0 || part > count) {
    DiscardMultiOp("bad part numbers", op->GetOpId(), count, part);
    return;
  }
  if (part == 1) {
    // Part 1 always begins a new set, so whatever was left of an unfinished one is dropped here
    // without a log line. A set of one part starts here and is complete in the same call.
    m_multiOpParts.clear();
    m_multiOpCount = count;
  } else if (m_multiOpParts.empty() || count != m_multiOpCount || part != m_multiOpParts.size() + 1 ||
             op->GetOpId() != m_multiOpParts.front()->GetOpId()) {
    // With parts 1 and 2 of 3 held, the size is 2 and only part 3 fits. A repeated part 2 fails (2
    // is not 3) and drops the set; the part 3 that follows then finds nothing collected and is
    // dropped as well, until a new part 1 arrives.
    DiscardMultiOp("part out of sequence", op->GetOpId(), count, part);
    return;
  }
  m_multiOpParts.push_back(op);
  if (part != count) return;
  const std::vector<unsigned char> joined = MultiOpHelper::ConcatOpData(m_multiOpParts);
  m_multiOpParts.clear();
  const unsigned opId = op->GetOpId();
  if (joined.empty()) {
    m_logger.error("%s Ignoring OpId %u with a data size %u!", "StatusOpMultiCombiner", opId, 0u);
    return;
  }
  // The pointer refers to the local joined buffer and is valid only during this call, so an
  // override must copy what it keeps. The check above guarantees at least one byte.
  HandleOpMulti(opId, joined.data(), static_cast<unsigned>(joined.size()));
}

void SsOpInterface::DiscardMultiOp(const char* why, unsigned opId, unsigned count, unsigned part) {
  // Logged before the clear, so that the line shows how many parts are lost.
  m_logger.error("%s %s: opId %u part %u of %u; %zu collected parts dropped", "StatusOpMultiCombiner", why, opId,
                 part, count, m_multiOpParts.size());
  m_multiOpParts.clear();
  m_multiOpCount = 0;
}
