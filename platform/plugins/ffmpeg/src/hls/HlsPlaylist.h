// HLS playlists as the reader needs them: a master playlist's variants and a media
// playlist's segments, with the bounds that keep a hostile origin from growing our memory
// (playlist size, line length, segment and variant counts) and the URL rules (relative
// references resolved against the playlist's final URL, user-info and query redacted in
// logs). Pure functions and values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Hls {

constexpr size_t kMaxPlaylistBytes = 4u << 20;
constexpr size_t kMaxLineBytes = 8u << 10;
constexpr size_t kMaxSegments = 65536;
constexpr size_t kMaxVariants = 64;
constexpr double kMinReloadS = 1.0;
constexpr double kMaxReloadS = 30.0;

struct Variant_t {
  uint32_t bandwidth = 0;
  std::string uri;  // absolute
  std::string resolution;
  std::string codecs;
  std::string frameRate;
};

enum KeyMethod_e { KeyNone = 0, KeyAes128 = 1, KeySampleAes = 2, KeyOther = 3 };

struct Key_t {
  KeyMethod_e method = KeyNone;
  std::string uri;  // absolute, empty for none
  bool hasIv = false;
  uint8_t iv[16] = {0};
};

struct Segment_t {
  uint64_t sequence = 0;
  double duration = 0;  // EXTINF, seconds
  std::string uri;      // absolute
  bool hasRange = false;
  uint64_t rangeLength = 0;
  uint64_t rangeOffset = 0;
  bool discontinuity = false;
  Key_t key;
};

struct Playlist_t {
  bool master = false;
  std::vector<Variant_t> variants;  // master only
  double targetDuration = 0;
  uint64_t mediaSequence = 0;
  bool endList = false;
  bool hasMap = false;  // EXT-X-MAP: fMP4 segments, which the reader does not take
  std::vector<Segment_t> segments;
};

enum ParseResult_e { ParseOk = 0, ParseNotPlaylist, ParseTooBig, ParseBadLine, ParseBadValue, ParseTooMany };

// Parses text fetched from baseUrl (the final URL after redirections).
ParseResult_e ParsePlaylist(const std::string& text, const std::string& baseUrl, Playlist_t& out);

// The reload period: the target duration clamped to 1-30 s.
double ReloadPeriod(const Playlist_t& playlist);
// The index of the live start: the last segment beginning at least three target durations
// before the end (0 when the playlist is shorter).
size_t LiveStartIndex(const Playlist_t& playlist);

// reference resolved against base (RFC 3986 merge, dot segments removed).
std::string ResolveUrl(const std::string& base, const std::string& reference);
// The scheme in lower case ("http"), empty when none.
std::string SchemeOf(const std::string& url);
// url with user-info and query (and fragment) replaced by XP::kRedacted, for logs.
std::string RedactUrl(const std::string& url);
// 32 hex digits (an optional 0x/0X before them) into 16 bytes.
bool ParseHex128(const std::string& text, uint8_t out[16]);

}  // namespace Hls
