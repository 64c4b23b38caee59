// The HLS vocabulary of the data engine and the Hls::Translate maps between it and the media
// framework's (no other values exist in either direction).
// Threads: pure functions.
#pragma once

#include "vireo/HlsRecords.h"

enum HlsMode_e : int { HLS_MODE_PULL = 1, HLS_MODE_PUSH = 2 };
enum HlsDecryptionMode_e : int { HLS_DECRYPTION_NONE = 1, HLS_DECRYPTION_AES128 = 2 };
// The reader's connection state plus one; 0 unknown.
enum HlsConnectionState_e : int {
  HLS_CONNECTION_UNKNOWN = 0,
  HLS_CONNECTION_INVALID = 1,
  HLS_CONNECTION_UNABLE_TO_PROCESS = 2,
  HLS_CONNECTION_CONNECTING = 3,
  HLS_CONNECTION_PARSE_PROFILE_FAIL = 4,
  HLS_CONNECTION_NO_PROFILE_SELECTED = 5,
  HLS_CONNECTION_PROFILE_NOT_FOUND = 6,
  HLS_CONNECTION_READING = 7,
  HLS_CONNECTION_END_OF_READING = 8
};
enum HlsDecryptionState_e : int { HLS_DECRYPTION_STATE_OK = 1 };

namespace Hls {

// 2 is push; 1 and anything else pull.
Vireo::HlsMode_e Translate(HlsMode_e mode);
// A setting: 2 is AES-128, anything else none.
Vireo::HlsCryptoMode_e Translate(HlsDecryptionMode_e mode);
// A status: none 1, AES-128 2, anything else 0.
HlsDecryptionMode_e Translate(Vireo::HlsCryptoMode_e mode);
// n to n + 1 for 0 to 7, anything else 0.
HlsConnectionState_e Translate(Vireo::HlsStatus_e status);

}  // namespace Hls
