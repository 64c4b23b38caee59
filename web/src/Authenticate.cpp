// Who acts in a request: a live session, or the request's credentials; a login makes a
// new session and sets the "user" cookie.
//
// Credentials are throttled per client address and per name (LoginThrottle) before any
// check; each checked failed login is logged with the name and the address (never the
// password), a refused one once per wait.
#include "Actions.h"
#include "CSessionManager.h"
#include "CWebAuth.h"
#include "LoginThrottle.h"
#include "PercentEncode.h"
#include "UigateLog.h"

namespace Talon {

namespace {

// What a cookie value may hold as it is: printable ASCII but separators and "%".
bool IsCookieSafe(unsigned char c) {
  return c > 0x20 && c < 0x7F && c != ';' && c != ',' && c != '"' && c != '\\' && c != '%';
}

// A name as a log line may show it: printable, %-encoded otherwise, at most 64 bytes kept.
bool IsLogSafe(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '%'; }
std::string LogText(const std::string& text) {
  const size_t keep = CWebAuth::kMaxUserBytes;
  return PercentEncode(text.substr(0, keep), IsLogSafe) + (text.size() > keep ? "..." : "");
}

// The first value of name: the body's before the query string's, as GetREQValue gives.
std::string FirstValue(const CRequestParser::Pairs_t& body, const CRequestParser::Pairs_t& query,
                       const std::string& name) {
  for (const auto* pairs : {&body, &query})
    for (const auto& p : *pairs)
      if (p.first == name) return p.second;
  return std::string();
}

}  // namespace

std::string CookieText(const std::string& user) { return PercentEncode(user, IsCookieSafe); }

CRet CheckCredentials(const std::string& user, const std::string& pass, const std::string& type,
                      const std::string& address, CTalonClient& client) {
  LoginThrottle& throttle = LoginThrottle::Instance();
  const char* const from = address.empty() ? "(local)" : address.c_str();
  double wait = 0;
  bool report = false;
  if (!throttle.MayTry(address, user, &wait, &report)) {
    // Answered as a wrong password, at once: guessing learns nothing and costs no hash.
    // Logged once per wait, so that a flood does not fill the log.
    if (report)
      m_Log.warn("login of '%s' from %s failed: too many failures, tries refused for %.0f s", LogText(user).c_str(),
                 from, wait + 0.5);
    return CRet("Failed to authenticate user.", false, 2);
  }
  CWebAuth auth;
  CRet ret = type == "1" ? auth.AuthenticateTacacsUser(user, pass, client) : auth.AuthenticateUser(user, pass, client);
  if (ret.Success()) {
    throttle.Succeeded(user);
  } else if (ret.Code() == 2 || ret.Msg() == "Logging to TACACS+ server failed.") {
    throttle.Failed(address, user);
    m_Log.warn("login of '%s' from %s failed", LogText(user).c_str(), from);
  }
  return ret;
}

bool MayStoreUploads(const CRequestParser::Pairs_t& body, const CRequestParser::Pairs_t& query, const CRequestIo& io,
                     CTalonClient& client, CredentialCheck_t& check) {
  if (CSessionManager().IsLive(FirstValue(body, query, "sid"))) return true;
  check.user = FirstValue(body, query, "user");
  if (check.user.empty()) return false;
  check.pass = FirstValue(body, query, "pass");
  check.type = FirstValue(body, query, "type");
  check.result = CheckCredentials(check.user, check.pass, check.type, io.GetEnv("REMOTE_ADDR"), client);
  check.done = true;
  return check.result.Success();
}

CRet Authenticate(CCgi& cgi, CTalonClient& client, const CredentialCheck_t* earlier) {
  CSessionManager sessions;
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
  // The same credentials checked before the request's files were stored count once.
  CRet ret = earlier && earlier->done && earlier->user == user && earlier->pass == pass && earlier->type == type
                 ? earlier->result
                 : CheckCredentials(user, pass, type, cgi.Request().GetEnv("REMOTE_ADDR"), client);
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
