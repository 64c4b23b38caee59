// OpensslBase64 against the openssl command: byte-identical encoding at every length
// modulo 3 up to 1 MiB, decoding of the command's text, and the table of texts that must
// not decode in part.
#include <gtest/gtest.h>

#include <openssl/err.h>

#include <random>
#include <string>

#include "OpensslBase64.h"
#include "sysenv/testing/PrintCapture.h"
#include "ToolRun.h"

namespace {

// Checks the encoder and decoder with seeded random data and a table of fixed texts, comparing
// each result with the openssl tool or with a literal. Slice and Text convert between std::string
// and the slice type by explicit length, so zero bytes in the data survive the trip. Failing calls
// get a destination preloaded with "kept", which shows whether they touched it, while PrintCapture
// gathers the messages for MessageIs or for a count.
XP::CSlice<unsigned char> Slice(const std::string& text) {
  return XP::CSlice<unsigned char>::Clone<char>(text.data(), static_cast<unsigned int>(text.size()));
}
std::string Text(const XP::CSlice<unsigned char>& slice) {
  return std::string(reinterpret_cast<const char*>(slice.GetBegin()), slice.GetSize());
}
// The generator's sequence is fixed by its seed, so a failing length meets the same bytes on every
// run.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// "<function>()-<line>: <text>" and the line end.
bool MessageIs(const std::string& line, const std::string& function, const std::string& text) {
  const std::string head = function + "()-", tail = ": " + text + "\n";
  // The size test comes first: it keeps the later subtractions from wrapping and leaves at least
  // one character between head and tail. "Encode()-12: Src buffer is empty." and its line end
  // leave "12", which must be digits only.
  if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
  return number.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

TEST(OpensslBase64Test, EncodingEqualsTheOpensslCommandAndDecodesBothWays) {
  OpensslBase64 b64;
  // 48 bytes fill one line of 64 characters, so 47, 48 and 49 lie around the first line break.
  // 1048576 is 3 * 349525 + 1, so the last three lengths leave the remainders 1, 2 and 0.
  for (size_t n : {1u, 2u, 3u, 47u, 48u, 49u, 64u, 1048576u, 1048577u, 1048578u}) {
    SCOPED_TRACE(n);
    const std::string data = RandomBytes(n, static_cast<unsigned>(n));
    XP::CSlice<unsigned char> text;
    ASSERT_TRUE(b64.Encode(Slice(data), text));
    const PluginTest::ToolResult_t theirs = PluginTest::RunTool({OPENSSL_BINARY, "base64"}, data);
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    EXPECT_EQ(Text(text), theirs.out);
    EXPECT_EQ(Text(text).back(), '\n');

    const PluginTest::ToolResult_t decoded = PluginTest::RunTool({OPENSSL_BINARY, "base64", "-d"}, Text(text));
    EXPECT_EQ(decoded.out, data);
    XP::CSlice<unsigned char> back;
    ASSERT_TRUE(b64.Decode(Slice(theirs.out), back));
    EXPECT_EQ(Text(back), data);
  }
}

TEST(OpensslBase64Test, EmptySourcesFailWithTheirMessage) {
  SysEnv::Testing::PrintCapture printed;
  OpensslBase64 b64;
  XP::CSlice<unsigned char> dst = Slice("kept");
  EXPECT_FALSE(b64.Encode(XP::CSlice<unsigned char>(), dst));
  EXPECT_FALSE(b64.Decode(XP::CSlice<unsigned char>(), dst));
  EXPECT_EQ(Text(dst), "kept");
  ASSERT_EQ(printed.Lines().size(), 2u);
  EXPECT_TRUE(MessageIs(printed.Lines()[0], "Encode", "Src buffer is empty.")) << printed.Lines()[0];
  EXPECT_TRUE(MessageIs(printed.Lines()[1], "Decode", "Src buffer is empty.")) << printed.Lines()[1];
}

TEST(OpensslBase64Test, DecodeAcceptsOnlyACompleteDecoding) {
  const std::string longLine = [] {
    // 800 bytes as one line of 1068 characters: the filter gives back only a part of it.
    XP::CSlice<unsigned char> text;
    OpensslBase64().Encode(Slice(RandomBytes(800, 7)), text);
    std::string s;
    // 800 bytes make 267 groups of four characters, which gives the 1068 once the line breaks are
    // dropped.
    for (char c : Text(text))
      if (c != '\n') s += c;
    return s + "\n";
  }();
  struct Case_t {
    const char* what;
    std::string text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"one line", "QUJD\n", true, "ABC"},
      {"one padding", "QUI=\n", true, "AB"},
      {"two paddings", "QQ==\n", true, "A"},
      {"two lines", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2\nd3h5eg==\n", true,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {"single line without a line break", "QUJD", false, ""},
      {"line over 1024 characters", longLine, false, ""},
      {"leading junk line", "-----BEGIN DATA-----\nQUJD\n", false, ""},
      {"bad character", "QU*D\nQUJD\n", false, ""},
      {"text after padding", "QQ==\nQUJD\n", false, ""},
      {"padding only", "====\n", false, ""},
  };
  OpensslBase64 b64;
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.what);
    SysEnv::Testing::PrintCapture printed;
    XP::CSlice<unsigned char> dst = Slice("kept");
    EXPECT_EQ(b64.Decode(Slice(c.text), dst), c.ok);
    // A refused text must leave the destination as it was, even where its first line alone would
    // decode.
    EXPECT_EQ(Text(dst), c.ok ? c.bytes : "kept");
    EXPECT_EQ(printed.Count(": Failed to read bio."), c.ok ? 0u : 1u);
    // libcrypto's error queue belongs to the thread, so an entry left here would show up in later,
    // unrelated calls.
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}
