/*
 * Maps HLS modes, decryption settings and connection states between the data engine's enums and
 * the media framework's; a value without a counterpart falls back to pull, none, 0 or unknown.
 */
#include "HlsTranslate.h"

namespace Hls {

Vireo::HlsMode_e Translate(HlsMode_e mode) { return mode == HLS_MODE_PUSH ? Vireo::HlsModePush : Vireo::HlsModePull; }

Vireo::HlsCryptoMode_e Translate(HlsDecryptionMode_e mode) {
  return mode == HLS_DECRYPTION_AES128 ? Vireo::HlsCryptoAes128 : Vireo::HlsCryptoNone;
}

HlsDecryptionMode_e Translate(Vireo::HlsCryptoMode_e mode) {
  switch (mode) {
    case Vireo::HlsCryptoNone:
      return HLS_DECRYPTION_NONE;
    case Vireo::HlsCryptoAes128:
      return HLS_DECRYPTION_AES128;
    default:
      return static_cast<HlsDecryptionMode_e>(0);
  }
}

HlsConnectionState_e Translate(Vireo::HlsStatus_e status) {
  const uint32_t n = static_cast<uint32_t>(status);
  // The unsigned cast turns a negative status into a large number, so it also ends as unknown.
  return n <= 7 ? static_cast<HlsConnectionState_e>(n + 1) : HLS_CONNECTION_UNKNOWN;
}

}  // namespace Hls
