// Authorization texts, key derivation and datagram encryption, through the library's own
// calls: published vectors for the primitives, the worked vector of the fixed test key pair
// (this binary is built with it), and the bounds.
#include "crypto/Auth.h"
#include "crypto/Cipher.h"
#include "crypto/KeyPair.h"
#include "support/TestSession.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace zltp {
namespace {

using testing::Hex;
using testing::ToHex;
using testing::NewSession;
using testing::SessionPtr;

// Uses the stored length and not a terminator, so a wrong length shows up in the comparisons.
std::string Text(const Session* s)
{
    return std::string(s->authorization.text, static_cast<size_t>(s->authorization.length));
}

// Splits at each colon and keeps empty fields. What follows the last colon is the final field, so
// five colons give six fields and a text without one gives a single field.
std::vector<std::string> Fields(const std::string& text)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at; (at = text.find(':', start)) != std::string::npos; start = at + 1)
        fields.push_back(text.substr(start, at - start));
    fields.push_back(text.substr(start));
    return fields;
}

// The public calls take an opaque handle, which here is simply the address of the internal
// Session. This lets a test call the public function and then look at the session's fields.
zltpv3_session* Handle(Session* s)
{
    return reinterpret_cast<zltpv3_session*>(s);
}

// Enciphers with a fresh context of the given context mode and key.
std::vector<uint8_t> Encrypt(int32_t mode, const std::vector<uint8_t>& key, const std::vector<uint8_t>& data)
{
    CipherContext* context = CipherNew(mode, 0);
    // EXPECT and not ASSERT, because gtest's fatal checks return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(CipherInit(context, key.data(), static_cast<int>(key.size()), nullptr, 0), 0);
    // The output is as long as the input: nothing is added for padding, and the returned count
    // must say so.
    std::vector<uint8_t> out(data.size());
    EXPECT_EQ(CipherEncrypt(context, data.data(), static_cast<int>(data.size()), out.data()),
              static_cast<int>(data.size()));
    CipherFree(context);
    return out;
}

TEST(CryptoTest, PublishedVectorsThroughOurCalls)
{
    CryptoLibInit();
    // FIPS-197 C.1 (AES-128) and C.3 (AES-256).
    std::vector<uint8_t> plain = Hex("00112233445566778899aabbccddeeff");
    EXPECT_EQ(Encrypt(CIPHER_AES128_ECB, Hex("000102030405060708090a0b0c0d0e0f"), plain),
              Hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    EXPECT_EQ(Encrypt(CIPHER_AES256_ECB,
                      Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), plain),
              Hex("8ea2b7ca516745bfeafc49904b496089"));
    // SP 800-38A F.1.1 (ECB-AES128), first block.
    EXPECT_EQ(Encrypt(CIPHER_AES128_ECB, Hex("2b7e151628aed2a6abf7158809cf4f3c"),
                      Hex("6bc1bee22e409f96e93d7e117393172a")),
              Hex("3ad77bb40d7a3660a89ecaf32466ef97"));
    // RFC 1321 and FIPS 180 digests.
    uint8_t md5[16];
    // The digest runs over two parts in sequence, and an absent second part is given as null with
    // length 0.
    ASSERT_TRUE(Md5("", 0, nullptr, 0, md5));
    EXPECT_EQ(ToHex(md5, 16), "d41d8cd98f00b204e9800998ecf8427e");
    // Splitting "abc" into "a" and "bc" must give the digest of the whole, which shows that the
    // parts are joined with nothing between them.
    ASSERT_TRUE(Md5("a", 1, "bc", 2, md5));
    EXPECT_EQ(ToHex(md5, 16), "900150983cd24fb0d6963f7d28e17f72");
    // Room for 40 hex digits and the terminator.
    char sha1[41];
    ASSERT_TRUE(AuthDigest("abc", sha1));
    EXPECT_STREQ(sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(CryptoTest, WorkedVectorOfTheTestPair)
{
    // The values below hold only for this key pair. With another one built in, the test stops here
    // instead of failing on every digest.
    ASSERT_STREQ(KeySuffix(), "0123456789abcdef0123456789abcdef");
    SessionPtr session = NewSession(16);
    ASSERT_EQ(zltpv3_authorization(Handle(session.get()), 1, 1, "secret", nullptr), 0);
    const std::string text = Text(session.get());
    EXPECT_EQ(text, "2:305:VerrinLive Decoder:XXXXXXXXXX:629c9ab7346328c66611c6114cbf15b9609a18ca:1");
    // The fields take 1 + 3 + 18 + 10 + 40 + 1 = 73 characters, and the five colons make it 78.
    EXPECT_EQ(text.size(), 78u);
    EXPECT_EQ(session->encryptionMode, 1);
    ASSERT_EQ(session->keyLength, 16);
    EXPECT_EQ(ToHex(session->key, 16), "f6370a56c50cbfb853a2ce1c648f0449");

    // 100 bytes are six whole blocks (96 bytes) and a tail of 4, so one datagram goes through both
    // the block cipher and the tail's XOR.
    std::vector<uint8_t> datagram(100);
    for (int i = 0; i < 100; ++i)
        datagram[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    std::vector<uint8_t> out(100);
    ASSERT_EQ(SessionEncipher(session.get(), datagram.data(), 100, out.data()), 100);
    EXPECT_EQ(ToHex(out.data(), 8), "37c1093b16a86dd8");
    EXPECT_EQ(ToHex(out.data() + 96, 4), "96566835");
    // 96 bytes of whole blocks, then 4 bytes XORed with key bytes 0-3.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[static_cast<size_t>(96 + i)], datagram[static_cast<size_t>(96 + i)] ^ session->key[i]);

    // The same pass phrase under mode 2, which selects AES-256. One block is enough, as the tail
    // does not depend on the mode's cipher.
    SessionPtr aes256 = NewSession(16);
    ASSERT_EQ(zltpv3_authorization(Handle(aes256.get()), 1, 2, "secret", nullptr), 0);
    ASSERT_EQ(SessionEncipher(aes256.get(), datagram.data(), 16, out.data()), 16);
    EXPECT_EQ(ToHex(out.data(), 16), "0eb4372ab04f990a093c24730b6c9460");

    // With pass phrase use off, the one given is left out of the digest, so field 4 differs from
    // the digest in the text above.
    SessionPtr unused = NewSession(16);
    ASSERT_EQ(zltpv3_authorization(Handle(unused.get()), 0, 0, "secret", nullptr), 0);
    EXPECT_EQ(Fields(Text(unused.get()))[4], "6886cd911aca8dd821e92c3bc053c6f22838415a");
}

TEST(CryptoTest, AuthorizationTextFields)
{
    // The order matters: the comparisons after the loop pick the digests by their index in this
    // table.
    struct Case {
        int use, mode;
        const char* passphrase;
        const char* identifier;
    } cases[] = {{0, 0, nullptr, nullptr}, {0, 0, "one", "unit-7"}, {0, 1, "two", nullptr},
                 {1, 0, "one", nullptr}, {1, 0, "two", nullptr}, {1, 2, "one", "x"}};
    std::vector<std::string> digests;
    for (const Case& c : cases) {
        SessionPtr session = NewSession(16);
        ASSERT_EQ(zltpv3_authorization(Handle(session.get()), c.use, c.mode, c.passphrase, c.identifier), 0);
        std::vector<std::string> fields = Fields(Text(session.get()));
        ASSERT_EQ(fields.size(), 6u);
        EXPECT_EQ(fields[0], "2");
        EXPECT_EQ(fields[1], "305");
        EXPECT_EQ(fields[2], "VerrinLive Decoder");
        // A null identifier is replaced by ten X characters.
        EXPECT_EQ(fields[3], c.identifier ? c.identifier : "XXXXXXXXXX");
        EXPECT_EQ(fields[4].size(), 40u);
        EXPECT_EQ(fields[5], std::to_string(c.mode));
        EXPECT_EQ(session->encryptionMode, c.mode);
        // The key depends on the mode and not on the use flag: the third case has use 0 and mode 1
        // and still derives 16 bytes, while mode 0 leaves no key.
        EXPECT_EQ(session->keyLength, c.mode ? 16 : 0);
        digests.push_back(fields[4]);
    }
    // Without the pass phrase in the digest, every pass phrase gives the same digest.
    EXPECT_EQ(digests[0], digests[2]);
    EXPECT_NE(digests[0], digests[1]);  // another identifier
    // Cases 3 and 4 differ only in the pass phrase, so with use on it must change the digest.
    EXPECT_NE(digests[3], digests[4]);
    // Neither case names an identifier and both have mode 0, so the difference comes from the pass
    // phrase alone.
    EXPECT_NE(digests[3], digests[0]);
}

TEST(CryptoTest, RefusalsChangeNothing)
{
    SessionPtr session = NewSession(16);
    // Sets up a valid state for the refusals to be measured against. 15 characters is the longest
    // pass phrase taken together with encryption; the first case below shows 16 being refused.
    ASSERT_EQ(zltpv3_authorization(Handle(session.get()), 1, 1, "fifteen-chars15", "me"), 0);  // 15
    const std::string text = Text(session.get());
    uint8_t key[16];
    std::memcpy(key, session->key, 16);

    struct Case {
        const char* what;
        int use, mode;
        const char* passphrase;
        std::string identifier;
    } cases[] = {
        {"16-character pass phrase with encryption", 1, 2, "sixteen-chars-16", "me"},
        {"encryption without a pass phrase", 0, 1, nullptr, "me"},
        {"pass phrase use without one", 1, 0, nullptr, "me"},
        {"mode 3", 0, 3, "p", "me"},
        {"identifier too long for the text", 0, 0, nullptr, std::string(60, 'i')},
        {"identifier and pass phrase too long for the digest input", 1, 0, "p", std::string(89, 'i')},
    };
    // A refused call must leave the text, the mode and the key as they were. All are compared
    // after each case, so a call that stores one part before checking another is caught.
    for (const Case& c : cases) {
        EXPECT_EQ(zltpv3_authorization(Handle(session.get()), c.use, c.mode, c.passphrase, c.identifier.c_str()),
                  ZLTP_EINVAL)
            << c.what;
        EXPECT_EQ(Text(session.get()), text) << c.what;
        EXPECT_EQ(session->encryptionMode, 1) << c.what;
        EXPECT_EQ(std::memcmp(session->key, key, 16), 0) << c.what;
    }
    EXPECT_EQ(zltpv3_authorization(nullptr, 0, 0, nullptr, nullptr), ZLTP_EINVAL);
    // The longest identifier that fits.
    EXPECT_EQ(zltpv3_authorization(Handle(session.get()), 0, 0, nullptr, std::string(59, 'i').c_str()), 0);
    // 1 + 3 + 18 + 59 + 40 + 1 characters and five colons make 127. The 60-character identifier
    // refused above would have made 128.
    EXPECT_EQ(Text(session.get()).size(), 127u);
}

TEST(CryptoTest, PassphraseOptionBounds)
{
    SessionPtr session = NewSession(16);
    // 48 characters is the upper limit: this one is taken and 49 is refused. The key it gives must
    // outlast the three refusals that follow.
    ASSERT_EQ(SetPassphrase(session.get(), std::string(48, 'a').c_str()), 0);
    uint8_t key[16];
    std::memcpy(key, session->key, 16);
    EXPECT_EQ(SetPassphrase(session.get(), std::string(49, 'b').c_str()), ZLTP_EINVAL);
    EXPECT_EQ(SetPassphrase(session.get(), ""), ZLTP_EINVAL);
    EXPECT_EQ(SetPassphrase(session.get(), nullptr), ZLTP_EINVAL);
    EXPECT_EQ(std::memcmp(session->key, key, 16), 0);
    // Read within 64 bytes: a pass phrase without its terminator at the end of an allocation.
    std::unique_ptr<char[]> unterminated(new char[64]);
    // All 64 characters are filled, so there is no terminator to find and the text counts as too
    // long.
    std::memset(unterminated.get(), 'c', 64);
    EXPECT_EQ(SetPassphrase(session.get(), unterminated.get()), ZLTP_EINVAL);
    // The vector is the session id in hex.
    session->sessionId = 0xbeef;
    // The vector is made when the pass phrase is set, so the session id has to be in place before
    // this call.
    ASSERT_EQ(SetPassphrase(session.get(), "p"), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(session->iv), "beef");
    // The length is the full 16 bytes, although the hex text fills only four of them.
    EXPECT_EQ(session->ivLength, 16);

    // The modes end at 2, and a negative one is refused as well.
    EXPECT_EQ(SetEncryption(session.get(), 3), ZLTP_EINVAL);
    EXPECT_EQ(SetEncryption(session.get(), -1), ZLTP_EINVAL);
    AuthBlob blob = {};
    blob.length = 0;
    EXPECT_EQ(SetAuthorization(session.get(), &blob, sizeof blob), ZLTP_EINVAL);
    // The length inside the blob is checked by itself: 0 and 513 are refused even though the size
    // argument is right.
    blob.length = 513;
    EXPECT_EQ(SetAuthorization(session.get(), &blob, sizeof blob), ZLTP_EINVAL);
    blob.length = 2;
    // The same blob is accepted on the next line with its true size, so it is the size argument of
    // 515 that is refused here.
    EXPECT_EQ(SetAuthorization(session.get(), &blob, 515), ZLTP_EINVAL);
    EXPECT_EQ(SetAuthorization(session.get(), &blob, sizeof blob), 0);
}

TEST(CryptoTest, ModesMapToAes128AndAes256WithZeroPadding)
{
    EXPECT_EQ(CipherModeOf(1), CIPHER_AES128_ECB);
    EXPECT_EQ(CipherModeOf(2), CIPHER_AES256_ECB);
    SessionPtr session = NewSession(16);
    // This session serves only to derive the key. The comparison relies on the same pass phrase
    // giving the same key in the sessions made inside the loop.
    ASSERT_EQ(SetPassphrase(session.get(), "key"), 0);
    std::vector<uint8_t> key(session->key, session->key + 16);
    std::vector<uint8_t> block(16, 0x5A);
    std::vector<uint8_t> out(16);
    for (int mode : {1, 2}) {
        SessionPtr s = NewSession(16);
        ASSERT_EQ(SetPassphrase(s.get(), "key"), 0);
        ASSERT_EQ(SetEncryption(s.get(), mode), 0);
        ASSERT_EQ(SessionEncipher(s.get(), block.data(), 16, out.data()), 16);
        std::vector<uint8_t> expected(16);
        int n = 0;
        // The expected block is computed with OpenSSL directly, so an error in the library's own
        // cipher calls cannot hide in both results.
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        std::vector<uint8_t> longKey = key;
        // The 16 key bytes are filled up with zeros to the 32 that AES-256 reads. AES-128 reads
        // only the first 16, so one buffer serves both modes.
        longKey.resize(32, 0);
        EVP_EncryptInit_ex(ctx, mode == 1 ? EVP_aes_128_ecb() : EVP_aes_256_ecb(), nullptr, longKey.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        // No final call is needed: the input is exactly one block, and the update already writes
        // all 16 bytes.
        EVP_EncryptUpdate(ctx, expected.data(), &n, block.data(), 16);
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_EQ(out, expected) << "mode " << mode;
    }
}

TEST(CryptoTest, RoundTripAtEveryLengthKeepsTheSize)
{
    SessionPtr session = NewSession(16);
    ASSERT_EQ(zltpv3_authorization(Handle(session.get()), 1, 2, "secret", nullptr), 0);
    std::vector<uint8_t> plain(1472);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> wire(1472);
    testing::PackPtr record(PackNew(1400, 0, 0));
    // The lengths cover the empty datagram, those under 16 that are all tail, every tail from 1 to
    // 15 bytes behind whole blocks, and 1472, which is exactly 92 blocks.
    for (int length = 0; length <= 1472; ++length) {
        ASSERT_EQ(SessionEncipher(session.get(), plain.data(), length, wire.data()), length);
        // Comparing zero bytes always gives equal, so the empty datagram would fail the check that
        // the bytes changed.
        if (length > 0) {
            ASSERT_NE(std::memcmp(wire.data(), plain.data(), static_cast<size_t>(length)), 0) << length;
        }
        ASSERT_EQ(SessionDecipher(session.get(), wire.data(), length, record.get()), length);
        // The record is reused for every length and may hold bytes from earlier rounds, so only
        // the first length bytes are compared.
        ASSERT_EQ(std::memcmp(PackStaging(record.get()), plain.data(), static_cast<size_t>(length)), 0) << length;
    }
}

TEST(CryptoTest, DatagramLongerThanTheRecordIsDroppedAndCounted)
{
    SessionPtr session = NewSession(16);
    ASSERT_EQ(zltpv3_authorization(Handle(session.get()), 1, 1, "secret", nullptr), 0);
    // The content is arbitrary, as only the length decides whether the datagram is taken.
    std::vector<uint8_t> wire(1500, 0x11);
    testing::PackPtr record(PackNew(1400, 0, 0));
    // The record ends at its 1472 bytes: a write past them would be caught.
    EXPECT_EQ(SessionDecipher(session.get(), wire.data(), 1472, record.get()), 1472);
    // One byte more than fits is the first length refused. The caller gets an error, not a
    // shortened datagram.
    EXPECT_EQ(SessionDecipher(session.get(), wire.data(), 1473, record.get()), ZLTP_EPACKET);
    EXPECT_EQ(SessionDecipher(session.get(), wire.data(), 1500, record.get()), ZLTP_EPACKET);
    // Only the two refused datagrams are counted; the one that exactly filled the record is not.
    EXPECT_EQ(session->oversizeDropped.load(), 2u);
}

} // namespace
} // namespace zltp
