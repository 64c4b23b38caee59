// Password, logout and login-page actions.
#include "Actions.h"
#include "CSessionManager.h"
#include "CWebAuth.h"
#include "talon/COid.h"
#include "talon/Crypto.h"

namespace Talon {

void SetPass(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client) {
  cgi.Write(kJsonContent);
  const std::string password = params["password"].ToString("");
  // No password would store the digest of the empty text: anyone could then log in.
  CRet ret = password.empty() ? CRet("Parameters missing in request.", false, 1)
                              : CWebAuth().SetPassword(user, password, client);
  cgi.Write(ResultParam(ret).Serialize(false));
}

// Only computes a salt and digest for the reply; unlike SetPass it stores nothing, so neither the
// user nor the client is used.
void EncryptPass(const std::string&, const CParam& params, CCgi& cgi, CTalonClient&) {
  cgi.Write(kJsonContent);
  CParam value(PARAM_OBJECT);
  value["salt"] = Crypto::GenerateSalt();
  // The salt is read back from the reply value, so the digest belongs to exactly the text sent as
  // "salt".
  value["hash"] = Crypto::HashSha256(params["password"].ToString(""), value["salt"].ToString());
  cgi.Write(value.Serialize(false));
}

void Logout(const std::string&, const CParam&, CCgi& cgi, CTalonClient&) {
  CSessionManager sessions;
  CRet ret;
  // ret stays a success unless the session could not be ended.
  if (!sessions.ExpireSession(cgi.GetREQValue("sid", ""))) ret = CRet("Failed to Log Out, Invalid Session ID", false, 4);
  // Written for either outcome, and before WriteJson, whose content type also writes the empty
  // line that ends the headers.
  cgi.Write(CSessionManager::kCookieGone);
  WriteJson(cgi, ResultParam(ret));
}

void LogoutTacacs(const std::string& user, const CParam&, CCgi&, CTalonClient& client) {
  CRet users = client.ReadGroups(user, ListOf("Users"), COid(".0"), 0);
  CRet perms = client.ReadGroups(user, ListOf("UserPermissions"), COid(".0"), 0);
  // Stays empty when no permission row names the user; the last matching row wins.
  std::string permRow;
  const CParam& p = perms.Val()["UserPermissions"];
  for (size_t i = 0; i < p.Length(); ++i)
    if (p[i]["userpermissionsUsername"].ToString() == user) permRow = p.GetKey(i);
  const CParam& u = users.Val()["Users"];
  for (size_t i = 0; i < u.Length(); ++i) {
    // Only rows of login type "2" are logged out, one operation per row. With user row key "3" and
    // permission row key "5" the argument is "3:5".
    if (u[i]["usersUsername"].ToString() == user && u[i]["usersLoginType"].ToString() == "2")
      client.SendOp("talon.uigate", "tacacsLogoutUser", COid(".1"), u.GetKey(i) + ":" + permRow);
  }
}

// Reads as "talon.uigate", not as the acting user, whose name is ignored. Only rows of login type
// 1 are listed, each name decoded from its row key.
void GetUsers(const std::string&, const CParam&, CCgi& cgi, CTalonClient& client) {
  cgi.Write(kJsonContent);
  CRet users = client.ReadGroups("talon.uigate", ListOf("Users"), COid(".0"), 0);
  CParam names(PARAM_LIST);
  const CParam& rows = users.Val()["Users"];
  for (size_t i = 0; i < rows.Length(); ++i)
    if (rows[i]["usersLoginType"].ToInt32(0) == 1) names.AddParam(CParam(COid::Oid2Str("v", COid(rows.GetKey(i)))));
  CParam value(PARAM_OBJECT);
  value["users"] = names;
  cgi.Write(value.Serialize(false));
}

void GetTacacsState(const std::string&, const CParam&, CCgi& cgi, CTalonClient& client) {
  cgi.Write(kJsonContent);
  CRet tacacs = client.ReadGroups("talon.uigate", ListOf("Tacacs"), COid(".0"), 0);
  const CParam& rows = tacacs.Val()["Tacacs"];
  CParam value(PARAM_OBJECT);
  // The last row counts: of three rows, index 2. The length test also keeps Length() - 1 from
  // wrapping around when there are no rows; the reply then holds an empty list.
  value["tacacs"] = rows.Length() > 0 ? rows[rows.Length() - 1]["tacacsState"] : CParam(PARAM_LIST);
  cgi.Write(value.Serialize(false));
}

}  // namespace Talon
