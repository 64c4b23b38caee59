// The Zltp::Translate maps (see ZltpTranslate.h).
#include "ZltpTranslate.h"

namespace Zltp {

// Only the FEC setting selects the alternate mode; an unset 0 gives the default.
Vireo::ZltpMode_e Translate(ZltpMode_e mode) {
  return mode == ZLTP_MODE_FEC ? Vireo::ZltpModeAlternate : Vireo::ZltpModeDefault;
}

// Pull makes this end listen; any other value, including 0, makes it call.
Vireo::ZltpConnectMode_e Translate(ZltpConnectMode_e mode) {
  return mode == ZLTP_CONNECT_PULL ? Vireo::ZltpConnectListen : Vireo::ZltpConnectCall;
}

Vireo::ZltpAuthorization_e Translate(ZltpAuthorization_e authorization) {
  return authorization == ZLTP_AUTHORIZATION_ON ? Vireo::ZltpAuthorizationRequired : Vireo::ZltpAuthorizationNone;
}

// Codes outside the two AES settings, such as an unset 0, mean no encryption.
Vireo::ZltpEncryptionMode_e Translate(ZltpEncryptionMode_e mode) {
  switch (mode) {
    case ZLTP_ENCRYPTION_AES128:
      return Vireo::ZltpEncryptionAes128;
    case ZLTP_ENCRYPTION_AES256:
      return Vireo::ZltpEncryptionAes256;
    default:
      return Vireo::ZltpEncryptionNone;
  }
}

// The code indexes the table from 1: 4 gives 750 ms and 8 gives 0, while 0 or 9 falls back to 1000
// ms.
uint32_t Translate(ZltpBufferTime_e bufferTime) {
  static const uint32_t kMs[] = {125, 250, 500, 750, 1000, 2000, 4000, 0};
  const int value = static_cast<int>(bufferTime);
  return value >= 1 && value <= 8 ? kMs[value - 1] : 1000;
}

ConnectionState_e Translate(Vireo::ZltpConnectionState_e state) {
  switch (state) {
    case Vireo::ZltpConnectionInvalid:
      return CONNECTION_NOT_CONNECTED;
    case Vireo::ZltpConnectionConnecting:
      return CONNECTION_CONNECTING;
    case Vireo::ZltpConnectionConnected:
      return CONNECTION_CONNECTED;
  }
  // Reached only by a value that is none of the three enumerators.
  return static_cast<ConnectionState_e>(0);
}

ZltpConnectionError_e Translate(Vireo::ZltpConnectionError_e error) {
  // The unsigned cast turns a negative value into a large one, so one comparison rejects both
  // ends: 4 gives 5, while 5 and -1 give 0.
  const uint32_t value = static_cast<uint32_t>(error);
  return value <= 4 ? static_cast<ZltpConnectionError_e>(value + 1) : static_cast<ZltpConnectionError_e>(0);
}

// The reverse map for the encryption mode: 0 to 2 become 1 to 3.
ZltpEncryptionMode_e Translate(Vireo::ZltpEncryptionMode_e mode) {
  const uint32_t value = static_cast<uint32_t>(mode);
  return value <= 2 ? static_cast<ZltpEncryptionMode_e>(value + 1) : static_cast<ZltpEncryptionMode_e>(0);
}

}  // namespace Zltp
