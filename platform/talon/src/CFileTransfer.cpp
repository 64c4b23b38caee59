// The file-transfer service (see CFileTransfer.h).
#include "talon/CFileTransfer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <log4cpp/Category.hh>

#include "CFd.h"

#include "talon/CDBImage.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/CServiceModel.h"
#include "talon/CTxnS.h"
#include "talon/InternalUsers.h"
#include "talon/TalonPaths.h"
#include "talon/TalonSocketPath.h"

namespace Talon {

using XP::CFd;

namespace {

// Receives uploaded files into the unit's directories and removes files prepared for download,
// driven by the rows of one engine list. ValidateOpDependency refuses a transaction with a bad
// name or path, or from a user of too low a level; ExecuteOp hands an action of value 1 to
// ProcessUpload or CleanupDownload. The helpers work relative to open directory descriptors and
// check the file again, because it may change between validation and execution. m_lock guards
// m_rows and is not held during engine calls.
log4cpp::Category& Log() { return log4cpp::Category::getInstance("talon.filetransfer"); }

const char* const kList = "FileTransfer";
const char* const kProfileRow = "Profile";
const char* const kLabels[] = {"uploadFileName", "uploadFilePath", "uploadProcessFile", "uploadStatus",
                               "downloadFileName", "downloadFilePath", "downloadCleanup"};

bool IsOurLabel(const std::string& label) {
  for (const char* l : kLabels)
    if (label == l) return true;
  return false;
}

// A directory of the framework (a system path), resolved, opened without following a link
// in its last part.
int OpenDir(const std::string& systemDir) {
  // Trailing slashes are cut because a path ending in one has a final link followed in spite of
  // O_NOFOLLOW. The size test keeps "/" itself.
  std::string dir = ResolvePath(systemDir);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The file name of path when path is directory (a system path ending in "/") followed by
// a plain name; "" otherwise.
std::string NameIn(const std::string& directory, const std::string& path) {
  // With directory "/a/", the path "/a/b.txt" gives "b.txt"; "/a/" alone gives "", and so does
  // "/a/c/b.txt", whose rest holds a slash.
  if (path.size() <= directory.size() || path.compare(0, directory.size(), directory) != 0) return std::string();
  const std::string name = path.substr(directory.size());
  return CFileTransfer::IsPlainName(name) ? name : std::string();
}

// Why path is no uploaded file a client may hand over ("" when it is one): a regular file
// directly inside the upload directory, not a link.
std::string UploadRefusal(const std::string& path) {
  const std::string name = NameIn(DEFAULT_UPLOAD_PATH, path);
  if (name.empty()) return "'" + path + "' is not a file of the upload directory.";
  CFd dir(OpenDir(DEFAULT_UPLOAD_PATH));
  struct stat st;
  if (!dir.IsOpen() || ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return "'" + path + "' is not an uploaded file.";
  return std::string();
}

// Copies the open file into a new temporary file of dst, then renames it to name; false
// (nothing left behind) on any failure.
bool CopyInto(int from, int dst, const std::string& name, std::string& why) {
  // The temporary file lies in the target directory so that the rename stays within one file
  // system. A leftover of an interrupted copy is removed first, as O_EXCL would fail on it.
  const std::string tmp = "." + name + ".part";
  ::unlinkat(dst, tmp.c_str(), 0);
  CFd out(::openat(dst, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.IsOpen()) {
    why = std::strerror(errno);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t got = ::read(from, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the file and a success; a negative count is a read error.
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      // A write may take less than asked: if 40000 of 65536 bytes go out, the next turn writes the
      // remaining 25536 from offset 40000.
      ssize_t w = ::write(out.Get(), buf + done, static_cast<size_t>(got - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
    if (!ok) break;
  }
  // The data is flushed before the rename, so the final name appears only once the content is on
  // disk. A failed flush skips the rename.
  if (ok) ok = ::fsync(out.Get()) == 0 && ::renameat(dst, tmp.c_str(), dst, name.c_str()) == 0;
  if (!ok) {
    why = std::strerror(errno ? errno : EIO);
    ::unlinkat(dst, tmp.c_str(), 0);
  }
  return ok;
}

// Moves the uploaded file srcName into the system directory dstDir as dstName. The file is
// checked again here: a regular file, not a link, directly in the upload directory.
bool MoveUpload(const std::string& srcName, const std::string& dstDir, const std::string& dstName, uint64_t& size,
                std::string& why) {
  CFd src(OpenDir(DEFAULT_UPLOAD_PATH));
  // O_NONBLOCK: a FIFO swapped in must not block the framework's thread.
  CFd file(src.IsOpen() ? ::openat(src.Get(), srcName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
  struct stat st;
  // The check is made on the open descriptor, so it describes the file opened and not whatever the
  // name points to later.
  if (!file.IsOpen() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not an uploaded file";
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  std::string resolved = ResolvePath(dstDir);
  // Trailing slashes are dropped from the path to make: "/x/y/" becomes "/x/y".
  if (!CServiceModel::MakeDirs(resolved.substr(0, resolved.find_last_not_of('/') + 1), 0700)) {
    why = "cannot make " + resolved;
    return false;
  }
  CFd dst(OpenDir(dstDir));
  if (!dst.IsOpen()) {
    why = "cannot open " + resolved;
    return false;
  }
  if (::renameat(src.Get(), srcName.c_str(), dst.Get(), dstName.c_str()) == 0) {
    // The name moved must still be the file checked: a swap since is undone.
    struct stat moved;
    // Device and inode number together identify a file, whatever its name.
    if (::fstatat(dst.Get(), dstName.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && moved.st_dev == st.st_dev &&
        moved.st_ino == st.st_ino)
      return true;
    ::unlinkat(dst.Get(), dstName.c_str(), 0);
    why = "the file changed while it was moved";
    return false;
  }
  // A rename cannot cross file systems and reports EXDEV; that error alone leads on to the copy.
  if (errno != EXDEV) {
    why = std::strerror(errno);
    return false;
  }
  ::fcntl(file.Get(), F_SETFL, 0);
  // Reads from the descriptor checked above, set back to blocking mode. The upload is removed only
  // after the copy succeeded, so a failure leaves it in place.
  if (!CopyInto(file.Get(), dst.Get(), dstName, why)) return false;
  ::unlinkat(src.Get(), srcName.c_str(), 0);
  return true;
}

// The value of label at inst as the transaction leaves it.
std::string TxnValue(const CTxnS& txn, const CServerDataEngine& engine, const std::string& label, const COid& inst) {
  std::string value;
  bool found = false;
  for (const COpS& op : txn.Ops()) {
    // Later operations overwrite earlier ones: a path set to A and then to B in one transaction
    // counts as B. Without such an operation the engine's present value is used.
    if (op.Label() == label && op.Inst() == inst) {
      value = op.Value().ToString();
      found = true;
    }
  }
  return found ? value : engine.GetVar(DB_AUTH_USER, label, inst, true).Val().ToString();
}

}  // namespace

CFileTransfer::CFileTransfer(CServerDataEngine& engine) : m_engine(engine) {
  using V = CServiceModel::Var_t;
  CServiceModel::DeclareGroupOnce(
      kList, true, false,
      {V{"uploadFileName", SCHEMA_SETTING, VAR_TYPE_STRING, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR},
       V{"uploadFilePath", SCHEMA_SETTING, VAR_TYPE_STRING, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR},
       V{"uploadProcessFile", SCHEMA_ACTION, VAR_TYPE_INT, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR},
       V{"uploadStatus", SCHEMA_STATUS, VAR_TYPE_STRING, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR},
       V{"downloadFileName", SCHEMA_STATUS, VAR_TYPE_STRING, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR},
       V{"downloadFilePath", SCHEMA_STATUS, VAR_TYPE_STRING, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR},
       V{"downloadCleanup", SCHEMA_ACTION, VAR_TYPE_INT, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR}});
  m_engine.CreateList(kList, COid(0), this);
  AddRow("ImageUpdate", true);
  AddRow(kProfileRow);
  AddRow("UserAccess", true);
  m_engine.RegOpDependencyValidator(this);
}

CFileTransfer::~CFileTransfer() = default;

// Records the row before inserting it in the engine, and releases m_lock for the insert. A name
// already known returns its instance unchanged, so a second call does not alter adminOnly.
COid CFileTransfer::AddRow(const std::string& name, bool adminOnly) {
  const COid inst = COid::Format("v", name);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_rows.count(inst.OidStr())) return inst;
    m_rows[inst.OidStr()] = Row_t{name, adminOnly};
  }
  m_engine.InsertRow(kList, COid(0), inst);
  return inst;
}

void CFileTransfer::PrepareDownload(const std::string& name, const std::string& path, const std::string& fileName) {
  const COid inst = AddRow(name);
  // The path is set before the name, so whoever sees the new file name finds its path already
  // there.
  m_engine.UpdateVar("downloadFilePath", inst, path);
  m_engine.UpdateVar("downloadFileName", inst, fileName);
}

// Accepts one path component of up to 255 bytes. ".." is refused anywhere, so "a..b" fails too,
// and so do control characters, among them a zero byte that would cut the name short in system
// calls. Bytes from 0x80 up pass, which admits UTF-8 names.
bool CFileTransfer::IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

bool CFileTransfer::FindRow(const COid& inst, Row_t& row) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_rows.find(inst.OidStr());
  if (it == m_rows.end()) return false;
  row = it->second;
  return true;
}

// Runs over the whole transaction and returns at the first refusal. Creating or destroying rows of
// this list is left to internal users; then each write to one of the service's labels is checked
// against its row.
CRet CFileTransfer::ValidateOpDependency(CDBImage& image, ValidateCondition_e, ActionOnInvalid_e) {
  const CTxnS& txn = image.Txn();
  for (const auto* rows : {&txn.RowCreates(), &txn.RowDestroys()})
    for (const CRowS& r : *rows)
      if (r.List() == kList && !IsInternalUser(txn.User()))
        return CRet(std::string("Rows of '") + kList + "' are the framework's.", false);
  for (const COpS& op : txn.Ops()) {
    if (!IsOurLabel(op.Label())) continue;
    Row_t row;
    if (!FindRow(op.Inst(), row)) continue;
    // Rows marked adminOnly need level 3 or higher, whichever of the service's labels is written.
    if (row.adminOnly && m_engine.UserLevel(txn.User()) < 3)
      return CRet("User '" + txn.User() + "' may not write '" + op.Label() + "' of '" + row.name + "'.", false);
    const std::string value = op.Value().ToString();
    if (op.Label() == "uploadFileName" && !IsPlainName(value))
      return CRet("'uploadFileName' must be a plain file name.", false);
    if (op.Label() == "uploadFilePath") {
      std::string why = UploadRefusal(value);
      if (!why.empty()) return CRet(why, false);
    }
    // TxnValue judges the action by the values it will run with: those set in the same
    // transaction, or else those stored earlier.
    if (op.Label() == "uploadProcessFile" && value == "1") {
      std::string why = UploadRefusal(TxnValue(txn, m_engine, "uploadFilePath", op.Inst()));
      if (!why.empty()) return CRet(why, false);
      if (!IsPlainName(TxnValue(txn, m_engine, "uploadFileName", op.Inst())))
        return CRet("'uploadFileName' must be a plain file name.", false);
    }
  }
  return CRet(true);
}

void CFileTransfer::ExecuteOp(COpS& op, CTxnS&, CServerDataEngine& engine) {
  // Resetting an action to "0" ends here, so the handlers' own resets start nothing.
  if (op.Value().ToString() != "1") return;
  if (op.Label() == "uploadProcessFile") {
    ProcessUpload(op.Inst(), engine);
  } else if (op.Label() == "downloadCleanup") {
    CleanupDownload(op.Inst(), engine);
  }
}

// Reads the path and name first, then clears the path and the action before any file work, so a
// failed upload does not stay armed and must be handed over again. The outcome goes to
// uploadStatus.
void CFileTransfer::ProcessUpload(const COid& inst, CServerDataEngine& engine) {
  Row_t row;
  // The result is not needed: for an unknown instance row.name stays empty, which the test before
  // the move turns into a failure.
  FindRow(inst, row);
  const std::string path = engine.GetVar(DB_AUTH_USER, "uploadFilePath", inst, true).Val().ToString();
  const std::string name = engine.GetVar(DB_AUTH_USER, "uploadFileName", inst, true).Val().ToString();
  engine.UpdateVar("uploadFilePath", inst, "");
  engine.UpdateVar("uploadProcessFile", inst, "0");
  std::string dir = RECEIVED_DIR + row.name + "/";
  std::string target = name;
  if (row.name == kProfileRow) {
    dir = PROFILES_DIR;
    const std::string ext = PROFILE_EXT;
    // Profiles get the extension unless they end in it: "site" becomes "site.pfl" and "site.pfl"
    // stays. The comparison is case-sensitive, and a bare ".pfl" counts as a name without
    // extension.
    if (target.size() <= ext.size() || target.compare(target.size() - ext.size(), ext.size(), ext) != 0) target += ext;
  }
  const std::string source = NameIn(DEFAULT_UPLOAD_PATH, path);
  uint64_t size = 0;
  // The reason reported when one of the checks before MoveUpload fails; MoveUpload sets its own.
  std::string why = "not an uploaded file";
  if (row.name.empty() || source.empty() || !IsPlainName(name) || !MoveUpload(source, dir, target, size, why)) {
    Log().error("%s: %s not received: %s", row.name.c_str(), name.c_str(), why.c_str());
    engine.UpdateVar("uploadStatus", inst, kUploadFailed);
    return;
  }
  engine.UpdateVar("uploadStatus", inst, kUploadReceived);
  Log().notice("%s: received %s (%llu bytes) as %s%s", row.name.c_str(), name.c_str(),
               static_cast<unsigned long long>(size), dir.c_str(), target.c_str());
}

// Clears the row's variables whatever becomes of the file, so the path must be read before that.
void CFileTransfer::CleanupDownload(const COid& inst, CServerDataEngine& engine) {
  const std::string path = engine.GetVar(DB_AUTH_USER, "downloadFilePath", inst, true).Val().ToString();
  engine.UpdateVar("downloadCleanup", inst, "0");
  engine.UpdateVar("downloadFilePath", inst, "");
  engine.UpdateVar("downloadFileName", inst, "");
  const std::string name = NameIn(DOWNLOAD_DIR, path);
  // Only a file directly inside DOWNLOAD_DIR is deleted; another path is logged and its file kept.
  // An empty path means nothing was prepared and passes silently.
  if (name.empty()) {
    if (!path.empty()) Log().warn("prepared file %s is not the framework's: kept", path.c_str());
    return;
  }
  CFd dir(OpenDir(DOWNLOAD_DIR));
  struct stat st;
  // Directories are left alone. A link is removed itself and its target is untouched, since
  // neither call follows it.
  if (dir.IsOpen() && ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
    ::unlinkat(dir.Get(), name.c_str(), 0);
}

}  // namespace Talon
