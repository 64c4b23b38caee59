// Who acts in a request: a live session, or the request's credentials; a login makes a
// new session and sets the "user" cookie.
#include "Actions.h"
#include "CSessionManager.h"
#include "CWebAuth.h"
#include "PercentEncode.h"
#include "UigateLog.h"

namespace Talon {

namespace {

// What a cookie value may hold as it is: printable ASCII but separators and "%".
bool IsCookieSafe(unsigned char c) {
  return c > 0x20 && c < 0x7F && c != ';' && c != ',' && c != '"' && c != '\\' && c != '%';
}

}  // namespace

std::string CookieText(const std::string& user) { return PercentEncode(user, IsCookieSafe); }

CRet Authenticate(CCgi& cgi, CTalonClient& client) {
  CSessionManager sessions;
  CWebAuth auth;
  m_Log.debug("%s:%i", __FUNCTION__, __LINE__);
  CRet session = sessions.GetUsername(cgi);
  if (session.Success()) return session;

  const std::string user = cgi.GetREQValue("user", "");
  if (user.empty()) {
    CRet ret("User is not logged-in.", false, 1);
    ret.Val().Clear();
    return ret;
  }
  const std::string sid = cgi.GetREQValue("sid", "");
  const std::string pass = cgi.GetREQValue("pass", "");
  const std::string action = cgi.GetREQValue("action", "");
  const std::string type = cgi.GetREQValue("type", "");
  // A credential login ends the session it presents, whatever the outcome: no fixation.
  sessions.ExpireSession(sid);
  CRet ret = type == "1" ? auth.AuthenticateTacacsUser(user, pass, client) : auth.AuthenticateUser(user, pass, client);
  if (ret.Success() && action == "talon.login") {
    const std::string newSid = sessions.CreateSession(user);
    if (newSid.empty()) return CRet("Failed to create session.", false, 6);
    CParam value(PARAM_OBJECT);
    value["sid"] = newSid;
    value["user"] = user;
    ret.Val() = value;
    cgi.Write("Set-Cookie: user=" + CookieText(user) + "; path=/;\n");
  }
  return ret;
}

}  // namespace Talon
