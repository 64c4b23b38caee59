// The framework's side of web authentication (see CAuth.h).
#include "talon/CAuth.h"

#include <log4cpp/Category.hh>

#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/CServiceModel.h"
#include "talon/InternalUsers.h"

namespace Talon {

namespace {

log4cpp::Category& Log() { return log4cpp::Category::getInstance("talon.auth"); }

}  // namespace

CAuth::CAuth(CServerDataEngine& engine) : m_engine(engine) {
  using V = CServiceModel::Var_t;
  CServiceModel::DeclareGroupOnce(
      "Tacacs", false, false,
      {V{"tacacsState", SCHEMA_SETTING, VAR_TYPE_INT, VAR_STORAGE_SAVED, VAR_ACCESS_ADMIN},
       V{"tacacsAuthenticateUser", SCHEMA_ACTION, VAR_TYPE_STRING, VAR_STORAGE_MEMORY, VAR_ACCESS_INTERNAL},
       V{"tacacsLogoutUser", SCHEMA_ACTION, VAR_TYPE_STRING, VAR_STORAGE_MEMORY, VAR_ACCESS_INTERNAL}});
  m_engine.CreateGroup("Tacacs", COid(1), this, CParam(), CParam(), CParam());
}

void CAuth::ExecuteOp(COpS& op, CTxnS&, CServerDataEngine& engine) {
  // tacacsState is a plain setting: only the two actions are carried out (and cleared).
  if (op.Label() != "tacacsAuthenticateUser" && op.Label() != "tacacsLogoutUser") return;
  std::string value = op.Value().ToString();
  size_t colon = value.find(':');
  std::string first = value.substr(0, colon);
  std::string second = colon == std::string::npos ? std::string() : value.substr(colon + 1);
  // The value may hold a password: it must not stay in the engine.
  engine.UpdateVar(op.Label(), op.Inst(), "", false, CParam(PARAM_OBJECT), false);
  if (op.Label() == "tacacsAuthenticateUser" && IsInternalUser(first)) {
    // The rows are inserted past the transaction check that refuses these names.
    Log().warn("TACACS+ login of the reserved name %s refused", first.c_str());
  } else if (op.Label() == "tacacsAuthenticateUser" && !first.empty()) {
    COid row = COid::Format("v", first);
    if (!engine.GetVar(DB_AUTH_USER, "usersUsername", row, true).Success()) {
      CParam user(PARAM_OBJECT);
      user["usersUsername"] = first;
      user["usersLoginType"] = "2";
      engine.InsertRow("Users", COid(0), row, user, CParam(), CParam());
      CParam perm(PARAM_OBJECT);
      perm["userpermissionsUsername"] = first;
      perm["userpermissionsLevel"] = 2;  // operator: TACACS+ gives no finer level here
      engine.InsertRow("UserPermissions", COid(0), row, perm, CParam(), CParam());
      Log().info("TACACS+ user %s added", first.c_str());
    }
  } else if (op.Label() == "tacacsLogoutUser" && !first.empty()) {
    COid row(first);
    if (engine.GetVar(DB_AUTH_USER, "usersLoginType", row, true).Val().ToString() != "2") return;
    engine.RemoveRow("Users", COid(0), row, false);
    if (!second.empty()) engine.RemoveRow("UserPermissions", COid(0), COid(second), false);
  }
}

}  // namespace Talon
