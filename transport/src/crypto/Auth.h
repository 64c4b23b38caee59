// The authorization text a connecting endpoint sends in every handshake, and the options
// that carry it and the encryption key (11 text, 12 mode, 13 pass phrase). The text is
// "2:305:VerrinLive Decoder:<identifier>:<SHA-1 hex>:<mode>", the digest taken over
// "305:<identifier>:<pass phrase or empty>:<suffix>". What the peer speaks is kept: an
// unsalted digest, one digest for every pass phrase when the pass phrase is not used, and a
// digest checked only by the listener's accept callback. The library never sends the pass
// phrase itself. All of this runs on the session's controlling thread.
#pragma once

#include <cstdint>

namespace zltp {

struct Session;

constexpr int kAuthTextArea = 128;   // each text is built in an area of this size
constexpr int kMaxPassphrase = 48;   // the key mask's length

// SHA-1 of a zero-terminated text as 40 lowercase hex characters into out (41 bytes).
bool AuthDigest(const char* text, char out[41]);
// The authorization text from the digest input into out (kAuthTextArea bytes): 0, or
// ZLTP_EINVAL when it would not fit its area.
int AuthText(const char* digestInput, char* out, const char* identifier, int mode);
// out[i] = pass phrase[i] XOR key mask[i]: length, or -1 when longer than the mask.
int KeyMix(const char* passphrase, int length, uint8_t* out);

// The options' effects with their checks (0 or ZLTP_EINVAL; a refusal changes nothing).
int SetAuthorization(Session* session, const void* blob, int length);   // 11: AuthBlob
int SetEncryption(Session* session, int32_t mode);                      // 12: 0-2
int SetPassphrase(Session* session, const char* passphrase);            // 13: 1-48 chars

} // namespace zltp
