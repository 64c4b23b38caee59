// Uploads: whole files and chunks handed to the framework's file-transfer rows, and in-band
// files saved for their operation. Every handler checks the user's write right before it
// stores, moves, clears or deletes anything.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <openssl/evp.h>

#include <filesystem>
#include <memory>

#include "Actions.h"
#include "CFd.h"
#include "CFs.h"
#include "CPrivateDir.h"
#include "CRequestParser.h"
#include "Str.h"
#include "UigateLog.h"
#include "WebFiles.h"
#include "talon/CFileTransfer.h"
#include "talon/COid.h"
#include "talon/COp.h"
#include "talon/CTxn.h"
#include "talon/TalonPaths.h"
#include "talon/TalonSocketPath.h"

namespace Talon {

namespace {

constexpr const char* kHtmlContent = "content-type: text/html\n\n";
// One chunked upload at a time: its chunks and the file they are joined into.
const std::string kChunkDir = std::string("/mnt/sticky/") + "chunks/";
const char* const kJoinedName = "update.tar";
const unsigned kMaxChunk = 99999;

const char* const kMissing = "Parameters missing in request.";
const char* const kRequestFailed = "Request to server failed.";
const char* const kResponseFailed = "Server response failed.";

// The upload result: "errors" with "code" (and "msg" for a failure), and "success".
void WriteUploadResult(CCgi& cgi, int code, const std::string& msg = std::string()) {
  CParam result(PARAM_OBJECT);
  result["errors"]["code"] = code;
  if (code != 0) result["errors"]["msg"] = msg;
  result["success"] = code == 0;
  cgi.Write(kHtmlContent);
  cgi.Write(result.Serialize(false));
}

// The parameters of an action that always names one row.
CParam RowParams(const char* row) {
  CParam params(PARAM_OBJECT);
  params["uploadInst"] = COid::Format("v", row).OidStr();
  return params;
}

// The chunk headers: the chunk number and whether it is the last. A header that is given
// must be an unsigned decimal (for "HTTP_ISEND" also "true" or "false"), the number at most
// kMaxChunk: a stray text must not read as chunk 0, which clears a running upload.
bool ReadChunkHeaders(const CRequestIo& request, unsigned& chunk, bool& isEnd) {
  chunk = 0;
  unsigned end = 0;
  if (request.HasEnv("HTTP_CHUNKINDEX")) {
    const std::string text = request.GetEnv("HTTP_CHUNKINDEX");
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || !XP::Str::ToNum(chunk, text) ||
        chunk > kMaxChunk)
      return false;
  }
  if (request.HasEnv("HTTP_ISEND") && !XP::Str::ToNum(end, request.GetEnv("HTTP_ISEND"))) return false;
  isEnd = end != 0;
  return true;
}

// The chunk directory (no trailing "/"), made private when missing; a link there is
// removed, never followed.
bool PrepareChunkDir(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(dir.c_str());
  std::string why;
  if (CPrivateDir::Prepare(dir, 077, why)) return true;
  m_Log.error("chunk directory not used: %s", why.c_str());
  return false;
}

// Bytes of the chunks stored, but chunk's own (a chunk sent again replaces its file).
uint64_t StoredChunkBytes(const std::string& dir, unsigned chunk) {
  uint64_t total = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == std::to_string(chunk)) continue;
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(it->path(), sizeError);
    if (!sizeError) total += size;
  }
  return total;
}

uint64_t FileBytes(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

// Hands the stored file at path to the row: its name and path, then the order to process
// it, whose outcome the row's "uploadStatus" gives. 0, or the failure's message.
const char* HandOver(const std::string& user, const COid& inst, const std::string& name, const std::string& path,
                     CTalonClient& client) {
  CTxn txn;
  txn.AddOp(COp("uploadFileName", inst, CParam(name)));
  txn.AddOp(COp("uploadFilePath", inst, CParam(path)));
  if (!client.SendTxn(user, txn).Success()) return kRequestFailed;
  if (!client.SendOp(user, "uploadProcessFile", inst, "1").Success()) return kResponseFailed;
  // The move happens inside the op: a file the framework could not take is no success.
  if (client.ReadVar(user, "uploadStatus", inst, true).Val().ToString("") != CFileTransfer::kUploadReceived)
    return kResponseFailed;
  return nullptr;
}

}  // namespace

namespace Testing {
uint64_t g_ChunkBytesCap = CRequestParser::kUploadCap;
}  // namespace Testing

bool MayWrite(CTalonClient& client, const std::string& user, const std::string& label) {
  CParam filter(PARAM_LIST);
  filter.AddParam(CParam(label));
  CRet r = client.ReadPermissions(user, filter);
  return r.Success() && r.Val()[label]["write"].ToBool(false);
}

void CleanDir(const std::string& path) {
  // Without a trailing "/", which would have a link followed: a link is removed itself.
  std::error_code ec;
  std::filesystem::remove_all(path.substr(0, path.find_last_not_of('/') + 1), ec);
}

void ResponseText(CCgi& cgi, const CRet& result) {
  cgi.Write(kHtmlContent);
  cgi.Write(ResultParam(result).Serialize(false));
}

bool MergeChunks(const std::string& chunkDir, const std::string& joined, const std::string& expected, unsigned last,
                 std::string& message) {
  message = "Failed to merge chunks.";
  ::unlink(joined.c_str());
  XP::CFd out(::open(joined.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  XP::CFd dir(::open(chunkDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!out.IsOpen() || !md || EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1) return false;
  std::unique_ptr<char[]> buf(new char[1 << 16]);
  for (unsigned i = 0; i <= last; ++i) {
    XP::CFd in(dir.IsOpen() ? ::openat(dir.Get(), std::to_string(i).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                        : -1);
    struct stat st;
    if (!in.IsOpen() || ::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      message = "The file is incomplete.";
      return false;
    }
    for (;;) {
      ssize_t got = ::read(in.Get(), buf.get(), 1 << 16);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) break;
      EVP_DigestUpdate(md.get(), buf.get(), static_cast<size_t>(got));
      for (ssize_t done = 0; done < got;) {
        ssize_t w = ::write(out.Get(), buf.get() + done, static_cast<size_t>(got - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += w;
      }
    }
  }
  if (!out.Close()) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &n) != 1) return false;
  std::string hex;
  for (unsigned i = 0; i < n; ++i) hex += XP::Str::Format("%02x", digest[i]);
  if (hex != expected) {
    message = "The file is incomplete.";
    return false;
  }
  message = hex;
  return true;
}

void DoUploadFile(const std::string& field, const std::string& user, const CParam& params, CCgi& cgi,
                  CTalonClient& client) {
  const std::string stored = cgi.GetREQValue(field + ".savepath", "");
  if (!params.KeyExists("uploadInst") || stored.empty()) return WriteUploadResult(cgi, 1, kMissing);
  if (!MayWrite(client, user, "uploadProcessFile")) {
    XP::CFs::DelFile(stored);
    return WriteUploadResult(cgi, 6, kRequestFailed);
  }
  const COid inst = COid::Str2Oid(params["uploadInst"].ToString(""), false);
  if (const char* failed = HandOver(user, inst, cgi.GetFilename(field), cgi.UploadSystemPath(stored), client)) {
    XP::CFs::DelFile(stored);
    return WriteUploadResult(cgi, 6, failed);
  }
  WriteUploadResult(cgi, 0);
}

void DoUploadFileInChunks(const std::string& field, const std::string& user, const CParam& params, CCgi& cgi,
                          CTalonClient& client) {
  const CRequestIo& request = cgi.Request();
  unsigned chunk = 0;
  bool isEnd = false;
  if (!ReadChunkHeaders(request, chunk, isEnd) || !params.KeyExists("uploadInst"))
    return ResponseText(cgi, CRet(kMissing, false, 1));
  const std::string name = request.GetEnv("HTTP_FILENAME");
  if (name.empty()) return ResponseText(cgi, CRet("The file name cannot be empty.", false, 1));
  const std::string stored = cgi.GetREQValue(field + ".savepath", "");
  const COid inst = COid::Str2Oid(params["uploadInst"].ToString(""), false);
  // The chunks belong to whoever may hand a file to this very row (some rows are the
  // administrator's alone): checked by the framework on the row before anything is stored
  // or cleared.
  CTxn probe;
  probe.AddOp(COp("uploadFileName", inst, CParam(name)));
  if (!MayWrite(client, user, "uploadProcessFile") || !client.SendTxn(user, probe).Success()) {
    XP::CFs::DelFile(stored);
    return ResponseText(cgi, CRet(kRequestFailed, false, 6));
  }
  const std::string chunkDir = CPrivateDir::WithoutSlash(ResolvePath(kChunkDir));
  const std::string joinedPath = CPrivateDir::WithSlash(cgi.GetUploadPath()) + kJoinedName;
  const std::string joined = ResolvePath(joinedPath);
  if (chunk == 0) {
    CleanDir(chunkDir);
    CleanDir(joined);
  }
  if (PrepareChunkDir(chunkDir) && !stored.empty()) {
    if (StoredChunkBytes(chunkDir, chunk) + FileBytes(stored) > Testing::g_ChunkBytesCap) {
      CleanDir(chunkDir);
      CleanDir(joined);
      XP::CFs::DelFile(stored);
      return ResponseText(cgi, CRet(kMissing, false, 1));
    }
    XP::CFs::MoveFile(stored, chunkDir + "/" + std::to_string(chunk));
  }
  if (!isEnd) return ResponseText(cgi, CRet("Success.", true, 0));

  std::string message;
  if (!MergeChunks(chunkDir, joined, request.GetEnv("HTTP_FILEMD5"), chunk, message)) {
    CleanDir(chunkDir);
    CleanDir(joined);
    return ResponseText(cgi, CRet(message, false, 1));
  }
  if (const char* failed = HandOver(user, inst, name, joinedPath, client)) {
    CleanDir(joined);
    return ResponseText(cgi, CRet(failed, false, 6));
  }
  ResponseText(cgi, CRet(message, true, 0));
}

namespace {

// An in-band file: saved to its target, then its operation at ".0".
void DoInbandFile(const char* function, const std::string& field, const std::string& target, const char* operation,
                  const std::string& user, CCgi& cgi, CTalonClient& client) {
  if (!MayWrite(client, user, operation)) return WriteUploadResult(cgi, 6, kRequestFailed);
  if (!cgi.SaveFile(field, target)) {
    m_Log.debug("%s(): File failed to save.", function);
    return WriteUploadResult(cgi, 1, "Unknown request type");
  }
  m_Log.debug("%s(): File saved successfully.", function);
  CRet r = client.SendOp(user, operation, COid(".0"), "1");
  if (!r.Success()) {
    XP::CFs::DelFile(ResolvePath(target));
    return WriteUploadResult(cgi, 6, r.Msg());
  }
  WriteUploadResult(cgi, 0);
}

}  // namespace

void UpdateUnit(const std::string& user, const CParam&, CCgi& cgi, CTalonClient& client) {
  DoUploadFile("ImageUpload", user, RowParams("ImageUpdate"), cgi, client);
}

void UploadFile(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client) {
  DoUploadFile("UploadFile", user, params, cgi, client);
}

void UploadProfile(const std::string& user, const CParam&, CCgi& cgi, CTalonClient& client) {
  DoUploadFile("ProfileUpload", user, RowParams("Profile"), cgi, client);
}

void UploadUserAccess(const std::string& user, const CParam&, CCgi& cgi, CTalonClient& client) {
  DoUploadFile("UserAccessUpload", user, RowParams("UserAccess"), cgi, client);
}

void UploadFileInChunks(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client) {
  DoUploadFileInChunks("UploadFile", user, params, cgi, client);
}

void InbandUpdate(const std::string& user, const CParam&, CCgi& cgi, CTalonClient& client) {
  DoInbandFile(__FUNCTION__, "InbandUpdateUpload", INBAND_UPDATE_FILENAME, "updateconfigStoreFile", user, cgi, client);
}

void InbandAddDevices(const std::string& user, const CParam&, CCgi& cgi, CTalonClient& client) {
  DoInbandFile(__FUNCTION__, "InbandDeviceCsvUpload", INBAND_DEVICES_CSV, "unitAddDevices", user, cgi, client);
}

}  // namespace Talon
