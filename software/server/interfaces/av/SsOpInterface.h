// SsOpInterface: the control-object base that turns framework variables into link
// operations and link operations back into variables. A client write of a mapped setting
// goes out at once as a Set operation (an action too, after which its variable is reset to
// "0"); the framework's end of a transaction closes whatever was sent with one
// TransactionEnd; a received status operation is found by op id and index bytes and
// published. The subclass supplies the link (SendOpToSS) and the receive thread.
//
// Threads: ExecuteOp and HandleTalonEvent on the framework's request threads (one at a time
// per object, by the engine's delivery rule); HandleStatusUpdate and the multi-part set
// (m_multiOpParts) only on the subclass's receive thread; CreateAndSendOpToSs and
// SendTransactionEndToSs on both, hence the atomic m_sentSinceTxnEnd. The mapping tables
// are filled during construction and only read afterwards.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "link/COpSsData.h"
#include "CSharedPtr.h"
#include "Interface.h"
#include "link/SsOp.h"
#include "link/iCommOpHandler.h"

class SsOpInterface : public Interface, public iCommOpHandler {
 public:
  SsOpInterface(Talon::CServerDataEngine& engine, const std::string& category, const Talon::COid& instance);
  ~SsOpInterface() override;

  void HandleTalonEvent(Talon::TalonEvent_e event) override;
  void ExecuteOp(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;
  void SendSettingToSs(CMappedBase* item, const Talon::CParam& value) override;
  void SendTransactionEndToSs(bool force) override;
  void SendOpSyncToSs() override;

  // The link send; nothing here, the subclass writes to its link.
  virtual void SendOpToSS(SsOp& op);
  virtual void StatusOpAdd(XP::CSharedPtr<SsOp> op);
  virtual void StatusOpRemove(XP::CSharedPtr<SsOp> op);
  virtual void StatusOpRemoveAll(XP::CSharedPtr<SsOp> op);
  // A joined multi-part status value; nothing here (no sender of this system uses one).
  virtual void HandleOpMulti(const unsigned& opId, const unsigned char* data, unsigned size);
  void HandleCommOp(XP::CSharedPtr<SsOp> op) override;

  // One Set operation of the item with the value; marks the transaction as having sent.
  void CreateAndSendOpToSs(COpSsData* item, const Talon::CParam& value);
  void CreateSsOp(SsOp& op, COpSsData* item, OpType_e type, const Talon::CParam& value);
  void CreateSsOp(SsOp& op, COpSsData* item, unsigned opId, OpType_e type, const Talon::CParam& value);
  // The value's bytes in the link encoding of type; no data when the value cannot be formed.
  void SetOpData(DataVarType_e type, const Talon::CParam& value, SsOp& op);

  // A received status operation, by type (receive thread only).
  void HandleStatusUpdate(XP::CSharedPtr<SsOp> op);
  void StatusOpSet(XP::CSharedPtr<SsOp> op);
  void StatusOpMultiCombiner(XP::CSharedPtr<SsOp> op);
  std::string GetOpDataAsString(XP::CSharedPtr<SsOp> op, DataVarType_e type);

  // Set opId = 1 at index [1]; with endTransaction a TransactionEnd follows.
  void RequestSsStatus(unsigned opId, bool endTransaction);
  // Every status item of the table with the group's current value at inst; no
  // TransactionEnd (the caller sends one later).
  void SendFeaturesToSs(const std::string& label, Talon::COid inst, COpSsData** table);

 protected:
  // Sends op then a TransactionEnd, without touching m_sentSinceTxnEnd: the senders outside
  // the mapping close their own operations.
  void SendOpAndTransactionEnd(SsOp& op);
  // A Set operation of opId at index [1] (one VT_UINT8 value), as the direct senders use.
  static SsOp MakeDirectOp(unsigned opId);

  Talon::COid m_instance;
  std::atomic<bool> m_sentSinceTxnEnd{false};
  std::vector<XP::CSharedPtr<SsOp>> m_multiOpParts;

 private:
  void DiscardMultiOp(const char* why, unsigned opId, unsigned count, unsigned part);

  unsigned m_multiOpCount = 0;  // part count of the set in m_multiOpParts
};
