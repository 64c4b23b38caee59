// The Zixi::Translate maps (see ZixiTranslate.h).
#include "ZixiTranslate.h"

namespace {

// v in [low, high] gives v - low + 1, anything else 0.
uint32_t Shifted(int v, int low, int high) { return v >= low && v <= high ? static_cast<uint32_t>(v - low + 1) : 0; }

}  // namespace

namespace Zixi {

// Modes 2, 3 and 4 become 1, 2 and 3; an unset 0 stays 0.
uint32_t Translate(ZixiBondingMode_e mode) { return Shifted(mode, 2, 4); }

// ZIXI_CRYPTO_NONE (1) lies below the range and so gives 0, the same as an invalid value; AES-128
// (2) gives 1 and the fourth mode (5) gives 4.
Vireo::ZixiCryptoMode_e Translate(ZixiCryptoMode_e mode) {
  return static_cast<Vireo::ZixiCryptoMode_e>(Shifted(mode, 2, 5));
}

uint32_t Translate(ZixiInterfacePriority_e priority) { return priority == ZIXI_PRIORITY_BACKUP ? 1 : 0; }

// State 0 becomes 1 and 2 becomes 3; a 3 gives 0.
ConnectionState_e Translate(Vireo::ZixiConnectionState_e state) {
  return static_cast<ConnectionState_e>(state <= 2 ? state + 1 : 0);
}

ZixiConnectionError_e Translate(Vireo::ZixiConnectionError_e error) {
  return static_cast<ZixiConnectionError_e>(error <= 4 ? error + 1 : 0);
}

ZixiDecryptionState_e Translate(Vireo::ZixiDecryptionState_e state) {
  return static_cast<ZixiDecryptionState_e>(state <= 2 ? state + 1 : 0);
}

}  // namespace Zixi
