// A directory reader that creates a missing directory (one level) when opened. One
// object belongs to one thread at a time; the directory stream lives in a record owned
// by the object.
#pragma once

#include <cstdio>
#include <string>

#include "CScopedPtr.h"

namespace XP {

class CDirectory {
 public:
  struct Handle_t;

  CDirectory();
  virtual ~CDirectory();
  CDirectory(const CDirectory&) = delete;
  CDirectory& operator=(const CDirectory&) = delete;

  // False for an empty path; keeps the path with a trailing "/"; creates the directory
  // with mode 0700 (whatever the umask) when it does not exist; true when a directory stream is open.
  bool Open(const std::string& path);
  void Close();
  void Rewind();
  bool IsOpen() const;
  const std::string& GetPath() const;

  // The next entry's name ("." and ".." included); empty at the end or when closed.
  std::string GetNextEntry();
  // The next entry that is not a directory (symbolic links are not followed; entries
  // that cannot be examined are skipped); empty at the end.
  std::string GetNextFile();
  // Size of path + name, 0 when it cannot be examined.
  unsigned int GetFileSize(const std::string& name) const;
  // Sum of the sizes of the entries from the current position on, descending depth
  // levels into subdirectories.
  unsigned int GetSize(unsigned int depth);

  FILE* OpenFile(const std::string& name, const std::string& mode) const;
  void CloseFile(FILE* stream) const;
  // Creates (or truncates) path + name with mode 0644.
  bool CreateFile(const std::string& name) const;
  // Removes the directory with everything below it, itself included.
  bool DeleteAllFiles();

 private:
  CScopedPtr<Handle_t> m_Handle;
  std::string m_Path;
};

}  // namespace XP
