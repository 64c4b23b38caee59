// Private directories (see CPrivateDir.h).
#include "CPrivateDir.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace Talon {

namespace {

// mkdir -p of the parents; the last level is made by the caller.
void MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0755);
}

}  // namespace

std::string CPrivateDir::WithoutSlash(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string CPrivateDir::WithSlash(const std::string& path) {
  if (path.empty()) return path;
  std::string p = WithoutSlash(path);
  return p == "/" ? p : p + "/";
}

bool CPrivateDir::Prepare(const std::string& path, unsigned forbidden, std::string& why) {
  // lstat of "dir/" would follow a link named dir: look at the name itself.
  const std::string dir = WithoutSlash(path);
  if (dir.empty()) {
    why = "no directory given";
    return false;
  }
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    MakeParents(dir);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      why = dir + ": " + std::strerror(errno);
      return false;
    }
    if (::lstat(dir.c_str(), &st) != 0) {
      why = dir + ": " + std::strerror(errno);
      return false;
    }
  }
  if (S_ISLNK(st.st_mode)) {
    why = dir + " is a link";
  } else if (!S_ISDIR(st.st_mode)) {
    why = dir + " is not a directory";
  } else if (st.st_uid != ::geteuid()) {
    why = dir + " belongs to another user";
  } else if ((st.st_mode & forbidden) != 0) {
    why = dir + " is open to other users";
  } else {
    return true;
  }
  return false;
}

}  // namespace Talon
