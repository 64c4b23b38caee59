// Directory reader over opendir(3); creates a missing directory on Open.
#include "CDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ftw.h>

namespace XP {

struct CDirectory::Handle_t {
  DIR* stream = nullptr;
  // Points into memory owned by the stream, so it must not be used after closedir; Close clears
  // both together.
  dirent* entry = nullptr;  // last entry read
};

CDirectory::CDirectory() : m_Handle(new Handle_t) {}

CDirectory::~CDirectory() { Close(); }

// Closes a directory that is still open, then opens path. m_Path always ends in '/', so the other
// methods append a name directly. It is set even when opening fails.
bool CDirectory::Open(const std::string& path) {
  if (path.empty()) return false;
  Close();
  m_Path = path;
  if (m_Path.back() != '/') m_Path += '/';
  m_Handle->stream = ::opendir(m_Path.c_str());
  // Only a missing directory is created, and only its last component: mkdir fails if the parent is
  // missing too.
  if (m_Handle->stream == nullptr && errno == ENOENT) {
    // The owner's alone whatever the umask: its one user keeps core dumps, where a file
    // planted by anyone else would be taken for the newest dump and kept.
    if (::mkdir(m_Path.c_str(), 0700) == 0 && ::chmod(m_Path.c_str(), 0700) == 0)
      m_Handle->stream = ::opendir(m_Path.c_str());
  }
  return m_Handle->stream != nullptr;
}

void CDirectory::Close() {
  if (m_Handle->stream != nullptr) ::closedir(m_Handle->stream);
  m_Handle->stream = nullptr;
  m_Handle->entry = nullptr;
}

void CDirectory::Rewind() {
  if (m_Handle->stream != nullptr) ::rewinddir(m_Handle->stream);
}

bool CDirectory::IsOpen() const { return m_Handle->stream != nullptr; }

const std::string& CDirectory::GetPath() const { return m_Path; }

// Returns "." and ".." like any other entry. An empty text means the end, a read error or no open
// directory. The name is copied, so it outlives the next readdir.
std::string CDirectory::GetNextEntry() {
  if (m_Handle->stream == nullptr) return std::string();
  m_Handle->entry = ::readdir(m_Handle->stream);
  return m_Handle->entry ? std::string(m_Handle->entry->d_name) : std::string();
}

// Skips directories, and entries that vanish between readdir and lstat. Since lstat looks at the
// link itself, a symbolic link to a directory is returned as a file.
std::string CDirectory::GetNextFile() {
  if (m_Handle->stream == nullptr) return std::string();
  for (;;) {
    const std::string name = GetNextEntry();
    if (name.empty()) return name;
    struct stat st;
    if (::lstat((m_Path + name).c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) return name;
  }
}

// Follows symbolic links, unlike GetNextFile and GetSize, so a link gives its target's size. 0
// also stands for a name that can't be examined.
unsigned int CDirectory::GetFileSize(const std::string& name) const {
  struct stat st;
  if (::stat((m_Path + name).c_str(), &st) != 0) return 0;
  return static_cast<unsigned int>(st.st_size);
}

// Sums the sizes from the current read position to the end; call Rewind first if entries were
// already read. Depth 0 counts this directory's own files, depth 1 those of its direct
// subdirectories too. Links count with their own size and are not followed.
unsigned int CDirectory::GetSize(unsigned int depth) {
  unsigned int total = 0;
  for (;;) {
    const std::string name = GetNextEntry();
    if (name.empty()) break;
    struct stat st;
    if (::lstat((m_Path + name).c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      total += static_cast<unsigned int>(st.st_size);
    } else if (name != "." && name != ".." && depth > 0) {
      CDirectory sub;
      if (sub.Open(m_Path + name)) total += sub.GetSize(depth - 1);
    }
  }
  return total;
}

FILE* CDirectory::OpenFile(const std::string& name, const std::string& mode) const {
  return std::fopen((m_Path + name).c_str(), mode.c_str());
}

void CDirectory::CloseFile(FILE* stream) const {
  if (stream != nullptr) std::fclose(stream);
}

// An existing file is emptied and also reported as success. The mode applies only to a new file,
// reduced by the umask.
bool CDirectory::CreateFile(const std::string& name) const {
  const int fd = ::open((m_Path + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

namespace {

// Called by nftw for each node; a non-zero result stops the walk. remove() handles files and empty
// directories alike.
int RemoveNode(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

// Deletes the whole tree including the directory itself, which the depth-first walk visits last,
// when it is empty. The first failure ends the walk and leaves the rest. m_Path is kept, so a
// later Open with the same path creates the directory afresh.
bool CDirectory::DeleteAllFiles() {
  if (m_Path.empty()) return false;
  Close();
  // Depth first, without following symbolic links: a link to a directory is removed,
  // never what it points at.
  return ::nftw(m_Path.c_str(), RemoveNode, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

}  // namespace XP
