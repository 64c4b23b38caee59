// OpensslRsa against the openssl command: keys made by `openssl genpkey`, from files and
// buffers, OAEP-SHA-256 both ways, the public key as `openssl pkey -pubout` writes it, the
// size limits and the refused configurations.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "OpensslRsa.h"
#include "sysenv/testing/PrintCapture.h"
#include "ToolRun.h"

namespace {

using PluginTest::RunTool;
using PluginTest::ToolResult_t;
// Makes RSA key pairs with the openssl tool, then lets OpensslRsa and the tool read each other's
// output. The fixture creates the keys once per suite in a scratch directory; Make turns one of
// them into a configuration, and TheirEncryption and TheirDecryption run the tool's side of an
// exchange. Each test configures its own objects before using them, except where the lack of a
// configuration is the point. Failures are judged by the return value, the captured messages, the
// untouched destination and an empty libcrypto error queue.
typedef Talon::RsaCrypto::RsaConfig_t Config_t;

XP::CSlice<unsigned char> Slice(const std::string& text) {
  return XP::CSlice<unsigned char>::Clone<char>(text.data(), static_cast<unsigned int>(text.size()));
}
std::string Text(const XP::CSlice<unsigned char>& slice) {
  return std::string(reinterpret_cast<const char*>(slice.GetBegin()), slice.GetSize());
}

// Both sides must agree on the padding and on both digests, or OAEP decoding fails. The tool gets
// the same three choices as -pkeyopt arguments in TheirDecryption and TheirEncryption, so a change
// here has to be made there too.
const std::vector<Talon::RsaCrypto::Param_e> kOaepSha256 = {
    Talon::RsaCrypto::PARAM_PADDING_OAEP, Talon::RsaCrypto::PARAM_OAEP_MD_SHA256,
    Talon::RsaCrypto::PARAM_MGF1_MD_SHA256};

// The tests share the key files through s_dir and must leave them unchanged; files that a test
// adds need names of their own.
class OpensslRsaTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new PluginTest::ScratchDir();
    for (int bits : {2048, 3072}) {
      const std::string priv = Key(bits, "priv"), pub = Key(bits, "pub");
      ToolResult_t r = RunTool({OPENSSL_BINARY, "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                "rsa_keygen_bits:" + std::to_string(bits), "-out", priv});
      ASSERT_EQ(r.status, 0) << r.err;
      r = RunTool({OPENSSL_BINARY, "pkey", "-in", priv, "-pubout", "-out", pub});
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  static void TearDownTestSuite() { delete s_dir; }

  // Key(2048, "priv") names priv2048.pem in the scratch directory.
  static std::string Key(int bits, const std::string& kind) { return *s_dir / (kind + std::to_string(bits) + ".pem"); }

  // A configuration reading the key of bits from its file or from a buffer.
  static Config_t Make(int bits, int keyType, int operation, bool fromBuffer) {
    Config_t c;
    c.keyType = keyType;
    c.operation = operation;
    c.params = kOaepSha256;
    // Type 0 reads the private key file and any other type the public one. Callers pair type 1
    // with operation 0 to encrypt and type 0 with operation 1 to decrypt.
    const std::string file = Key(bits, keyType == 0 ? "priv" : "pub");
    if (fromBuffer) {
      c.keySource = 1;
      // The buffer carries the same PEM text as the file, so both key sources must lead to the
      // same results.
      c.keyBuffer = Slice(PluginTest::ReadFile(file));
    } else {
      c.keySource = 0;
      c.keyFile = file;
    }
    return c;
  }

  static std::string TheirDecryption(int bits, const std::string& cipher) {
    // One file name serves every call, so two decryptions by the tool must not overlap.
    const std::string in = *s_dir / "cipher.bin";
    PluginTest::WriteFile(in, cipher);
    ToolResult_t r = RunTool({OPENSSL_BINARY, "pkeyutl", "-decrypt", "-inkey", Key(bits, "priv"), "-in", in, "-pkeyopt",
                              "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt",
                              "rsa_mgf1_md:sha256"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  static std::string TheirEncryption(int bits, const std::string& plain) {
    // Without an -in option pkeyutl reads its standard input, which RunTool fills from the second
    // argument.
    ToolResult_t r = RunTool({OPENSSL_BINARY, "pkeyutl", "-encrypt", "-pubin", "-inkey", Key(bits, "pub"), "-pkeyopt",
                              "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt",
                              "rsa_mgf1_md:sha256"},
                             plain);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  static PluginTest::ScratchDir* s_dir;
};

PluginTest::ScratchDir* OpensslRsaTest::s_dir = nullptr;

}  // namespace

TEST_F(OpensslRsaTest, InteroperatesWithTheOpensslCommandFromFilesAndBuffers) {
  for (int bits : {2048, 3072}) {
    for (bool fromBuffer : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + (fromBuffer ? " buffer" : " file"));
      const std::string plain = "settings of unit " + std::to_string(bits);
      OpensslRsa encryptor;
      ASSERT_TRUE(encryptor.Configure(Make(bits, 1, 0, fromBuffer)));
      XP::CSlice<unsigned char> cipher;
      ASSERT_TRUE(encryptor.Encrypt(Slice(plain), cipher));
      // An RSA cipher text is as long as the modulus: 2048 bits give 256 bytes and 3072 bits give
      // 384.
      EXPECT_EQ(cipher.GetSize(), static_cast<unsigned>(bits / 8));
      // OAEP mixes in random bytes, so two encryptions of one text differ. The cipher text is
      // therefore checked by decrypting it, not by comparing it with the tool's.
      EXPECT_EQ(TheirDecryption(bits, Text(cipher)), plain);

      OpensslRsa decryptor;
      ASSERT_TRUE(decryptor.Configure(Make(bits, 0, 1, fromBuffer)));
      XP::CSlice<unsigned char> back;
      ASSERT_TRUE(decryptor.Decrypt(Slice(TheirEncryption(bits, plain)), back));
      EXPECT_EQ(Text(back), plain);

      XP::CSlice<unsigned char> pub;
      // The decryptor was given only the private key, so the public half has to be derived from
      // it.
      ASSERT_TRUE(decryptor.GetPublickeyFromPrivateKey(pub));
      EXPECT_EQ(Text(pub), PluginTest::ReadFile(Key(bits, "pub")));
    }
  }
}

TEST_F(OpensslRsaTest, InputSizesFollowOaepLimits) {
  OpensslRsa encryptor, decryptor;
  ASSERT_TRUE(encryptor.Configure(Make(2048, 1, 0, true)));
  ASSERT_TRUE(decryptor.Configure(Make(2048, 0, 1, true)));
  SysEnv::Testing::PrintCapture printed;
  XP::CSlice<unsigned char> cipher, dst = Slice("kept");
  // OAEP takes at most the modulus size less two digests and two bytes: 256 - 2 * 32 - 2 = 190.
  // One byte more must fail.
  ASSERT_TRUE(encryptor.Encrypt(Slice(std::string(190, 'x')), cipher));
  EXPECT_EQ(cipher.GetSize(), 256u);
  EXPECT_FALSE(encryptor.Encrypt(Slice(std::string(191, 'x')), dst));
  EXPECT_EQ(printed.Count(": Failed to encrypt rsa, ret("), 1u);
  EXPECT_NE(printed.Text().find("srcSize(191), outLen(256)."), std::string::npos) << printed.Text();

  std::string tampered = Text(cipher);
  tampered[100] ^= 1;
  // One flipped bit, one byte too few and one byte too many; each must be refused without writing
  // to dst.
  const std::string cases[] = {tampered, Text(cipher).substr(0, 255), Text(cipher) + "x"};
  for (const std::string& c : cases) {
    EXPECT_FALSE(decryptor.Decrypt(Slice(c), dst));
    EXPECT_EQ(Text(dst), "kept");
  }
  EXPECT_EQ(printed.Count(": Failed to decrypt rsa, ret("), 3u);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // The refused inputs must not have spoiled the context: the unchanged cipher text still
  // decrypts.
  ASSERT_TRUE(decryptor.Decrypt(cipher, dst));
  EXPECT_EQ(Text(dst), std::string(190, 'x'));
}

TEST_F(OpensslRsaTest, RefusedConfigurationsLeaveNoContext) {
  Config_t notRsa;
  notRsa.keyType = 0;
  notRsa.keySource = 0;
  notRsa.keyFile = *s_dir / "ec.pem";
  ASSERT_EQ(RunTool({OPENSSL_BINARY, "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                     notRsa.keyFile})
                .status,
            0);
  Config_t pkcs1 = Make(2048, 1, 0, true);
  pkcs1.keyBuffer = Slice(RunTool({OPENSSL_BINARY, "rsa", "-in", Key(2048, "priv"), "-RSAPublicKey_out"}).out);
  // Makes sure the tool really wrote the PKCS #1 form; with another header the case would test
  // something else.
  ASSERT_NE(Text(pkcs1.keyBuffer).find("BEGIN RSA PUBLIC KEY"), std::string::npos);
  Config_t missing = Make(2048, 1, 0, false);
  missing.keyFile = *s_dir / "missing.pem";
  Config_t source2 = Make(2048, 1, 0, true);
  source2.keySource = 2;
  Config_t badParam = Make(2048, 1, 0, true);
  // The unknown value stands behind three valid ones, so the whole list has to be checked.
  badParam.params.push_back(static_cast<Talon::RsaCrypto::Param_e>(3));
  Config_t emptyFile = Make(2048, 1, 0, false);
  emptyFile.keyFile.clear();
  Config_t wrongType = Make(2048, 1, 0, true);
  wrongType.keyType = 0;  // a public key read as a private one

  struct Case_t {
    const char* what;
    Config_t config;
    std::string message;  // empty: none
  } cases[] = {
      {"key that is not RSA", notRsa, ": Key is not an RSA key. type(0)"},
      {"PKCS #1 public key", pkcs1, ": Failed to read key. type(1)"},
      {"missing file", missing, ": Failed to open file(" + missing.keyFile + "). errno(2)"},
      {"key source 2", source2, ""},
      {"unknown parameter", badParam, ": param(3) is wrong."},
      {"no key file", emptyFile, ": Key file is empty."},
      {"public key as private", wrongType, ": Failed to read key. type(0)"},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.what);
    OpensslRsa rsa;
    // Each case starts from a working context; otherwise the failing Encrypt further down would
    // not show that the refused record removed it.
    ASSERT_TRUE(rsa.Configure(Make(2048, 1, 0, true)));
    SysEnv::Testing::PrintCapture printed;
    // A failed record fails again when repeated: it is not kept as the one in use.
    EXPECT_FALSE(rsa.Configure(c.config));
    EXPECT_FALSE(rsa.Configure(c.config));
    if (c.message.empty()) {
      EXPECT_TRUE(printed.Lines().empty()) << printed.Text();
    } else {
      // Two calls and two messages: the second call tried the record again instead of taking it as
      // already in use.
      EXPECT_EQ(printed.Count(c.message), 2u) << printed.Text();
      EXPECT_EQ(printed.Lines().size(), 2u) << printed.Text();
    }
    EXPECT_EQ(ERR_peek_error(), 0u);
    // The old context went with the failure; without one nothing is said.
    printed.Clear();
    XP::CSlice<unsigned char> dst;
    EXPECT_FALSE(rsa.Encrypt(Slice("abc"), dst));
    EXPECT_FALSE(rsa.GetPublickeyFromPrivateKey(dst));
    EXPECT_TRUE(printed.Lines().empty()) << printed.Text();
    // The good record builds a context again.
    EXPECT_TRUE(rsa.Configure(Make(2048, 1, 0, true)));
    EXPECT_TRUE(rsa.Encrypt(Slice("abc"), dst));
  }
}

TEST_F(OpensslRsaTest, EncryptBeforeConfigureFailsSilently) {
  SysEnv::Testing::PrintCapture printed;
  OpensslRsa rsa;
  XP::CSlice<unsigned char> dst;
  EXPECT_FALSE(rsa.Encrypt(Slice("abc"), dst));
  EXPECT_FALSE(rsa.Decrypt(Slice("abc"), dst));
  // The initial record (private key from an unnamed file) builds nothing either.
  EXPECT_FALSE(rsa.Configure(Config_t()));
  EXPECT_EQ(printed.Count(": Key file is empty."), 1u);
  // The single line is the one from Configure, so Encrypt and Decrypt before it printed nothing.
  EXPECT_EQ(printed.Lines().size(), 1u) << printed.Text();
}

TEST_F(OpensslRsaTest, EncryptedPrivateKeyFailsWithoutPrompting) {
  const std::string encrypted = *s_dir / "encrypted.pem";
  ASSERT_EQ(RunTool({OPENSSL_BINARY, "pkey", "-in", Key(2048, "priv"), "-aes256", "-passout", "pass:secret", "-out",
                     encrypted})
                .status,
            0);
  // On a terminal libcrypto's default would ask for the pass phrase there and wait.
  int master = -1;
  // Text still buffered at the fork would be copied into the child and written a second time by
  // its own flush.
  std::fflush(nullptr);
  // The child gets a new terminal as its controlling one, so a prompt written to the terminal
  // itself, not just to stdout, also arrives at master.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Config_t c;
    c.keyType = 0;
    c.keySource = 0;
    c.operation = 1;
    c.keyFile = encrypted;
    OpensslRsa rsa;
    const bool ok = rsa.Configure(c);
    std::printf("configured: %d\n", ok ? 1 : 0);
    std::fflush(stdout);
    // Leaves without running the exit handlers and test reporting inherited from the parent.
    _exit(0);
  }
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // -1 means that the child has not been reaped; the code after the loop relies on it.
  int status = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    struct pollfd p = {master, POLLIN, 0};
    // The wait is cut into steps of 200 ms so that the child's end and the deadline are noticed
    // even when nothing is printed.
    if (poll(&p, 1, 200) > 0) {
      char buffer[256];
      const ssize_t n = read(master, buffer, sizeof buffer);
      // On Linux, reading the master side fails once the child has closed the terminal; such a
      // result adds nothing and the loop goes on to waitpid.
      if (n > 0) seen.append(buffer, static_cast<size_t>(n));
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    status = -1;
  }
  // Only a child still running at the deadline gets here, for instance one waiting at a prompt.
  // Status stays -1, so the check for 0 below fails.
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(master);
  EXPECT_EQ(status, 0) << seen;
  EXPECT_NE(seen.find("Failed to read key. type(0)"), std::string::npos) << seen;
  EXPECT_NE(seen.find("configured: 0"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("pass phrase"), std::string::npos) << seen;
}
