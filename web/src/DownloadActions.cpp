// Downloads (event log, profile, diagnostics, a file an instance prepared, a certificate
// signing request) and the device actions (product information, reboot). Downloads need a
// user the framework knows; the device actions need the administrator's right.
#include "Actions.h"
#include "CFs.h"
#include "CProfileActions.h"
#include "UigateLog.h"
#include "WebFiles.h"
#include "sysenv/CommandRunner.h"
#include "talon/CLogActions.h"
#include "talon/COid.h"
#include "talon/CProfile.h"
#include "talon/TalonPaths.h"
#include "talon/TalonSocketPath.h"

namespace Talon {

namespace {

const char* const kOctets = "application/octet-stream";
const char* const kText = "text/plain";

// A user of level 0, or one the framework does not know, may log in by hash but has no
// rights: such a request gets the failure result instead of a file.
bool KnownUserOrRefuse(const std::string& user, CCgi& cgi, CTalonClient& client) {
  if (client.ReadPermissions(user, CParam(PARAM_LIST)).Success()) return true;
  WriteJson(cgi, ResultParam(CRet("Request to server failed.", false, 6)));
  return false;
}

}  // namespace

log4cpp::Category& CProfileActions::m_Log = log4cpp::Category::getInstance("talon.uigate");

void CProfileActions::GetProfile(const std::string& name, CCgi& cgi) {
  const std::string file = CProfile::GetProfileWithExt(name);
  if (file.empty()) return cgi.Write("Profile not found: " + name);
  char last = '\n';
  WriteFileBytes(cgi, ResolvePath(PROFILES_DIR + file), &last);
  if (last != '\n') cgi.Write("\n");
}

void GetLog(const std::string& user, const CParam&, CCgi& cgi, CTalonClient& client) {
  if (!KnownUserOrRefuse(user, cgi, client)) return;
  WriteDownloadHeaders(cgi, "log.tsv", kOctets);
  cgi.Write(CLogActions::GetHeader(client, user) + "\n");
  cgi.Write(CLogActions::GetEventLog(5000));
}

void GetProfile(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client) {
  if (!KnownUserOrRefuse(user, cgi, client)) return;
  const std::string name = params["profilename"].ToString("");
  const std::string fileName = name + PROFILE_EXT;
  CProfileActions::m_Log.debug("%s(): Downloading Profile: %s.", __FUNCTION__, fileName.c_str());
  WriteDownloadHeaders(cgi, fileName, kOctets);
  CProfileActions::GetProfile(name, cgi);
}

void GetDiagnostics(const std::string& user, const CParam&, CCgi& cgi, CTalonClient& client) {
  if (!KnownUserOrRefuse(user, cgi, client)) return;
  WriteDownloadHeaders(cgi, "diagnostics.txt", kText);
  WriteFileBytes(cgi, ResolvePath(DIAG_FILENAME));
}

void DownloadFile(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client) {
  if (!params.KeyExists("downloadInst")) return;
  if (!KnownUserOrRefuse(user, cgi, client)) return;
  const COid inst = COid::Str2Oid(params["downloadInst"].ToString(""), false);
  const std::string path = client.ReadVar(user, "downloadFilePath", inst, true).Val().ToString("");
  const std::string name = client.ReadVar(user, "downloadFileName", inst, true).Val().ToString("");
  WriteDownloadHeaders(cgi, name, kText);
  if (!path.empty()) WriteFileBytes(cgi, ResolvePath(path));
  client.SendOp(user, "downloadCleanup", inst, "1");
}

void GetCSR(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client) {
  if (!KnownUserOrRefuse(user, cgi, client)) return;
  const std::string name = params["securitycsrname"].ToString("");
  WriteDownloadHeaders(cgi, name, kText);
  const std::string file = XP::CFs::NormalizeFilename(name);
  if (file.find('/') != std::string::npos) return;  // never a path: a name in the directory
  WriteFileBytes(cgi, ResolvePath(SECURITY_CERTIFICATE_SIGNING_REQUEST_DIR + file));
}

void SetProductInfo(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client) {
  CParam result(PARAM_OBJECT);
  result["success"] = MayWrite(client, user, "webactionProductInfo") &&
                      params["ProductInfo"].SerializeToFile(ResolvePath(UNIT_INFO_FILE), true, 0644, true);
  cgi.Write("content-type: text/json\n\n");
  cgi.Write(result.Serialize(false));
}

void Reboot(const std::string& user, const CParam&, CCgi& cgi, CTalonClient& client) {
  if (!MayWrite(client, user, "webactionReboot")) {
    WriteJson(cgi, ResultParam(CRet("Request to server failed.", false, 6)));
    return;
  }
  // On the simulated board the command is recorded, never run.
  SysEnv::CommandResult r = SysEnv::CommandRunner::Instance().Run({"reboot"});
  if (r.status < 0) m_Log.warn("%s: system() call failed.", __FUNCTION__);
}

}  // namespace Talon
