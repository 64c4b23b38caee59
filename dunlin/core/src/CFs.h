// Class-wide path and file operations. Stateless; safe from any thread.
#pragma once

#include <string>

namespace XP {

class CFs {
 public:
  // The part after the last backslash; when there is none, after the last "/".
  static std::string StripPath(const std::string& path);
  // StripPath, then everything before the last ".".
  static std::string RemoveExtension(const std::string& path);
  // Backslashes become "/"; a drive prefix ("C:") is dropped. text is not used.
  static std::string NormalizeFilename(const std::string& name, const std::string& text = std::string());
  // NormalizeFilename with "/" appended when not empty and not ending in "/".
  static std::string NormalizePath(const std::string& path, const std::string& text = std::string());

  static bool FsNodeExists(const std::string& path);
  static bool RenameFile(const std::string& from, const std::string& to);
  // Copies contents, permission bits, owner and group; on failure nothing is left at to.
  static bool CopyFile(const std::string& from, const std::string& to);
  // Rename; when that fails, copy and delete from.
  static bool MoveFile(const std::string& from, const std::string& to);
  static bool MkDir(const std::string& path, unsigned short mode);
  static bool DelFile(const std::string& path);
};

}  // namespace XP
