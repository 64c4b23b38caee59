// libFuzzer target: arbitrary text parsed as an HLS playlist fetched from an http URL. A
// parse stays within its bounds (segments, variants), the live start lies inside the list,
// and every URL it resolved can be redacted for a log. Built by the clang stage (KESTREL_FUZZ).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Redact.h"
#include "hls/HlsPlaylist.h"

namespace {
// A redacted URL keeps no user information in its authority: whatever stands before the
// authority's last '@' is the redaction mark. A path may carry the same characters as
// plain text taken from the playlist.
bool AuthorityKeepsCredentials(const std::string& redacted) {
  const size_t scheme = redacted.find("://");
  if (scheme == std::string::npos) return false;
  const size_t start = scheme + 3;
  const size_t end = redacted.find_first_of("/?#", start);
  const std::string authority =
      redacted.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t at = authority.rfind('@');
  return at != std::string::npos && authority.substr(0, at) != XP::kRedacted;
}
}  // namespace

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
    if (AuthorityKeepsCredentials(Hls::RedactUrl(s.uri))) std::abort();
    if (s.hasRange && s.rangeOffset > UINT64_MAX - s.rangeLength) std::abort();
  }
  for (const Hls::Variant_t& v : playlist.variants)
    if (AuthorityKeepsCredentials(Hls::RedactUrl(v.uri))) std::abort();
  return 0;
}
