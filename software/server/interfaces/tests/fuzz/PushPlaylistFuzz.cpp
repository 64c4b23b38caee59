// libFuzzer target: the bytes, cut at NUL bytes, become up to four pushed playlists in a
// folder of the target's own (p.m3u8, a/b.m3u8, a/c/d.m3u8, x.m3u8), read as the HLS input
// reads a push playlist. Every segment name it keeps stays inside the folder, and nesting
// stops. Built by the clang stage (KESTREL_FUZZ).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HlsRxPushRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string folder;
  if (folder.empty()) {
    char pattern[] = "/tmp/khpfXXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
    std::filesystem::create_directories(folder + "/a/c");
  }
  const char* const names[] = {"p.m3u8", "a/b.m3u8", "a/c/d.m3u8", "x.m3u8"};
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  for (const char* name : names) {
    const size_t end = std::min(bytes.find('\0', pos), bytes.size());
    std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc) << bytes.substr(pos, end - pos);
    pos = end < bytes.size() ? end + 1 : end;
  }
  std::vector<std::string> segments;
  HlsPush::ParsePlaylist(folder + "/p.m3u8", "", segments);
  for (const std::string& s : segments)
    if (!HlsPush::IsConfinedName(s)) std::abort();
  return 0;
}
