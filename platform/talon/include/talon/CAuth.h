// CAuth: the framework's side of web authentication: the group "Tacacs" at ".1" with
// tacacsState (saved setting) and the two internal actions the web interface sends after
// a TACACS+ check: tacacsAuthenticateUser ("user:", anything after the ":" is ignored)
// makes sure a "Users" row of login type 2 and a "UserPermissions" row exist for that user
// (never for an internal user's name); tacacsLogoutUser
// ("rowId:permRowId") removes those rows again (only rows of login type 2). The password
// part is never stored nor logged: the action's value is cleared at once. Local users and
// their hashes are the "Users" rows (CTalonServer).
// Threads: ExecuteOp on framework threads, one at a time (engine rule).
#pragma once

#include "talon/ITalonHandler.h"

namespace Talon {

class CServerDataEngine;

class CAuth : public ITalonHandler {
 public:
  explicit CAuth(CServerDataEngine& engine);
  void ExecuteOp(COpS& op, CTxnS& txn, CServerDataEngine& engine) override;

 private:
  CServerDataEngine& m_engine;
};

}  // namespace Talon
