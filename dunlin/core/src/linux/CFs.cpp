// Path and file operations over the POSIX file-system calls.
#include "CFs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace XP {

std::string CFs::StripPath(const std::string& path) {
  size_t cut = path.rfind('\\');
  // '/' is looked for only when there is no backslash. "C:\a\b.txt" gives "b.txt", and a path
  // ending in the separator gives an empty text.
  if (cut == std::string::npos) cut = path.rfind('/');
  if (cut == std::string::npos) return path;
  return path.substr(cut + 1);
}

// Drops the directory as well, and only the last extension: "/a/b.tar.gz" gives "b.tar",
// ".profile" an empty text.
std::string CFs::RemoveExtension(const std::string& path) {
  const std::string name = StripPath(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name;
  return name.substr(0, dot);
}

std::string CFs::NormalizeFilename(const std::string& name, const std::string& /*text*/) {
  std::string result(name);
  for (char& c : result)
    if (c == '\\') c = '/';
  // Removes a drive prefix, so "C:\tmp\x" ends up as "/tmp/x".
  if (result.size() >= 2 && result[1] == ':') result.erase(0, 2);
  return result;
}

std::string CFs::NormalizePath(const std::string& path, const std::string& text) {
  std::string result = NormalizeFilename(path, text);
  // An empty path stays empty; adding the slash would turn it into the root directory.
  if (!result.empty() && result.back() != '/') result += '/';
  return result;
}

bool CFs::FsNodeExists(const std::string& path) {
  struct stat st;
  // lstat succeeds on a symbolic link whose target is missing, so such a link counts as existing.
  return ::lstat(path.c_str(), &st) == 0 || ::stat(path.c_str(), &st) == 0;
}

bool CFs::RenameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

// Copies content, permission bits and ownership, replacing an existing target. The target is
// truncated on opening, so its old content is gone even if the copy fails later.
bool CFs::CopyFile(const std::string& from, const std::string& to) {
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) return false;
  // Copying a file onto itself would truncate it before the first read.
  struct stat target;
  // Comparing device and inode also catches hard and symbolic links that lead to the same file.
  if (::stat(to.c_str(), &target) == 0 && target.st_dev == st.st_dev && target.st_ino == st.st_ino) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) return false;
  // Closes what is open and removes the target, so that no partial copy remains. Pass -1 while the
  // source is not open yet.
  auto fail = [&](int in) {
    if (in >= 0) ::close(in);
    ::close(out);
    ::unlink(to.c_str());
    return false;
  };
  // Giving a file to another owner normally needs privileges; without them, copying someone else's
  // file fails here.
  if (::fchown(out, st.st_uid, st.st_gid) != 0) return fail(-1);
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(-1);

  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(in);
    if (got == 0) break;
    // A short write, as on a full disk, counts as failure.
    if (::write(out, buffer, static_cast<size_t>(got)) != got) return fail(in);
  }
  ::close(in);
  // Some file systems report a write error only at close, so the copy is not complete before this
  // succeeds.
  if (::close(out) != 0) {
    ::unlink(to.c_str());
    return false;
  }
  return true;
}

// rename can't cross file systems, so copy and delete is the fallback. The source is deleted only
// after a complete copy; a failed copy leaves it in place.
bool CFs::MoveFile(const std::string& from, const std::string& to) {
  if (RenameFile(from, to)) return true;
  if (!CopyFile(from, to)) return false;
  DelFile(from);
  return true;
}

// The umask reduces mode. An existing path or a missing parent gives false.
bool CFs::MkDir(const std::string& path, unsigned short mode) { return ::mkdir(path.c_str(), mode) == 0; }

// Removes a symbolic link itself, not its target, and fails on directories.
bool CFs::DelFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace XP
