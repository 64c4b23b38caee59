// The request loop's dispatch: the action table, the usage text and serving one request.
#include <exception>
#include <iterator>

#include "Actions.h"
#include "UigateLog.h"

namespace Talon {

namespace {

struct Entry_t {
  const char* action;
  ActionHandler_t handler;
};

// Names are matched exactly, including case. talon.users, talon.tacacsState and talon.login are
// absent because ServeRequest answers them before it looks here.
const Entry_t handlers[] = {
    {"talon.vars", GetVars},
    {"talon.varsbyvalue", GetVarsByValue},
    {"talon.bulk", GetBulk},
    {"talon.groups", GetGroups},
    {"talon.stores", GetStores},
    {"talon.alarms", GetAlarms},
    {"talon.setpass", SetPass},
    {"talon.encryptpass", EncryptPass},
    {"talon.txn", SendTxn},
    {"talon.update", UpdateUnit},
    {"talon.varspecs", GetVarSpecs},
    {"talon.groupspecs", GetGroupSpecs},
    {"talon.log", GetLog},
    {"talon.logout", Logout},
    {"talon.logoutTacacs", LogoutTacacs},
    {"talon.usage", GetUsage},
    {"talon.diagnostics", GetDiagnostics},
    {"talon.downloadfile", DownloadFile},
    {"talon.profiledownload", GetProfile},
    {"talon.profileupload", UploadProfile},
    {"talon.setproductinfo", SetProductInfo},
    {"talon.permissions", GetPermissions},
    {"talon.useraccessupload", UploadUserAccess},
    {"talon.uploadfile", UploadFile},
    {"talon.uploadfileinchunks", UploadFileInChunks},
    {"talon.csrdownload", GetCSR},
    {"cmd.inbandupdate", InbandUpdate},
    {"cmd.inbandadddevices", InbandAddDevices},
    {"talon.reboot", Reboot},
};

// emplace keeps the first entry for a name, so a later duplicate in the array would be ignored
// without an error.
std::map<std::string, ActionHandler_t> BuildTable() {
  std::map<std::string, ActionHandler_t> table;
  for (const auto& e : handlers) table.emplace(e.action, e.handler);
  return table;
}

}  // namespace

// Built during static initialization and const afterwards. The array it reads holds only literals
// and function addresses, so it is ready by then; another source file's static initializer must
// not rely on this map being filled.
const std::map<std::string, ActionHandler_t> g_ActionHandlers = BuildTable();

// Wraps a result in the four-field object that ServeRequest sends for refusals, login and failed
// authentication. The action handlers get the CCgi and write their own replies.
CParam ResultParam(const CRet& ret) {
  CParam full(PARAM_OBJECT);
  full["success"] = ret.Success();
  full["code"] = ret.Code();
  full["msg"] = ret.Msg();
  full["val"] = ret.Val();
  return full;
}

// kJsonContent must precede the serialized value, and each call writes both, so a reply should go
// through here once.
void WriteJson(CCgi& cgi, const CParam& value, bool pretty) {
  cgi.Write(kJsonContent);
  cgi.Write(value.Serialize(pretty));
}

void GetUsage(const std::string&, const CParam&, CCgi& cgi, CTalonClient&) {
  CParam usage(PARAM_OBJECT);
  usage["wildcards"]["%%"] = "matches 0 to N characters";
  usage["wildcards"]["_"] = "matches 1 character";
  // A reference into usage, so the assignments below fill that tree in place.
  CParam& get = usage["GET"]["action"];
  get["vars"]["value"] = "variable or array of variables";
  get["vars"]["params"] = CParam();
  get["groups"]["value"] = "group or array of groups";
  get["groups"]["params"]["firstInst"] = "first instance to return";
  get["groups"]["params"]["maxRows"] = "max rows within the group to return, defaults to 0 (all)";
  get["bulk"]["value"] = "variable or array of variables";
  get["bulk"]["params"]["max"] = "max rows to return, defaults to 0 (all)";
  get["bulk"]["params"]["limit"] = "set to true to stop returning rows when varname changes, defaults to false";
  get["varspecs"]["value"] = "label or array of variables";
  get["varspecs"]["params"] = CParam();
  get["groupspecs"]["value"] = "label or array of group names";
  get["groupspecs"]["params"] = CParam();
  usage["POST"] = "TODO";
  usage["authentication"]["logout"]["logout"] = "set to any value to logout";
  usage["authentication"]["login"]["user"] = "username";
  usage["authentication"]["login"]["pass"] = "password";
  usage["authentication"]["login"]["sess"] = "'true' to create a session, 'false' by default";
  WriteJson(cgi, usage);
}

// Serves one request in a fixed order: refusals found while reading it, then authentication, then
// the actions with their own branch, then the table. Each path ends in one reply or one handler
// call.
void ServeRequest(CRequestIo& io, const std::string& uploadPath, CTalonClient& client) {
  // Shared by the upload callback and Authenticate, so both work with the same credential check.
  // It is declared before cgi because the callback captures it by reference.
  CredentialCheck_t check;
  CCgi cgi(uploadPath, io, [&](const CRequestParser::Pairs_t& body, const CRequestParser::Pairs_t& query) {
    return MayStoreUploads(body, query, io, client, check);
  });
  // If the callback already completed a check, its result explains the refusal; otherwise the
  // generic not-logged-in message is sent. Either way Authenticate is not called.
  if (cgi.IsUnauthenticated()) {
    WriteJson(cgi, ResultParam(check.done ? check.result : CRet("User is not logged-in.", false, 1)), true);
    return;
  }
  if (cgi.IsRefused()) {
    WriteJson(cgi, ResultParam(CRet("Parameters missing in request.", false, 1)));
    return;
  }
  // The outcome is not tested at once, because the next two branches run whatever it is and pass a
  // fixed user name instead of the one in auth.
  CRet auth = Authenticate(cgi, client, &check);
  const std::string action = cgi.GetREQValue("action", "");
  const CParam params(cgi.GetREQValue("params", ""), true);
  if (action == "talon.users") {
    GetUsers("talon.uigate", params, cgi, client);
  } else if (action == "talon.tacacsState") {
    GetTacacsState("talon.uigate", params, cgi, client);
  } else if (action == "talon.login" || !auth.Success()) {
    // A login is answered with the authentication result itself, success or failure. Any other
    // action that failed authentication gets the same reply, so the table is reached only after
    // success.
    WriteJson(cgi, ResultParam(auth), true);
  } else {
    // On success the result's value carries the user name, which becomes the handler's first
    // argument.
    const std::string user = auth.Val().ToString();
    // A missing action parameter gives "", which is not in the table, so it gets the usage text
    // just as an unknown name does.
    auto h = g_ActionHandlers.find(action);
    (h == g_ActionHandlers.end() ? GetUsage : h->second)(user, params, cgi, client);
  }
}

}  // namespace Talon
