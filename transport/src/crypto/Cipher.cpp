/*
 * Enciphers and deciphers a session's packets with AES through OpenSSL, and supplies the MD5 and
 * SHA-1 digests used for keys and authorization texts. A session has one context for sending and
 * one for receiving, each made from its key and mode on first use and then kept. Output is as long
 * as the input, because whole blocks go through the cipher and the remainder is XORed with key
 * bytes. Callers get that length back, or a negative or error result.
 */
#include "crypto/Cipher.h"

#include "session/Session.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <new>

namespace zltp {

void CryptoLibInit()
{
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG,
                        nullptr);
}

CipherContext* CipherNew(int32_t mode, int32_t direction)
{
    auto* context = new (std::nothrow) CipherContext();
    if (!context)
        return nullptr;
    context->cipher = EVP_CIPHER_CTX_new();
    if (!context->cipher) {
        delete context;
        return nullptr;
    }
    context->mode = mode;
    context->direction = direction;
    return context;
}

int CipherInit(CipherContext* context, const uint8_t* key, int keyLength, const uint8_t* iv,
               int ivLength)
{
    const EVP_CIPHER* cipher = nullptr;
    switch (context->mode) {
    case CIPHER_AES256_ECB:
        cipher = EVP_aes_256_ecb();
        break;
    case CIPHER_AES256_CBC:
        cipher = EVP_aes_256_cbc();
        break;
    case CIPHER_AES128_ECB:
        cipher = EVP_aes_128_ecb();
        break;
    case CIPHER_AES128_CBC:
        cipher = EVP_aes_128_cbc();
        break;
    default:
        return -1;
    }
    // The cipher reads as many key bytes as it needs: a 16-byte key for AES-256 is followed
    // by 16 zero bytes.
    OPENSSL_cleanse(context->key, sizeof context->key);
    OPENSSL_cleanse(context->iv, sizeof context->iv);
    // The key is kept in the context as well as in OpenSSL's own state, since Crypt needs its
    // bytes for the remainder of a packet.
    if (key && keyLength > 0)
        std::memcpy(context->key, key, static_cast<size_t>(keyLength < 64 ? keyLength : 64));
    if (iv && ivLength > 0)
        std::memcpy(context->iv, iv, static_cast<size_t>(ivLength < 64 ? ivLength : 64));
    if (EVP_CipherInit_ex(context->cipher, cipher, nullptr, context->key, context->iv,
                          context->direction == 0 ? 1 : 0) != 1)
        return -1;
    // With padding on, decryption would hold back the last block and encryption would plan for an
    // extra one. Crypt never calls a final step and expects as many bytes out as it put in, so
    // padding has to be off.
    EVP_CIPHER_CTX_set_padding(context->cipher, 0);
    return 0;
}

// Both directions: whole blocks through the cipher, the rest XORed with the key's bytes, so
// each is the other's inverse at every length (shorter than a block included).
static int Crypt(CipherContext* context, const uint8_t* in, int length, uint8_t* out)
{
    if (length < 0)
        return -1;
    // Rounds down to a multiple of 16: a length of 37 gives 32 bytes for the cipher and 5 that are
    // XORed with key[0] to key[4]. Under 16 bytes the cipher is not called at all.
    const int whole = length & ~15;
    if (whole > 0) {
        int written = 0;
        if (EVP_CipherUpdate(context->cipher, out, &written, in, whole) != 1 || written != whole)
            return -1;
    }
    for (int i = 0; i < length - whole; ++i)
        out[whole + i] = static_cast<uint8_t>(context->key[i] ^ in[whole + i]);
    return length;
}

int CipherEncrypt(CipherContext* context, const uint8_t* in, int length, uint8_t* out)
{
    return Crypt(context, in, length, out);
}

int CipherDecrypt(CipherContext* context, const uint8_t* in, int length, uint8_t* out)
{
    return Crypt(context, in, length, out);
}

// Null is accepted, which SessionContext relies on when CipherNew has failed. The key copies are
// wiped before the memory goes back to the heap.
void CipherFree(CipherContext* context)
{
    if (!context)
        return;
    EVP_CIPHER_CTX_free(context->cipher);
    OPENSSL_cleanse(context->key, sizeof context->key);
    OPENSSL_cleanse(context->iv, sizeof context->iv);
    delete context;
}

// Only ECB modes come out of here. A context lives across packets, and with CBC each packet would
// depend on the one before it, so a lost or reordered datagram would spoil the next. Any value
// other than 2 gives AES-128.
int32_t CipherModeOf(int32_t encryptionMode)
{
    return encryptionMode == 2 ? CIPHER_AES256_ECB : CIPHER_AES128_ECB;
}

// Key, vector and mode are read only while the slot is empty; later changes to the session do not
// reach a context that exists. Nothing is locked here, so calls for the same slot must not
// overlap. The slot is filled only after CipherInit succeeds, so a failed attempt is repeated on
// the next call.
static CipherContext* SessionContext(Session* session, CipherContext** slot, int32_t direction)
{
    if (*slot)
        return *slot;
    CryptoLibInit();
    CipherContext* context = CipherNew(CipherModeOf(session->encryptionMode), direction);
    if (!context || CipherInit(context, session->key, session->keyLength, session->iv,
                               session->ivLength) != 0) {
        CipherFree(context);
        return nullptr;
    }
    *slot = context;
    return context;
}

int SessionEncipher(Session* session, const uint8_t* in, int length, uint8_t* out)
{
    CipherContext* context = SessionContext(session, &session->sendCipher, 0);
    if (!context)
        return ZLTP_ENOMEM;
    return CipherEncrypt(context, in, length, out);
}

int SessionDecipher(Session* session, const uint8_t* in, int length, Pack* record)
{
    // The output is as long as the input, so checking the length against the staging area plus the
    // record's capacity covers the whole write. The negative test comes first because the cast
    // would turn such a length into a huge one.
    if (length < 0 || static_cast<uint32_t>(length) > kStagingSize + record->capacity) {
        session->oversizeDropped.fetch_add(1, std::memory_order_relaxed);
        return ZLTP_EPACKET;
    }
    CipherContext* context = SessionContext(session, &session->recvCipher, 1);
    if (!context)
        return ZLTP_ENOMEM;
    return CipherDecrypt(context, in, length, PackStaging(record));
}

// Uses the same receive context as SessionDecipher but checks no size: out must have room for
// length bytes.
int SessionDecipherInto(Session* session, const uint8_t* in, int length, uint8_t* out)
{
    CipherContext* context = SessionContext(session, &session->recvCipher, 1);
    if (!context)
        return ZLTP_ENOMEM;
    return CipherDecrypt(context, in, length, out);
}

// Hashes a followed by b as one message without joining them in a buffer. A bLength of 0 skips b,
// which lets Sha1 pass null. The result is usable only when this returns true.
static bool Digest(const EVP_MD* md, const void* a, size_t aLength, const void* b, size_t bLength,
                   uint8_t* out)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context)
        return false;
    unsigned int written = 0;
    bool ok = EVP_DigestInit_ex(context, md, nullptr) == 1 &&
              EVP_DigestUpdate(context, a, aLength) == 1 &&
              (bLength == 0 || EVP_DigestUpdate(context, b, bLength) == 1) &&
              EVP_DigestFinal_ex(context, out, &written) == 1;
    EVP_MD_CTX_free(context);  // wipes the digest state
    return ok;
}

bool Md5(const void* a, size_t aLength, const void* b, size_t bLength, uint8_t out[16])
{
    return Digest(EVP_md5(), a, aLength, b, bLength, out);
}

bool Sha1(const void* data, size_t length, uint8_t out[20])
{
    return Digest(EVP_sha1(), data, length, nullptr, 0, out);
}

} // namespace zltp
