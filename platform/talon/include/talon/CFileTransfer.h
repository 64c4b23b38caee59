// CFileTransfer: the framework's file-transfer service: the list "FileTransfer", one row per
// named instance (id COid::Format("v", name)), through which a client hands the unit a file
// it stored in the upload directory, and fetches a file the unit prepared for it.
//
// Upload: the client writes "uploadFileName" (a plain name, IsPlainName) and
// "uploadFilePath" (the system path of a regular file directly inside DEFAULT_UPLOAD_PATH,
// not a link; each side resolves it under the path root), then "uploadProcessFile" = 1,
// which moves the file at once, checked again: row "Profile" into PROFILES_DIR under the
// name (".pfl" added when missing; an existing profile is replaced by the rename), any other
// row into RECEIVED_DIR + row name + "/" (logged with row, name and size). The move's
// outcome is the row's status "uploadStatus" (kUploadReceived or kUploadFailed), set before
// the op's transaction is answered, so the client that sent it reads its own. Nothing is
// installed. A row made with adminOnly ("ImageUpdate", "UserAccess") takes writes of level
// 3 only. Rows are made by the framework's code, never by clients.
//
// Download: code offers a prepared file with PrepareDownload (the statuses
// "downloadFilePath" and "downloadFileName", readable by every web user);
// "downloadCleanup" = 1 removes that file when it lies directly inside DOWNLOAD_DIR, and
// clears both.
//
// Threads: built on the main thread; validation and ExecuteOp run on framework threads
// (the engine's delivery rule); m_lock guards the row table, which AddRow may grow from
// any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "talon/ITalonHandler.h"

namespace Talon {

class CServerDataEngine;

class CFileTransfer : public ITalonHandler {
 public:
  // Creates the list with the rows "ImageUpdate" and "UserAccess" (admin only) and
  // "Profile", and registers the service as an op-dependency validator.
  explicit CFileTransfer(CServerDataEngine& engine);
  ~CFileTransfer() override;
  CFileTransfer(const CFileTransfer&) = delete;
  CFileTransfer& operator=(const CFileTransfer&) = delete;

  // Adds the row called name (nothing when it exists); its id.
  COid AddRow(const std::string& name, bool adminOnly = false);
  // Offers the file at path (a system path) to clients as fileName on row name (made when
  // missing).
  void PrepareDownload(const std::string& name, const std::string& path, const std::string& fileName);

  static constexpr const char* kUploadReceived = "received";
  static constexpr const char* kUploadFailed = "failed";

  // Non-empty, at most 255 bytes, no "/", "\", "..", control bytes, not ".".
  static bool IsPlainName(const std::string& name);

  CRet ValidateOpDependency(CDBImage& image, ValidateCondition_e, ActionOnInvalid_e) override;
  void ExecuteOp(COpS& op, CTxnS& txn, CServerDataEngine& engine) override;

 private:
  struct Row_t {
    std::string name;
    bool adminOnly = false;
  };

  bool FindRow(const COid& inst, Row_t& row) const;
  void ProcessUpload(const COid& inst, CServerDataEngine& engine);
  void CleanupDownload(const COid& inst, CServerDataEngine& engine);

  CServerDataEngine& m_engine;
  mutable std::mutex m_lock;           // guards m_rows
  std::map<std::string, Row_t> m_rows;  // by row id text
};

}  // namespace Talon
