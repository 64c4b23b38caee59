/*
 * Turns a pass phrase and an identifier into the text that identifies a session to its peer and
 * into the session's 16-byte key. zltpv3_authorization formats the inputs, has AuthText digest the
 * first one, and then hands the results to the three setters, which check their argument again and
 * write to the Session. The key and mode stored here are read when the session's first cipher
 * contexts are made, so they have to be set before any packet is enciphered or deciphered.
 */
#include "crypto/Auth.h"

#include "api/Registry.h"

#include "crypto/Cipher.h"
#include "crypto/KeyPair.h"
#include "session/Session.h"
#include "zltp/zltpv3.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

namespace zltp {

namespace {

const char kVersionField[] = "305";
const char kNoIdentifier[] = "XXXXXXXXXX";

// snprintf into an area; false when the text would not fit it whole.
template <typename... Args>
bool Format(char* out, int room, const char* format, Args... args)
{
    // snprintf returns the length the whole text needs without its terminator, so 127 characters
    // fit a room of 128 and 128 do not.
    int n = std::snprintf(out, static_cast<size_t>(room), format, args...);
    return n >= 0 && n < room;
}

} // namespace

bool AuthDigest(const char* text, char out[41])
{
    uint8_t digest[20];
    out[0] = '\0';
    bool ok = Sha1(text, std::strlen(text), digest);
    // Each round writes two digits and a terminator that the next round overwrites; the last
    // terminator lands in out[40]. On a failed hash, out stays the empty string.
    if (ok)
        for (int i = 0; i < 20; ++i)
            std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    OPENSSL_cleanse(digest, sizeof digest);
    return ok;
}

int AuthText(const char* digestInput, char* out, const char* identifier, int mode)
{
    char digest[41];
    if (!AuthDigest(digestInput, digest))
        return ZLTP_EINVAL;
    bool fits = Format(out, kAuthTextArea, "%s:%s:%s:%s:%s:%d", "2", kVersionField,
                       "VerrinLive Decoder", identifier, digest, mode);
    OPENSSL_cleanse(digest, sizeof digest);
    return fits ? 0 : ZLTP_EINVAL;
}

int KeyMix(const char* passphrase, int length, uint8_t* out)
{
    const char* mask = KeyMask();
    if (length < 0 || length > static_cast<int>(std::strlen(mask)))
        return -1;
    for (int i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(passphrase[i] ^ mask[i]);
    return length;
}

int SetAuthorization(Session* session, const void* blob, int length)
{
    if (!blob || length < static_cast<int>(sizeof(AuthBlob)))
        return ZLTP_EINVAL;
    AuthBlob value;
    std::memcpy(&value, blob, sizeof value);
    // SameText compares this many bytes of the stored text, so a length beyond the array must not
    // get in.
    if (value.length < 1 || value.length > static_cast<int32_t>(sizeof value.text))
        return ZLTP_EINVAL;
    session->authorization = value;
    return 0;
}

int SetEncryption(Session* session, int32_t mode)
{
    if (mode < 0 || mode > 2)
        return ZLTP_EINVAL;
    session->encryptionMode = mode;
    return 0;
}

int SetPassphrase(Session* session, const char* passphrase)
{
    if (!passphrase)
        return ZLTP_EINVAL;
    // The scan stops at 64, which is enough to tell that a text is over the limit of 48.
    const int length = static_cast<int>(strnlen(passphrase, 64));
    if (length == 0 || length > kMaxPassphrase)
        return ZLTP_EINVAL;
    uint8_t mixed[kMaxPassphrase];
    uint8_t key[16];
    // The key is the MD5 of the pass phrase followed by its masked copy, so both ends need the
    // same mask to reach the same key.
    bool ok = KeyMix(passphrase, length, mixed) == length &&
              Md5(passphrase, static_cast<size_t>(length), mixed, static_cast<size_t>(length), key);
    OPENSSL_cleanse(mixed, sizeof mixed);
    if (!ok) {
        OPENSSL_cleanse(key, sizeof key);
        return ZLTP_EINVAL;
    }
    // Both arrays are cleared whole because less is written than is later used: the id takes at
    // most 8 hex digits, yet ivLength is 16.
    OPENSSL_cleanse(session->key, sizeof session->key);
    OPENSSL_cleanse(session->iv, sizeof session->iv);
    std::memcpy(session->key, key, sizeof key);
    session->keyLength = sizeof key;
    OPENSSL_cleanse(key, sizeof key);
    // The vector (unused by ECB) is the session id as hex text.
    std::snprintf(reinterpret_cast<char*>(session->iv), sizeof session->iv, "%x", session->sessionId);
    session->ivLength = 16;
    return 0;
}

} // namespace zltp

// The pass phrase is needed if either use or mode is set: use puts it into the digest, a nonzero
// mode makes the key from it. With mode 0 the stored key is left alone. For the key, the pass
// phrase, the colon and the suffix together must fit the 48 characters SetPassphrase accepts.
extern "C" int zltpv3_authorization(zltpv3_session* handle, int use, int mode,
                                    const char* passphrase, const char* identifier)
{
    using namespace zltp;
    Session* session = RegistryHas(handle) ? reinterpret_cast<Session*>(handle) : nullptr;
    if (!session || ((use || mode) && !passphrase) || mode < 0 || mode > 2)
        return ZLTP_EINVAL;
    const char* id = identifier ? identifier : kNoIdentifier;

    // Every text is built and checked before any option changes, so a refusal leaves
    // options 11, 12 and 13 as they were.
    char digestInput[kAuthTextArea];
    char keyInput[kAuthTextArea];
    AuthBlob blob;
    std::memset(&blob, 0, sizeof blob);
    int result = ZLTP_EINVAL;
    if (Format(digestInput, kAuthTextArea, "%s:%s:%s:%s", kVersionField, id, use ? passphrase : "",
               KeySuffix()) &&
        AuthText(digestInput, blob.text, id, mode) == 0 &&
        (mode == 0 || Format(keyInput, kAuthTextArea, "%s:%s", passphrase, KeySuffix()))) {
        blob.length = static_cast<int32_t>(std::strlen(blob.text));
        // This goes first because its length limit and hashing can still refuse, at a point where
        // nothing has been stored.
        result = mode == 0 ? 0 : SetPassphrase(session, keyInput);
        if (result == 0)
            result = SetEncryption(session, mode);
        if (result == 0)
            result = SetAuthorization(session, &blob, sizeof blob);
    }
    OPENSSL_cleanse(digestInput, sizeof digestInput);
    OPENSSL_cleanse(keyInput, sizeof keyInput);
    return result;
}
