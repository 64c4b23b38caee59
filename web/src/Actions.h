// The web API's actions: the handler type, the action table and every handler.
//
// A handler gets the acting user, the request's "params" value, the request and the
// framework client, and writes the whole reply itself: header lines, the empty line and
// the body. JSON bodies are written compact.
// Threads: one request, one thread.
#pragma once

#include <map>
#include <string>

#include "CCgi.h"
#include "talon/CParam.h"
#include "talon/CRet.h"
#include "talon/CTalonClient.h"

namespace Talon {

typedef void (*ActionHandler_t)(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);

// Action name to handler, built once from the static table before main runs.
extern const std::map<std::string, ActionHandler_t> g_ActionHandlers;

constexpr const char* kJsonContent = "content-type: application/json\n\n";

// A filter list holding one name.
inline CParam ListOf(const char* name) {
  CParam list(PARAM_LIST);
  list.AddParam(CParam(name));
  return list;
}

// A result as a JSON value with all of "success", "code", "msg" and "val" (a CRet leaves
// out members never set).
CParam ResultParam(const CRet& ret);

// Writes the JSON content type and value (compact, or pretty).
void WriteJson(CCgi& cgi, const CParam& value, bool pretty = false);

// Serves one request: builds the CCgi, authenticates, dispatches (see ActionTable.cpp).
void ServeRequest(CRequestIo& io, const std::string& uploadPath, CTalonClient& client);

// Who acts: a live session's user, or the request's credentials (see Authenticate.cpp).
CRet Authenticate(CCgi& cgi, CTalonClient& client);
// The cookie value of a user name: bytes that could end or split the header %-encoded.
std::string CookieText(const std::string& user);

// Usage text.
void GetUsage(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
// Authentication actions.
void SetPass(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void EncryptPass(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void Logout(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void LogoutTacacs(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void GetUsers(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void GetTacacsState(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
// Variable, alarm and transaction actions.
void GetVars(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void GetVarsByValue(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void GetBulk(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void GetGroups(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void GetStores(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void GetVarSpecs(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void GetGroupSpecs(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void GetPermissions(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void SendTxn(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void GetAlarms(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);

}  // namespace Talon
