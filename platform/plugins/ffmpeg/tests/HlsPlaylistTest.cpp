/*
 * Runs the Hls playlist, URL and segment functions on literal text and on buffers built in place,
 * and compares the results with fixed values, so neither a server nor a file is needed. Playlist
 * texts go through ParsePlaylist with one common base address, against which their relative URIs
 * resolve. The segment tests make their own input, encrypted by OpenSSL or assembled packet by
 * packet, so the right output is known beforehand. The tests keep no state between them and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>

#include "hls/HlsPlaylist.h"
#include "hls/HlsSegment.h"

namespace {

const std::string kBase = "http://10.0.0.1:8080/live/x/index.m3u8?token=1";

// The text mixes CRLF and LF line ends, and the comma inside the quoted CODECS value must not
// split the attribute list.
TEST(HlsPlaylist, MasterListsVariantsInOrderWithAbsoluteUris) {
  Hls::Playlist_t p;
  ASSERT_EQ(Hls::ParseOk,
            Hls::ParsePlaylist("#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=1280000,RESOLUTION=640x360,"
                               "CODECS=\"avc1.4d401e,mp4a.40.2\",FRAME-RATE=25.000\r\nlow/index.m3u8\r\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=5000000\n/abs/hi.m3u8\n",
                               kBase, p));
  ASSERT_TRUE(p.master);
  // Asserted rather than expected, because the lines below index into the vector.
  ASSERT_EQ(2u, p.variants.size());
  EXPECT_EQ(1280000u, p.variants[0].bandwidth);
  EXPECT_EQ("http://10.0.0.1:8080/live/x/low/index.m3u8", p.variants[0].uri);
  EXPECT_EQ("640x360", p.variants[0].resolution);
  EXPECT_EQ("avc1.4d401e,mp4a.40.2", p.variants[0].codecs);
  EXPECT_EQ("25.000", p.variants[0].frameRate);
  EXPECT_EQ("http://10.0.0.1:8080/abs/hi.m3u8", p.variants[1].uri);
}

// The sequence counts up from 7, so the third segment is 9. The key tag stands after the first
// segment and holds until METHOD=NONE, so only the second segment is encrypted.
TEST(HlsPlaylist, MediaTagsApplyToTheirSegments) {
  Hls::Playlist_t p;
  ASSERT_EQ(Hls::ParseOk, Hls::ParsePlaylist("#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:7\n"
                                             "#EXTINF:4.0,\n#EXT-X-BYTERANGE:1000@500\nall.ts\n"
                                             "#EXT-X-KEY:METHOD=AES-128,URI=\"../k?x=1\",IV=0x000102030405060708090a0b0c0d0e0f\n"
                                             "#EXTINF:3.5,title\n#EXT-X-BYTERANGE:200\nall.ts\n"
                                             "#EXT-X-DISCONTINUITY\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:2,\nc.ts\n"
                                             "#EXT-X-ENDLIST\n",
                                             kBase, p));
  EXPECT_FALSE(p.master);
  EXPECT_TRUE(p.endList);
  EXPECT_EQ(4, p.targetDuration);
  ASSERT_EQ(3u, p.segments.size());
  EXPECT_EQ(7u, p.segments[0].sequence);
  EXPECT_EQ(9u, p.segments[2].sequence);
  // A range is written length first: 1000@500 covers bytes 500 to 1499, so the bare 200 after it
  // starts at 1500.
  EXPECT_TRUE(p.segments[0].hasRange);
  EXPECT_EQ(500u, p.segments[0].rangeOffset);
  // A range without an offset follows the previous one.
  EXPECT_EQ(1500u, p.segments[1].rangeOffset);
  EXPECT_EQ(200u, p.segments[1].rangeLength);
  EXPECT_EQ(Hls::KeyAes128, p.segments[1].key.method);
  // From /live/x/ the "../" climbs to /live/, and the reference keeps its own query.
  EXPECT_EQ("http://10.0.0.1:8080/live/k?x=1", p.segments[1].key.uri);
  EXPECT_TRUE(p.segments[1].key.hasIv);
  // The last hex pair, 0f, lands in the last byte, so the IV is stored in the order written.
  EXPECT_EQ(15, p.segments[1].key.iv[15]);
  EXPECT_EQ(3.5, p.segments[1].duration);
  EXPECT_TRUE(p.segments[2].discontinuity);
  EXPECT_EQ(Hls::KeyNone, p.segments[2].key.method);
}

TEST(HlsPlaylist, BadInputIsRefused) {
  // The numeric rows sit past a limit: 99999999999 does not fit 32 bits, and 18446744073709551615
  // is the largest 64-bit value, so adding the offset 2 would wrap to 1. The last two rows exceed
  // the line and playlist limits, the final one by the 8 bytes of its header line.
  const struct {
    std::string text;
    Hls::ParseResult_e result;
  } cases[] = {
      {"", Hls::ParseNotPlaylist},
      {"<html>", Hls::ParseNotPlaylist},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"unterminated\nv.m3u8\n", Hls::ParseBadValue},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=x\nv.m3u8\n", Hls::ParseBadValue},
      {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=99999999999\nv.m3u8\n", Hls::ParseBadValue},
      {"#EXTM3U\n#EXTINF:-1,\na.ts\n", Hls::ParseBadValue},
      {"#EXTM3U\n#EXTINF:nan,\na.ts\n", Hls::ParseBadValue},
      {"#EXTM3U\n#EXT-X-TARGETDURATION:1e9\n", Hls::ParseBadValue},
      {"#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:99999999999999999999999\n", Hls::ParseBadValue},
      {"#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x12\n", Hls::ParseBadValue},
      {"#EXTM3U\n#EXT-X-BYTERANGE:18446744073709551615@2\n#EXTINF:1,\na.ts\n", Hls::ParseBadValue},
      {"#EXTM3U\n#" + std::string(Hls::kMaxLineBytes + 1, 'x') + "\n", Hls::ParseBadLine},
      {"#EXTM3U\n" + std::string(Hls::kMaxPlaylistBytes, '\n'), Hls::ParseTooBig},
  };
  for (const auto& c : cases) {
    Hls::Playlist_t p;
    // The text is cut to 80 characters because the size rows would flood a failure message.
    EXPECT_EQ(c.result, Hls::ParsePlaylist(c.text, kBase, p)) << c.text.substr(0, 80);
  }
  std::string many = "#EXTM3U\n";
  // The <= makes one variant more than the limit.
  for (size_t i = 0; i <= Hls::kMaxVariants; ++i) many += "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n";
  Hls::Playlist_t p;
  EXPECT_EQ(Hls::ParseTooMany, Hls::ParsePlaylist(many, kBase, p));
}

TEST(HlsPlaylist, LiveStartAndReloadPeriod) {
  Hls::Playlist_t p;
  p.targetDuration = 2;
  // Six segments of 2 s last 12 s; 6 s back from the end is second 6, where index 3 starts.
  for (int i = 0; i < 6; ++i) {
    Hls::Segment_t s;
    s.duration = 2;
    p.segments.push_back(s);
  }
  // Three target durations (6 s) before the end: the fourth from last.
  EXPECT_EQ(3u, Hls::LiveStartIndex(p));
  // Two segments last only 4 s, less than the 6 s wanted, so the start falls back to the first.
  p.segments.resize(2);
  EXPECT_EQ(0u, Hls::LiveStartIndex(p));
  // A target of 0 still gives a wait of 1 s, which keeps a reader from polling without pause; 3600
  // is cut to 30 s.
  p.targetDuration = 0;
  EXPECT_EQ(1.0, Hls::ReloadPeriod(p));
  p.targetDuration = 3600;
  EXPECT_EQ(30.0, Hls::ReloadPeriod(p));
}

TEST(HlsPlaylist, UrlsResolveAndRedact) {
  // Surplus "../" steps stop at the root instead of failing, and a reference starting with "//"
  // takes only the scheme from the base.
  const struct {
    const char* reference;
    const char* resolved;
  } cases[] = {
      {"a.ts", "http://10.0.0.1:8080/live/x/a.ts"},
      {"../../b/./c.ts?q", "http://10.0.0.1:8080/b/c.ts?q"},
      {"/../../root.ts", "http://10.0.0.1:8080/root.ts"},
      {"//10.0.0.2/y.ts", "http://10.0.0.2/y.ts"},
      {"https://h/z.ts", "https://h/z.ts"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.resolved, Hls::ResolveUrl(kBase, c.reference)) << c.reference;
  // The mask is eight stars for the 7 characters of user:pw and for the 9 of token=abc, so it does
  // not give away the length.
  EXPECT_EQ("http://********@h/p?********", Hls::RedactUrl("http://user:pw@h/p?token=abc"));
  EXPECT_EQ("http://h/p", Hls::RedactUrl("http://h/p"));
  EXPECT_EQ("file", Hls::SchemeOf("FILE:///etc"));
}

// OpenSSL's own AES-128-CBC with PKCS#7 padding, as ffmpeg's muxer writes segments.
std::vector<uint8_t> Encrypt(const uint8_t key[16], const uint8_t iv[16], const std::string& clear) {
  // PKCS#7 adds 1 to 16 bytes, so 16 extra is enough for any input.
  std::vector<uint8_t> out(clear.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, tail = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
  EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const uint8_t*>(clear.data()), static_cast<int>(clear.size()));
  // Update writes n bytes of whole blocks; the padded last block goes right behind them, and the
  // sum of both is the real size.
  EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

TEST(HlsSegment, DecryptionChecksItsPadding) {
  uint8_t key[16], iv[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
  // The sequence number fills the IV from its end, high byte first: 0x0102 gives 01 in byte 14 and
  // 02 in byte 15.
  Hls::SequenceIv(0x0102, iv);
  EXPECT_EQ(0x01, iv[14]);
  EXPECT_EQ(0x02, iv[15]);
  // 564 bytes are no multiple of 16 and get 12 bytes of padding; 32 bytes are one, and get a whole
  // block of 16.
  for (const std::string& clear : {std::string(188 * 3, 'a'), std::string(32, 'b')}) {
    std::vector<uint8_t> cipher = Encrypt(key, iv, clear);
    std::vector<uint8_t> out(cipher.size());
    size_t length = 0;
    ASSERT_TRUE(Hls::DecryptAes128(key, iv, cipher.data(), cipher.size(), out.data(), length));
    EXPECT_EQ(clear, std::string(out.begin(), out.begin() + static_cast<long>(length)));
    // A wrong key or a damaged last block leaves bad padding.
    uint8_t wrong[16];
    std::memcpy(wrong, key, 16);
    // A wrong key can leave valid padding by chance, but key, IV and text are fixed here, so the
    // outcome is the same on each run.
    wrong[0] ^= 1;
    EXPECT_FALSE(Hls::DecryptAes128(wrong, iv, cipher.data(), cipher.size(), out.data(), length));
    cipher.back() ^= 0x55;
    EXPECT_FALSE(Hls::DecryptAes128(key, iv, cipher.data(), cipher.size(), out.data(), length));
    // One byte short is no whole number of 16-byte blocks, which CBC needs.
    EXPECT_FALSE(Hls::DecryptAes128(key, iv, cipher.data(), cipher.size() - 1, out.data(), length));
  }
}

TEST(HlsSegment, SplitResynchronisesPastStrayBytes) {
  std::string bytes = "xyz";
  // The filler bytes 0, 1 and 2 never equal the sync byte 0x47, so a packet start cannot be
  // mistaken.
  for (int i = 0; i < 3; ++i) bytes += '\x47' + std::string(187, static_cast<char>(i));
  bytes += "tail";
  XP::CSlice<unsigned char> slice = XP::CSlice<unsigned char>::Clone(
      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
  std::vector<Vireo::TsPacket> packets;
  const Hls::SplitResult_t r = Hls::SplitPackets(slice, packets);
  ASSERT_EQ(3u, packets.size());
  // The 3 bytes of "xyz" before the packets and the 4 of "tail" after them.
  EXPECT_EQ(7u, r.skippedBytes);
  EXPECT_EQ(2, packets[2].GetBytes()[1]);
  // The packets share the segment's buffer.
  EXPECT_EQ(slice.GetBegin() + 3, packets[0].GetBytes());
}

}  // namespace
