// The Zixi vocabulary of the data engine (settings and status enumerations, numbered from 1;
// 0 means no valid value) and the six Zixi::Translate maps between them and the media
// framework's. Shared by the Zixi input and output. ConnectionState_e is shared with SRT.
// Threads: pure functions.
#pragma once

#include <cstdint>

#include "SrtTranslate.h"
#include "vireo/ZixiRecords.h"

enum ZixiBondingMode_e : int { ZIXI_BONDING_2 = 2, ZIXI_BONDING_3 = 3, ZIXI_BONDING_4 = 4 };
// 1 none, 2 AES-128, 3 AES-192, 4 AES-256, 5 the framework's fourth mode.
enum ZixiCryptoMode_e : int { ZIXI_CRYPTO_NONE = 1, ZIXI_CRYPTO_AES128 = 2, ZIXI_CRYPTO_AES192 = 3,
                              ZIXI_CRYPTO_AES256 = 4, ZIXI_CRYPTO_OTHER = 5 };
enum ZixiInterfacePriority_e : int { ZIXI_PRIORITY_NORMAL = 1, ZIXI_PRIORITY_BACKUP = 2 };
enum ZixiConnectionError_e : int {
  ZIXI_CONNECTION_ERROR_NONE = 1,
  ZIXI_CONNECTION_ERROR_TIMEOUT = 2,
  ZIXI_CONNECTION_ERROR_NOT_FOUND = 3,
  ZIXI_CONNECTION_ERROR_NOT_AUTHORIZED = 4,
  ZIXI_CONNECTION_ERROR_DISCONNECTED = 5
};
enum ZixiDecryptionState_e : int { ZIXI_DECRYPTION_NONE = 1, ZIXI_DECRYPTION_OK = 2, ZIXI_DECRYPTION_FAILED = 3 };

namespace Zixi {

uint32_t Translate(ZixiBondingMode_e mode);
Vireo::ZixiCryptoMode_e Translate(ZixiCryptoMode_e mode);
uint32_t Translate(ZixiInterfacePriority_e priority);
ConnectionState_e Translate(Vireo::ZixiConnectionState_e state);
ZixiConnectionError_e Translate(Vireo::ZixiConnectionError_e error);
ZixiDecryptionState_e Translate(Vireo::ZixiDecryptionState_e state);

}  // namespace Zixi
