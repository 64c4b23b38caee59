// The rules by which the HLS input reads what an encoder pushed (outside input): playlist
// files of at most kMaxPlaylistBytes, opened without following links; nesting of at most
// kMaxNesting playlists (a playlist naming itself stops there); only names relative to the
// folder without ".." are taken. Pure functions over the file system; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace HlsPush {

constexpr size_t kMaxPlaylistBytes = 1u << 20;
constexpr int kMaxNesting = 4;

// One directory of mode 0777 whatever the umask (the web server writes there); failures are
// ignored.
void MakeOpenDir(const std::string& path);
// A name relative to its folder that stays inside it: not absolute, no scheme, no "..".
bool IsConfinedName(const std::string& name);
// The whole of a regular file of at most kMaxPlaylistBytes; false otherwise.
bool ReadSmallFile(const std::string& path, std::string& text);
// The segment names of the playlist at path (each prefixed), following its first nested
// playlist; false when the file cannot be read (segments then untouched). depth: the
// nesting of path itself.
bool ParsePlaylist(const std::string& path, const std::string& prefix, std::vector<std::string>& segments,
                   int depth = 0);

}  // namespace HlsPush
