// CDBImage: the data as a transaction under validation would leave it, handed to the
// op-dependency validators (ITalonHandler::ValidateOpDependency).
//
// Threads: used only on the thread running the transaction, while it runs.
#pragma once

#include <map>
#include <string>

#include "talon/CParam.h"
#include "talon/CRet.h"

namespace Talon {

class CServerDataEngine;
class CTxnS;

class CDBImage {
 public:
  CDBImage(const CServerDataEngine& engine, const CTxnS& txn);
  virtual ~CDBImage() = default;

  // Variable read over the image: request as for CDataEngine::GetVars ("label",
  // "label.1.2", "label.%", "label%"). The value holds, per label, every instance with its
  // value as the transaction would leave it; rows the transaction creates are included
  // and rows it destroys are not. changes gets, per requested label the transaction
  // writes, the instances it writes (with their new values; a destroyed row's with the
  // values it had, its row-status variable with 6), and is null when it writes none of
  // them.
  virtual CRet GetVars(const std::string& user, const CParam& request, CParam& changes) const;

  const CTxnS& Txn() const { return m_txn; }

 private:
  const CServerDataEngine& m_engine;
  const CTxnS& m_txn;
};

}  // namespace Talon
