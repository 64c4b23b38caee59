// The SRT maps between the data engine's and the media framework's values (see SrtTranslate.h).
#include "SrtTranslate.h"

namespace Srt {

// Maps enum values between the data engine and the media framework. Settings are matched by name
// with a fallback, here caller mode, while status values coming back are shifted up by one, which
// leaves 0 for anything out of range.
Vireo::SrtCallMode_e Translate(SrtCallMode_e mode) {
  switch (mode) {
    case SRT_CALL_MODE_LISTENER:
      return Vireo::SrtCallModeListener;
    case SRT_CALL_MODE_RENDEZVOUS:
      return Vireo::SrtCallModeRendezvous;
    default:
      return Vireo::SrtCallModeCaller;
  }
}

Vireo::SrtEncryptionMode_e Translate(SrtEncryptionMode_e mode) {
  switch (mode) {
    case SRT_ENCRYPTION_AES16:
      return Vireo::SrtEncryptionAes16;
    case SRT_ENCRYPTION_AES32:
      return Vireo::SrtEncryptionAes32;
    default:
      return Vireo::SrtEncryptionNone;
  }
}

ConnectionState_e Translate(Vireo::SrtConnectionState_e state) {
  // Held unsigned, so a negative value turns into a large one and fails the range test too. For
  // example 2 gives 3, and 3 gives 0.
  const uint32_t v = state;
  return v <= 2 ? static_cast<ConnectionState_e>(v + 1) : static_cast<ConnectionState_e>(0);
}

SrtConnectionError_e Translate(Vireo::SrtConnectionError_e error) {
  // Five values are accepted here: 4 gives 5, and 5 gives 0.
  const uint32_t v = error;
  return v <= 4 ? static_cast<SrtConnectionError_e>(v + 1) : static_cast<SrtConnectionError_e>(0);
}

SrtDecryptionState_e Translate(Vireo::SrtDecryptionState_e state) {
  const uint32_t v = state;
  return v <= 4 ? static_cast<SrtDecryptionState_e>(v + 1) : static_cast<SrtDecryptionState_e>(0);
}

SrtEncryptionMode_e Translate(Vireo::SrtEncryptionMode_e mode) {
  const uint32_t v = mode;
  return v <= 2 ? static_cast<SrtEncryptionMode_e>(v + 1) : static_cast<SrtEncryptionMode_e>(0);
}

}  // namespace Srt
