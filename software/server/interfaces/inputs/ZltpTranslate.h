// The ZLTP vocabulary of the data engine (settings and status enumerations, numbered from 1;
// 0 means no valid value) and the eight Zltp::Translate maps between them and the media
// framework's. Used by the ZLTP input only. ConnectionState_e is shared with SRT.
// Threads: pure functions.
#pragma once

#include <cstdint>

#include "SrtTranslate.h"
#include "vireo/ZltpRecords.h"

enum ZltpMode_e : int { ZLTP_MODE_DEFAULT = 1, ZLTP_MODE_FEC = 2 };
enum ZltpConnectMode_e : int { ZLTP_CONNECT_PULL = 1, ZLTP_CONNECT_CALL = 2 };
enum ZltpAuthorization_e : int { ZLTP_AUTHORIZATION_ON = 1, ZLTP_AUTHORIZATION_OFF = 2 };
enum ZltpEncryptionMode_e : int { ZLTP_ENCRYPTION_NONE = 1, ZLTP_ENCRYPTION_AES128 = 2, ZLTP_ENCRYPTION_AES256 = 3 };
// 1-7: 125 ms to 4 s; 8: none; 9: the default.
enum ZltpBufferTime_e : int { ZLTP_BUFFER_TIME_125 = 1, ZLTP_BUFFER_TIME_NONE = 8, ZLTP_BUFFER_TIME_DEFAULT = 9 };
enum ZltpConnectionError_e : int {
  ZLTP_CONNECTION_ERROR_NONE = 1,
  ZLTP_CONNECTION_ERROR_TIMEOUT = 2,
  ZLTP_CONNECTION_ERROR_DISCONNECTED = 3,
  ZLTP_CONNECTION_ERROR_REJECTED = 4,
  ZLTP_CONNECTION_ERROR_OTHER = 5
};

namespace Zltp {

Vireo::ZltpMode_e Translate(ZltpMode_e mode);
Vireo::ZltpConnectMode_e Translate(ZltpConnectMode_e mode);
Vireo::ZltpAuthorization_e Translate(ZltpAuthorization_e authorization);
Vireo::ZltpEncryptionMode_e Translate(ZltpEncryptionMode_e mode);
uint32_t Translate(ZltpBufferTime_e bufferTime);  // milliseconds
ConnectionState_e Translate(Vireo::ZltpConnectionState_e state);
ZltpConnectionError_e Translate(Vireo::ZltpConnectionError_e error);
ZltpEncryptionMode_e Translate(Vireo::ZltpEncryptionMode_e mode);

}  // namespace Zltp
