/*
 * Parses a playlist in one pass over its lines. Tag lines only fill pending state, and the next
 * URI line turns that state into a variant or a segment, so the order of lines carries meaning.
 * URIs are made absolute by ResolveUrl as they are stored, and numbers go through strict helpers
 * that refuse what the C conversions would let through. ReloadPeriod and LiveStartIndex then work
 * on the finished Playlist_t alone.
 */
#include "hls/HlsPlaylist.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "Redact.h"

namespace Hls {

namespace {

// Looking up a missing name with [] yields an empty string, which ParsePlaylist relies on for
// optional attributes.
typedef std::map<std::string, std::string> Attributes_t;

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// NAME=VALUE pairs separated by commas; a quoted value keeps its commas. False on an
// unterminated quote or a pair without "=".
bool ParseAttributes(const std::string& text, Attributes_t& out) {
  // For example, A=1,B="x,y" gives A as 1 and B as x,y. Empty text is valid and gives no pairs.
  size_t i = 0;
  while (i < text.size()) {
    const size_t eq = text.find('=', i);
    if (eq == std::string::npos) return false;
    std::string name = text.substr(i, eq - i);
    if (name.empty()) return false;
    i = eq + 1;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      const size_t close = text.find('"', i + 1);
      if (close == std::string::npos) return false;
      value = text.substr(i + 1, close - i - 1);
      i = close + 1;
      // Only a comma or the end may follow a closing quote.
      if (i < text.size() && text[i] != ',') return false;
    } else {
      const size_t comma = text.find(',', i);
      value = text.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
      if (value.find('"') != std::string::npos) return false;
      i = comma == std::string::npos ? text.size() : comma;
    }
    if (i < text.size()) ++i;  // the comma
    // When a name is repeated, the last value wins.
    out[name] = value;
  }
  return true;
}

// Takes plain decimal digits only; the digit check keeps out the signs and leading blanks that
// strtoull accepts. Twenty digits are enough for the largest 64-bit value, and a larger number of
// that length is caught through errno. out is left alone on failure.
bool ParseUnsigned(const std::string& text, uint64_t& out) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}

// The character check keeps out signs, exponents, "inf" and hex forms that strtod would take.
// "1.2.3" and a lone "." fail because the conversion stops short of the end. The upper bound is
// 86400 seconds, one day.
bool ParseDuration(const std::string& text, double& out) {
  if (text.empty() || text.size() > 32) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v) || v < 0 || v > 86400) return false;
  out = v;
  return true;
}

// <n>[@<o>]
bool ParseByteRange(const std::string& text, uint64_t& length, bool& hasOffset, uint64_t& offset) {
  // "500@1000" gives length 500 and offset 1000; "500" gives the length alone, leaves offset
  // untouched and clears hasOffset.
  const size_t at = text.find('@');
  if (!ParseUnsigned(text.substr(0, at), length)) return false;
  hasOffset = at != std::string::npos;
  return !hasOffset || ParseUnsigned(text.substr(at + 1), offset);
}

// Gives the string's size instead of npos when nothing is found, so the result can serve directly
// as an end position.
size_t FindAny(const std::string& s, const char* set, size_t from) {
  const size_t p = s.find_first_of(set, from);
  return p == std::string::npos ? s.size() : p;
}

// Removes "." and ".." segments from an absolute path.
std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t lastSlash = path.rfind('/');
  const std::string last = lastSlash == std::string::npos ? path : path.substr(lastSlash + 1);
  // A path ending in "/", "." or ".." names a directory and keeps its closing slash: "/a/b/.."
  // becomes "/a/", while "/a/b/../c" becomes "/a/c".
  const bool trailing = last.empty() || last == "." || last == "..";
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    const std::string segment = path.substr(i, slash - i);
    if (segment == "..") {
      // A ".." at the root has nothing to remove and is ignored.
      if (!out.empty()) out.pop_back();
    } else if (!segment.empty() && segment != ".") {
      out.push_back(segment);
    }
    i = slash + 1;
  }
  std::string result;
  for (const std::string& s : out) result += "/" + s;
  if (trailing || result.empty()) result += "/";
  return result;
}

}  // namespace

std::string SchemeOf(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::string();
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    // A character that no scheme may hold, met before the colon, marks a relative reference:
    // "seg/a:b.ts" has no scheme because of its slash.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::string();
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

std::string ResolveUrl(const std::string& base, const std::string& reference) {
  if (!SchemeOf(reference).empty()) return reference;
  const std::string scheme = SchemeOf(base);
  if (scheme.empty()) return reference;
  const size_t authorityStart = scheme.size() + 1;
  if (StartsWith(reference, "//")) return scheme + ":" + reference;
  size_t pathStart = authorityStart;
  if (base.compare(authorityStart, 2, "//") == 0) pathStart = FindAny(base, "/?#", authorityStart + 2);
  const std::string origin = base.substr(0, pathStart);
  const size_t pathEnd = FindAny(base, "?#", pathStart);
  const std::string basePath = base.substr(pathStart, pathEnd - pathStart);
  if (reference.empty()) return base.substr(0, FindAny(base, "#", 0));
  if (reference[0] == '?') return origin + basePath + reference;
  if (reference[0] == '#') return base.substr(0, FindAny(base, "#", 0)) + reference;
  const size_t refPathEnd = FindAny(reference, "?#", 0);
  std::string path;
  if (reference[0] == '/') {
    path = reference.substr(0, refPathEnd);
  } else {
    const size_t lastSlash = basePath.rfind('/');
    path = (lastSlash == std::string::npos ? "/" : basePath.substr(0, lastSlash + 1)) + reference.substr(0, refPathEnd);
  }
  // Dot segments are removed from the path alone; the reference's query and fragment are appended
  // unchanged.
  return origin + RemoveDotSegments(path) + reference.substr(refPathEnd);
}

std::string RedactUrl(const std::string& url) { return XP::RedactUrl(url); }

// Needs exactly 32 digits after the optional prefix; shorter values are not padded. Each pair
// makes one byte, first pair first: "1F" is 1 * 16 + 15 = 31. A bad digit may leave out partly
// written.
bool ParseHex128(const std::string& text, uint8_t out[16]) {
  std::string hex = text;
  if (StartsWith(hex, "0x") || StartsWith(hex, "0X")) hex = hex.substr(2);
  if (hex.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    int v = 0;
    for (size_t k = 0; k < 2; ++k) {
      const char c = hex[2 * i + k];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return false;
      v = v * 16 + d;
    }
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

ParseResult_e ParsePlaylist(const std::string& text, const std::string& baseUrl, Playlist_t& out) {
  // Starts from an empty result; when parsing fails later, out may hold what was read up to that
  // point.
  out = Playlist_t();
  if (text.size() > kMaxPlaylistBytes) return ParseTooBig;
  size_t pos = 0;
  bool first = true;
  // Tags that apply to the next URI line.
  Variant_t pendingVariant;
  bool variantPending = false;
  Segment_t pending;
  bool extinf = false;
  bool discontinuity = false;
  // Unlike the pending values, the key is not reset after a segment: it applies to each following
  // one until another EXT-X-KEY.
  Key_t key;
  uint64_t nextRangeOffset = 0;
  bool rangePending = false;
  uint64_t rangeLength = 0, rangeOffset = 0;
  bool rangeHasOffset = false;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    // Checked before the line is copied; a carriage return counts towards the length.
    if (eol - pos > kMaxLineBytes) return ParseBadLine;
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      // A byte-order mark may lead the file.
      if (StartsWith(line, "\xEF\xBB\xBF")) line = line.substr(3);
      if (line != "#EXTM3U") return ParseNotPlaylist;
      first = false;
      continue;
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (!StartsWith(line, "#EXT")) continue;  // a comment
      const size_t colon = line.find(':');
      const std::string tag = line.substr(0, colon);
      const std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
      if (tag == "#EXT-X-STREAM-INF") {
        Attributes_t a;
        if (!ParseAttributes(value, a)) return ParseBadValue;
        uint64_t bandwidth = 0;
        // BANDWIDTH is required, since a missing one reads as empty and fails to parse. The range
        // check has to precede the narrowing to 32 bits.
        if (!ParseUnsigned(a["BANDWIDTH"], bandwidth) || bandwidth > UINT32_MAX) return ParseBadValue;
        pendingVariant = Variant_t();
        pendingVariant.bandwidth = static_cast<uint32_t>(bandwidth);
        pendingVariant.resolution = a["RESOLUTION"];
        pendingVariant.codecs = a["CODECS"];
        pendingVariant.frameRate = a["FRAME-RATE"];
        variantPending = true;
        out.master = true;
      } else if (tag == "#EXT-X-TARGETDURATION") {
        uint64_t v = 0;
        if (!ParseUnsigned(value, v) || v > 86400) return ParseBadValue;
        out.targetDuration = static_cast<double>(v);
      } else if (tag == "#EXT-X-MEDIA-SEQUENCE") {
        if (!ParseUnsigned(value, out.mediaSequence)) return ParseBadValue;
      } else if (tag == "#EXTINF") {
        // The title after the comma is ignored: "9.009,name" gives 9.009.
        if (!ParseDuration(value.substr(0, value.find(',')), pending.duration)) return ParseBadValue;
        extinf = true;
      } else if (tag == "#EXT-X-BYTERANGE") {
        if (!ParseByteRange(value, rangeLength, rangeHasOffset, rangeOffset)) return ParseBadValue;
        rangePending = true;
      } else if (tag == "#EXT-X-DISCONTINUITY") {
        discontinuity = true;
      } else if (tag == "#EXT-X-KEY") {
        Attributes_t a;
        if (!ParseAttributes(value, a)) return ParseBadValue;
        // Starting afresh keeps the IV of an earlier key from carrying over to this one.
        key = Key_t();
        const std::string method = a["METHOD"];
        if (method == "NONE") {
          key.method = KeyNone;
        } else {
          // An unknown or missing METHOD becomes KeyOther, so segments under it are still marked
          // as having a key; like the named methods it needs a URI.
          key.method = method == "AES-128" ? KeyAes128 : method == "SAMPLE-AES" ? KeySampleAes : KeyOther;
          if (a.count("URI") == 0) return ParseBadValue;
          key.uri = ResolveUrl(baseUrl, a["URI"]);
          if (a.count("IV")) {
            if (!ParseHex128(a["IV"], key.iv)) return ParseBadValue;
            key.hasIv = true;
          }
        }
      } else if (tag == "#EXT-X-MAP") {
        out.hasMap = true;
      } else if (tag == "#EXT-X-ENDLIST") {
        out.endList = true;
      }
      continue;
    }
    // A URI line.
    if (variantPending) {
      // A pending variant claims the URI line before segments are considered. The count is checked
      // before adding, so 64 variants pass and one more fails.
      if (out.variants.size() >= kMaxVariants) return ParseTooMany;
      pendingVariant.uri = ResolveUrl(baseUrl, line);
      out.variants.push_back(pendingVariant);
      variantPending = false;
      continue;
    }
    if (!extinf) continue;  // a URI without EXTINF is no segment
    if (out.segments.size() >= kMaxSegments) return ParseTooMany;
    pending.uri = ResolveUrl(baseUrl, line);
    // Numbers follow from the position: with a media sequence of 100 the third segment gets 102.
    // The tag therefore has to stand before the first segment to count for it.
    pending.sequence = out.mediaSequence + out.segments.size();
    pending.discontinuity = discontinuity;
    pending.key = key;
    pending.hasRange = rangePending;
    if (rangePending) {
      pending.rangeLength = rangeLength;
      // A range without an offset starts where the last one ended: after "500@1000", "300" starts
      // at 1500 and the next would start at 1800.
      pending.rangeOffset = rangeHasOffset ? rangeOffset : nextRangeOffset;
      // Keeps the sum below from wrapping past 64 bits.
      if (pending.rangeOffset > UINT64_MAX - rangeLength) return ParseBadValue;
      nextRangeOffset = pending.rangeOffset + rangeLength;
    }
    out.segments.push_back(pending);
    // Clears what belonged to this segment, so its duration, range and discontinuity do not reach
    // the next; key and nextRangeOffset stay.
    pending = Segment_t();
    extinf = discontinuity = rangePending = false;
  }
  // Reached with first still set only when the text is empty.
  if (first) return ParseNotPlaylist;
  return ParseOk;
}

double ReloadPeriod(const Playlist_t& playlist) {
  // A playlist without a target duration has 0 here and gets 1 s; 6 stays 6 and 45 becomes 30.
  const double t = playlist.targetDuration;
  return t < kMinReloadS ? kMinReloadS : t > kMaxReloadS ? kMaxReloadS : t;
}

size_t LiveStartIndex(const Playlist_t& playlist) {
  // With a target of 6 the lead is 18 s; five segments of 6 s add up to 6, 12 and 18 from the end,
  // so index 2 is returned. An empty playlist also gives 0, so the caller must check that there is
  // a segment before using the index.
  const double lead = 3 * playlist.targetDuration;
  double fromEnd = 0;
  for (size_t i = playlist.segments.size(); i-- > 0;) {
    fromEnd += playlist.segments[i].duration;
    if (fromEnd >= lead) return i;
  }
  return 0;
}

}  // namespace Hls
