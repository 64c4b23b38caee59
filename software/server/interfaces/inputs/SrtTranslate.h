// The SRT vocabulary of the data engine (settings and status enumerations, each the media
// framework's value plus one; 0 means no valid value) and the six Srt::Translate maps
// between them and the media framework's. Shared by the SRT input and output.
// Threads: pure functions.
#pragma once

#include "vireo/SrtRecords.h"

enum SrtCallMode_e : int { SRT_CALL_MODE_CALLER = 1, SRT_CALL_MODE_LISTENER = 2, SRT_CALL_MODE_RENDEZVOUS = 3 };
enum SrtEncryptionMode_e : int { SRT_ENCRYPTION_NONE = 1, SRT_ENCRYPTION_AES16 = 2, SRT_ENCRYPTION_AES32 = 3 };
enum ConnectionState_e : int { CONNECTION_NOT_CONNECTED = 1, CONNECTION_CONNECTING = 2, CONNECTION_CONNECTED = 3 };
enum SrtConnectionError_e : int {
  SRT_CONNECTION_ERROR_NONE = 1,
  SRT_CONNECTION_ERROR_NO_ANSWER = 2,
  SRT_CONNECTION_ERROR_LOST = 3,
  SRT_CONNECTION_ERROR_REJECTED = 4,
  SRT_CONNECTION_ERROR_OTHER = 5
};
enum SrtDecryptionState_e : int {
  SRT_DECRYPTION_UNSECURED = 1,
  SRT_DECRYPTION_SECURING = 2,
  SRT_DECRYPTION_SECURED = 3,
  SRT_DECRYPTION_NO_SECRET = 4,
  SRT_DECRYPTION_BAD_SECRET = 5
};
enum ModeAutoManual_e : int { MODE_AUTO = 1, MODE_MANUAL_PORT = 2 };

namespace Srt {

Vireo::SrtCallMode_e Translate(SrtCallMode_e mode);
Vireo::SrtEncryptionMode_e Translate(SrtEncryptionMode_e mode);
ConnectionState_e Translate(Vireo::SrtConnectionState_e state);
SrtConnectionError_e Translate(Vireo::SrtConnectionError_e error);
SrtDecryptionState_e Translate(Vireo::SrtDecryptionState_e state);
SrtEncryptionMode_e Translate(Vireo::SrtEncryptionMode_e mode);

}  // namespace Srt
