/*
 * Reads pushed HLS playlists within bounds and collects the segment names they list. ParsePlaylist
 * loads the text through ReadSmallFile, keeps names that IsConfinedName accepts and calls itself
 * for a nested playlist. MakeOpenDir stands apart and creates a push folder. No state is kept
 * between calls.
 */
#include "HlsRxPushRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HlsPush {

void MakeOpenDir(const std::string& path) {
  // The umask narrows the mode given to mkdir, hence the chmod. A folder that already exists keeps
  // its mode.
  if (::mkdir(path.c_str(), 0777) == 0) ::chmod(path.c_str(), 0777);
}

bool IsConfinedName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find("://") != std::string::npos) return false;
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t slash = name.find('/', pos);
    if (slash == std::string::npos) slash = name.size();
    // Only a whole ".." component is refused: "a/../b.ts" fails, "a..b.ts" passes.
    if (slash - pos == 2 && name.compare(pos, 2, "..") == 0) return false;
    pos = slash + 1;
  }
  return true;
}

bool ReadSmallFile(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxPlaylistBytes) {
    ::close(fd);
    return false;
  }
  text.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, &text[got], text.size() - got);
    // End of file or an error ends the loop, and the text is cut to what arrived.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  ::close(fd);
  return true;
}

bool ParsePlaylist(const std::string& path, const std::string& prefix, std::vector<std::string>& segments,
                   int depth) {
  std::string text;
  if (!ReadSmallFile(path, text)) return false;
  // Cleared only after a successful read, so an unreadable file leaves the caller's list as it
  // was.
  segments.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('#') != std::string::npos) continue;
    if (line.find(".ts") != std::string::npos) {
      if (IsConfinedName(line)) segments.push_back(prefix.empty() ? line : prefix + "/" + line);
      continue;
    }
    if (line.find(".m3u8") == std::string::npos) continue;
    // Only the first nested playlist is followed; nesting beyond the limit and names
    // leaving the folder stop here.
    if (depth >= kMaxNesting || !IsConfinedName(line)) break;
    const size_t slash = path.rfind('/');
    const std::string nested = slash == std::string::npos ? line : path.substr(0, slash + 1) + line;
    const size_t lineSlash = line.rfind('/');
    // Nested names are relative to their own playlist: "sub/v.m3u8" listing "1.ts" yields
    // "sub/1.ts".
    const std::string nestedPrefix = lineSlash == std::string::npos ? std::string() : line.substr(0, lineSlash);
    ParsePlaylist(nested, nestedPrefix, segments, depth + 1);
    break;
  }
  return true;
}

}  // namespace HlsPush
