// Payload encryption: AES in ECB mode through libcrypto's EVP interface, which the process
// that loads the library provides. A datagram keeps its size: whole 16-byte blocks are
// enciphered, and the bytes after the last whole block are XORed with the key bytes of the
// same position. ECB without integrity, and a tail XORed with key bytes (a known tail
// reveals them), are what the peer speaks; they are kept for the wire.
//
// A session has one context per direction, made on first use: the sending one is used by
// the port send threads under the session's send mutex, the receiving one by the receive
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct evp_cipher_ctx_st;

namespace zltp {

struct Session;
struct Pack;

enum CipherMode : int32_t {
    CIPHER_AES256_ECB = 0,
    CIPHER_AES256_CBC = 1,
    CIPHER_AES128_ECB = 2,
    CIPHER_AES128_CBC = 3,
};

struct CipherContext {
    int32_t direction;        // 0 encrypt, 1 decrypt
    int32_t mode;             // CipherMode
    evp_cipher_ctx_st* cipher;
    uint8_t key[64];          // zero-filled, then the key
    uint8_t iv[64];
};

// Loads libcrypto's error strings, algorithms and default configuration (idempotent).
void CryptoLibInit();
CipherContext* CipherNew(int32_t mode, int32_t direction);
// 0, or -1 for an unknown mode or a libcrypto failure.
int CipherInit(CipherContext* context, const uint8_t* key, int keyLength, const uint8_t* iv,
               int ivLength);
// One datagram of length bytes into out (which may be in): length, or -1.
int CipherEncrypt(CipherContext* context, const uint8_t* in, int length, uint8_t* out);
int CipherDecrypt(CipherContext* context, const uint8_t* in, int length, uint8_t* out);
// Wipes the key material and frees the context.
void CipherFree(CipherContext* context);

// The context mode of a session's encryption mode (option 12): 2 AES-256, else AES-128.
int32_t CipherModeOf(int32_t encryptionMode);

// The per-datagram steps: the session's context on first use (ZLTP_ENOMEM when it cannot be
// made); -1 on a libcrypto failure (the datagram is dropped).
int SessionEncipher(Session* session, const uint8_t* in, int length, uint8_t* out);
// Deciphers a received datagram into the record's staging area; one that would not fit the
// record is dropped and counted (ZLTP_EPACKET) without being copied.
int SessionDecipher(Session* session, const uint8_t* in, int length, Pack* record);
// Deciphers length bytes into out (the caller has checked its room): length, or an error.
int SessionDecipherInto(Session* session, const uint8_t* in, int length, uint8_t* out);

// Digests through EVP: MD5 of a followed by b, and SHA-1. false on a libcrypto failure.
bool Md5(const void* a, size_t aLength, const void* b, size_t bLength, uint8_t out[16]);
bool Sha1(const void* data, size_t length, uint8_t out[20]);

} // namespace zltp
