// The HLS input's push folders below the media root and the cleaning of pushed segments
// that have left the playlist (see HlsRxInterface.h). What an encoder pushes is outside
// input: playlists are read within bounds (size, nesting), nested names must stay inside
// the folder, walks are bounded, and files are removed relative to directory descriptors
// opened without following links, so a link swapped in never leads the removal elsewhere.
#include "HlsRxInterface.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "HlsRxPushRules.h"
#include "Redact.h"

namespace {

// The starting directory is depth 0, so directories at depths 0 to 3 are read and deeper ones are
// left alone.
constexpr int kMaxWalkDepth = 4;
constexpr size_t kMaxWalkEntries = 10000;


using HlsPush::IsConfinedName;

// Appends the regular files below the open directory fd (closed here), names prefixed.
void Walk(int fd, const std::string& prefix, std::vector<std::string>& files, int depth, size_t& entries) {
  // On success the stream owns fd and closedir releases it; only the failure path has to close it
  // directly.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // The count is shared by the whole recursion and includes directories. Once it is exceeded,
    // the callers' loops stop at their next entry too.
    if (++entries > kMaxWalkEntries) break;
    struct stat st;
    // A link is examined as itself, so it is neither a regular file nor a directory here and gets
    // skipped.
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    if (S_ISREG(st.st_mode)) {
      files.push_back(path);
    } else if (S_ISDIR(st.st_mode) && depth + 1 < kMaxWalkDepth) {
      const int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) Walk(child, path, files, depth + 1, entries);
    }
  }
  ::closedir(dir);
}

// Removes everything below the open directory fd (closed here), never through a link.
void RemoveBelow(int fd, int depth) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  // Names are collected before anything is removed, since changing a directory during readdir
  // leaves it open which entries are still returned.
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && names.size() < kMaxWalkEntries) names.push_back(name);
  }
  for (const std::string& name : names) {
    // Without AT_REMOVEDIR this removes files and links themselves but fails on a directory, which
    // is then emptied and removed below.
    if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0) continue;
    if (depth + 1 >= kMaxWalkDepth) continue;
    const int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    RemoveBelow(child, depth + 1);
    ::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(dir);
}

}  // namespace

// The name must carry this object's own instance, so a URL naming another instance's folder gives
// an empty result.
std::string HlsRxInterface::PushFolderOf(const std::string& folder, const Talon::COid& instance) {
  if (folder == "live" + instance.OidStr()) return ".hls/" + folder;
  if (folder == "gateway" + instance.OidStr()) return folder;
  return std::string();
}

void HlsRxInterface::CreateHlsPushDir() {
  const std::string gateway = m_MediaPath + "/" + m_GatewayFolder;
  // Parent first, because MakeOpenDir creates a single level.
  HlsPush::MakeOpenDir(gateway);
  HlsPush::MakeOpenDir(gateway + "/" + m_GatewayName);
}

void HlsRxInterface::DeleteHlsPushDir() {
  const std::string gateway = m_MediaPath + "/" + m_GatewayFolder;
  const int fd = ::open(gateway.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    m_Log.error("%s(): Failed to open %s.", "DeleteHlsPushDir", gateway.c_str());
    return;
  }
  // RemoveBelow closes fd, so it must not be used afterwards.
  RemoveBelow(fd, 0);
  // rmdir succeeds only on an empty directory, so anything the depth or entry limits left behind
  // ends in the error message.
  if (::rmdir(gateway.c_str()) == 0)
    m_Log.debug("%s(): hls local files cleared.", "DeleteHlsPushDir");
  else
    m_Log.error("%s(): Unable to delete hls local files.", "DeleteHlsPushDir");
}

bool HlsRxInterface::GetPathFromUrl(const std::string& url, std::string& relativePath, std::string& folder) const {
  const size_t hls = url.find("/hls/");
  if (hls == std::string::npos) {
    m_Log.error("Can not get /hls/ keyword from url:%s", XP::RedactUrl(url).c_str());
    return false;
  }
  // Skips the five characters of the keyword: "/hls/live.7/a.m3u8" gives the relative path
  // "live.7/a.m3u8" and the folder "live.7".
  relativePath = url.substr(hls + 5);
  const size_t slash = relativePath.find('/');
  if (slash == std::string::npos) {
    m_Log.error("Can not get gatewayFolder from url:%s", XP::RedactUrl(url).c_str());
    return false;
  }
  folder = relativePath.substr(0, slash);
  return true;
}

bool HlsRxInterface::ParseMediaPlaylist(const std::string& path, std::string prefix,
                                        std::vector<std::string>& segments) const {
  // False means that the top playlist could not be read; a nested one that fails is not reported.
  if (HlsPush::ParsePlaylist(path, prefix, segments)) return true;
  m_Log.error("Can not open file:%s", path.c_str());
  return false;
}

bool HlsRxInterface::GetAllFilesInPath(std::string directory, std::string prefix,
                                       std::vector<std::string>& files) const {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    m_Log.error("GetAllFilesInPath can not open dir. path:%s", directory.c_str());
    return false;
  }
  size_t entries = 0;
  // Names are appended to what files already holds. A walk cut short by its limits still counts as
  // success.
  Walk(fd, prefix, files, 0, entries);
  return true;
}

bool HlsRxInterface::DeleteBelow(const std::string& folder, const std::string& name) const {
  // Opens the name one component at a time, each relative to the one before: for "a/b.ts" it opens
  // folder, then "a", and unlinks "b.ts" there. A link in place of a directory makes the open
  // fail.
  if (!IsConfinedName(name)) return false;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  size_t pos = 0;
  for (;;) {
    // Tests the first open and each later openat alike; the parent is already closed by then, so
    // nothing leaks.
    if (fd < 0) return false;
    const size_t slash = name.find('/', pos);
    if (slash == std::string::npos) break;
    const int child = ::openat(fd, name.substr(pos, slash - pos).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = child;
    pos = slash + 1;
  }
  const bool ok = ::unlinkat(fd, name.substr(pos).c_str(), 0) == 0;
  ::close(fd);
  return ok;
}

// True means that the playlist was unchanged or a cleaning pass ran. Single failed deletions do
// not alter the result.
bool HlsRxInterface::CleanUnusedStreamFiles(const Vireo::HlsInputStatus_t& status) {
  if (GetHlsMode() != Vireo::HlsModePush) return false;
  if (status.connectionState == Vireo::HlsStatusEndOfReading) {
    CleanPlayedFile();
    return false;
  }
  std::string relativePath, folder;
  if (!GetPathFromUrl(GetUrl(), relativePath, folder)) return false;
  // One map from the push URL to its folder, the web server's own.
  const std::string local = PushFolderOf(folder, m_Vars.Instance());
  if (local.empty()) return false;
  const std::string localFolder = m_MediaPath + "/" + local;
  // What follows the folder name keeps its leading slash: "live.7/a.m3u8" adds "/a.m3u8" to the
  // local folder.
  const std::string playlist = localFolder + relativePath.substr(folder.size());
  // The first playlist seen is only recorded; deleting waits until a later one differs.
  if (m_CurSegments.empty()) {
    ParseMediaPlaylist(playlist, "", m_CurSegments);
    return false;
  }
  std::vector<std::string> segments;
  if (!ParseMediaPlaylist(playlist, "", segments)) return false;
  // An unchanged playlist must not shift the lists, or the previous generation would be
  // overwritten and its segments lose their grace period.
  if (segments == m_CurSegments) return true;
  // Segments survive one playlist change after leaving. Going from 1,2,3 to 2,3,4 deletes none of
  // them; going on to 3,4,5 deletes 1 and keeps 2, which the reader may still be fetching.
  m_PrevSegments = m_CurSegments;
  m_CurSegments = segments;
  std::vector<std::string> files;
  if (!GetAllFilesInPath(localFolder, "", files)) return false;
  for (const std::string& name : files) {
    if (name == "." || name == "..") continue;
    // Playlists never list themselves as segments, so they are exempted by their ending.
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".m3u8") == 0) continue;
    if (std::find(m_CurSegments.begin(), m_CurSegments.end(), name) != m_CurSegments.end() ||
        std::find(m_PrevSegments.begin(), m_PrevSegments.end(), name) != m_PrevSegments.end())
      continue;
    DeleteBelow(localFolder, name);
  }
  return true;
}

void HlsRxInterface::CleanPlayedFile() {
  std::string relativePath, folder, local;
  if (GetPathFromUrl(GetUrl(), relativePath, folder)) local = PushFolderOf(folder, m_Vars.Instance());
  // A URL that names no push folder of this instance falls back to the gateway folder.
  const std::string localFolder = m_MediaPath + "/" + (local.empty() ? m_GatewayFolder : local);
  std::vector<std::string> files;
  if (!GetAllFilesInPath(localFolder, "", files)) return;
  // Playlists go as well as segments; the directories stay.
  for (const std::string& name : files) DeleteBelow(localFolder, name);
  // Locked only after the file work, so slow deletions do not hold up the setters. The reader gets
  // its configuration again only if the input may still run.
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!m_State.Runnable()) return;
  if (std::shared_ptr<Vireo::HlsTsInput> reader = Reader()) reader->Configure(m_InputConfig);
}
