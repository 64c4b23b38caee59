// Zixi configuration and status records exchanged between the server's Zixi input and
// output and the "zixi-in" / "zixi-out" plug-ins. Field order, widths and defaults are an
// interface between separately built modules. Plain values; no locking.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CIpAddress.h"

namespace Vireo {

enum ZixiCryptoMode_e : uint32_t {
  ZixiCryptoNone = 0,
  ZixiCryptoAes128 = 1,
  ZixiCryptoAes192 = 2,
  ZixiCryptoAes256 = 3,
  ZixiCryptoOther = 4  // the framework's fourth mode, no key-length check
};
enum ZixiConnectionState_e : uint32_t {
  ZixiConnectionInvalid = 0,
  ZixiConnectionConnecting = 1,
  ZixiConnectionConnected = 2
};
enum ZixiConnectionError_e : uint32_t {
  ZixiErrorNone = 0,
  ZixiErrorDiscoveryTimeout = 1,
  ZixiErrorNotFound = 2,         // remote host, port or stream id not found
  ZixiErrorNotAuthorized = 3,    // the server did not authorize the password
  ZixiErrorRemoteDisconnected = 4
};
enum ZixiDecryptionState_e : uint32_t { ZixiDecryptionNone = 0, ZixiDecryptionOk = 1, ZixiDecryptionFailed = 2 };

struct ZixiCommonConfig_t {
  std::string streamId;
  std::string remoteId;
  std::string password;
  bool ignoreTlsCertError = false;  // false: the peer's TLS certificate is verified
  uint32_t maxLatency = 4000;
  uint32_t fecOverhead = 30;        // per cent
};

struct ZixiInputRemote_t {
  std::string host;
  uint16_t port = 2077;
};

struct ZixiInputConfig_t : ZixiCommonConfig_t {
  XP::CIpAddress localIp;
  std::vector<ZixiInputRemote_t> remotes;
  ZixiCryptoMode_e decryptionMode = ZixiCryptoNone;
  std::string decryptionKey;
};

struct ZixiInterfaceBondingConfig_t {
  XP::CIpAddress ipAddress;
  uint32_t bandwidthLimit = 0;
  uint8_t priority = 0;
};

struct ZixiOutputRemote_t {
  std::string host;
  uint16_t port = 2088;
};

struct ZixiOutputConfig_t : ZixiCommonConfig_t {
  uint32_t interfaceBondingMode = 0;  // 0 or 2: the selected interface; 3: every configured one
  std::vector<ZixiInterfaceBondingConfig_t> interfaces;
  std::vector<ZixiOutputRemote_t> remotes;
  uint32_t encryptionMode = 0;
  std::string encryptionKey;
  uint32_t maxBitrate = 8000000;  // bit/s
};

struct ZixiCommonStatus_t {
  ZixiConnectionState_e connectionState = ZixiConnectionInvalid;
  uint32_t currentRemoteIndex = 0;  // which remote is connected
  uint64_t reconnections = 0;
  ZixiConnectionError_e connectionError = ZixiErrorNone;
  uint64_t upTime = 0;
  uint64_t roundTripTime = 0;
  uint64_t jitter = 0;
  uint64_t droppedPackets = 0;
  uint64_t notRecoveredPackets = 0;
  uint64_t fecPackets = 0;
  uint64_t fecRecoveredPackets = 0;
  uint64_t arqPackets = 0;
  uint64_t arqRecoveredPackets = 0;
  uint64_t arqDuplicatePackets = 0;
  uint64_t arqRequests = 0;
};

struct ZixiInputStatus_t : ZixiCommonStatus_t {
  ZixiDecryptionState_e decryptionState = ZixiDecryptionNone;
  uint64_t receivedPackets = 0;
  uint64_t receivedBytes = 0;
};

struct ZixiOutputStatus_t : ZixiCommonStatus_t {
  uint64_t sentPackets = 0;
  uint64_t sentBytes = 0;
};

}  // namespace Vireo
