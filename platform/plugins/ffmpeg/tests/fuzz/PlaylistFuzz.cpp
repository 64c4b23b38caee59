// libFuzzer target: arbitrary text parsed as an HLS playlist fetched from an http URL. A
// parse stays within its bounds (segments, variants), the live start lies inside the list,
// and every URL it resolved can be redacted for a log. Built by the clang stage (KESTREL_FUZZ).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hls/HlsPlaylist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Hls::Playlist_t playlist;
  if (Hls::ParsePlaylist(text, "http://user:pw@10.0.0.1:8080/a/b/index.m3u8?token=1", playlist) != Hls::ParseOk)
    return 0;
  if (playlist.segments.size() > Hls::kMaxSegments || playlist.variants.size() > Hls::kMaxVariants) std::abort();
  if (!playlist.segments.empty() && Hls::LiveStartIndex(playlist) >= playlist.segments.size()) std::abort();
  const double reload = Hls::ReloadPeriod(playlist);
  if (reload < Hls::kMinReloadS || reload > Hls::kMaxReloadS) std::abort();
  for (const Hls::Segment_t& s : playlist.segments) {
    if (Hls::RedactUrl(s.uri).find("user:pw@") != std::string::npos) std::abort();
    if (s.hasRange && s.rangeOffset > UINT64_MAX - s.rangeLength) std::abort();
  }
  for (const Hls::Variant_t& v : playlist.variants) Hls::RedactUrl(v.uri);
  return 0;
}
