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

// A credential check made while the request was read (before its files were stored).
struct CredentialCheck_t {
  bool done = false;
  std::string user, pass, type;
  CRet result;
};
// Who acts: a live session's user, or the request's credentials (see Authenticate.cpp);
// earlier: a check of the same credentials already made for this request.
CRet Authenticate(CCgi& cgi, CTalonClient& client, const CredentialCheck_t* earlier = nullptr);
// The credentials' check (local or, type "1", TACACS+), throttled and logged.
CRet CheckCredentials(const std::string& user, const std::string& pass, const std::string& type,
                      const std::string& address, CTalonClient& client);
// The store gate of a request: a live session or good credentials among the values read
// so far; a credential check is kept in check.
bool MayStoreUploads(const CRequestParser::Pairs_t& body, const CRequestParser::Pairs_t& query, const CRequestIo& io,
                     CTalonClient& client, CredentialCheck_t& check);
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

// Whether the framework lets user write label ("write" of ReadPermissions).
bool MayWrite(CTalonClient& client, const std::string& user, const std::string& label);

// Uploads (UploadActions.cpp). A whole upload: the stored file of field handed to the
// framework row "uploadInst" names; one chunk of a chunked upload (headers ChunkIndex,
// FileName, IsEnd, FileMD5); the upload result and the chunk result.
void DoUploadFile(const std::string& field, const std::string& user, const CParam& params, CCgi& cgi,
                  CTalonClient& client);
void DoUploadFileInChunks(const std::string& field, const std::string& user, const CParam& params, CCgi& cgi,
                          CTalonClient& client);
// Joins the chunk files 0 ... last of chunkDir into joined (mode 0600), its MD5 taken while
// writing. True with the digest (lower-case hex) in message when it equals expected; false
// with "The file is incomplete." (a chunk missing, another digest) or "Failed to merge
// chunks." (a write failed). The caller removes what a failure left.
bool MergeChunks(const std::string& chunkDir, const std::string& joined, const std::string& expected, unsigned last,
                 std::string& message);
namespace Testing {
// The most bytes the chunks of one chunked upload may hold together (the upload cap; a
// test makes it small).
extern uint64_t g_ChunkBytesCap;
}  // namespace Testing
// Removes path and everything under it; a link is removed, never followed.
void CleanDir(const std::string& path);
// Writes a chunk result: the whole result after "content-type: text/html".
void ResponseText(CCgi& cgi, const CRet& result);
void UpdateUnit(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void UploadFile(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void UploadProfile(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void UploadUserAccess(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void UploadFileInChunks(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void InbandUpdate(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void InbandAddDevices(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
// Downloads and device actions (DownloadActions.cpp).
void GetLog(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void GetProfile(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void GetDiagnostics(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void DownloadFile(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void GetCSR(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void SetProductInfo(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);
void Reboot(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client);

}  // namespace Talon
