// ZLTP configuration and status records exchanged between the server's ZLTP input and the
// "verrin-in" plug-in. Field order, widths and defaults are an interface between separately
// built modules. Plain values; no locking.
#pragma once

#include <cstdint>
#include <string>

#include "CIpAddress.h"

namespace Vireo {

enum ZltpMode_e : uint32_t { ZltpModeDefault = 0, ZltpModeAlternate = 1 };
enum ZltpAuthorization_e : uint32_t { ZltpAuthorizationNone = 0, ZltpAuthorizationRequired = 1 };
enum ZltpEncryptionMode_e : uint32_t { ZltpEncryptionNone = 0, ZltpEncryptionAes128 = 1, ZltpEncryptionAes256 = 2 };
// Direction of the connection: 0 the unit asks the peer for its port first (pull request over
// TCP), 1 the unit calls the peer's UDP port. libzltp offers no listening.
enum ZltpConnectMode_e : uint32_t { ZltpConnectListen = 0, ZltpConnectCall = 1 };
enum ZltpConnectionState_e : uint32_t {
  ZltpConnectionInvalid = 0,
  ZltpConnectionConnecting = 1,
  ZltpConnectionConnected = 2
};
enum ZltpConnectionError_e : uint32_t {
  ZltpErrorNone = 0,
  ZltpErrorDiscoveryTimeout = 1,
  ZltpErrorRemoteDisconnected = 2,
  ZltpErrorRejected = 3,
  ZltpErrorOther = 4
};

struct ZltpCommonConfig_t {
  ZltpMode_e mode = ZltpModeDefault;
  XP::CIpAddress remoteIp;
  uint16_t remotePort = 0;
  XP::CIpAddress localIp;
  uint16_t localPort = 0;
  uint32_t connectionTimeout = 3000;
  ZltpAuthorization_e authorization = ZltpAuthorizationNone;
  ZltpEncryptionMode_e encryptionMode = ZltpEncryptionNone;
  ZltpConnectMode_e connectMode = ZltpConnectCall;
  std::string key;
  std::string interfaceName = "eth0";
  uint32_t nicBandwidth = 0;
  uint32_t reserved = 0;  // never set by the server
  std::string serialNumber;
};

struct ZltpInputConfig_t : ZltpCommonConfig_t {
  uint32_t bufferTime = 1000;  // ms
  uint32_t socketReceiveBuffer = 100;
};

struct ZltpCommonStatus_t {
  ZltpConnectionState_e connectionState = ZltpConnectionInvalid;
  uint64_t reconnections = 0;
  ZltpConnectionError_e connectionError = ZltpErrorNone;
  XP::CIpAddress remoteIp;
  uint16_t remotePort = 0;
  uint64_t upTime = 0;
  uint64_t roundTripTime = 0;
  uint64_t jitterTime = 0;
  uint64_t linkBandwidth = 0;
  uint64_t maxDelay = 0;
  uint64_t curDelay = 0;
  uint64_t pktDelay = 0;
  uint64_t sndTime = 0;
  uint64_t rcvTime = 0;
  uint64_t bufSize = 0;
  uint64_t timeNow = 0;
  uint64_t droppedPackets = 0;
  uint64_t lostPackets = 0;
};

struct ZltpInputStatus_t : ZltpCommonStatus_t {
  uint32_t reserved = 0;  // the plug-in's own; the server does not read it
  uint64_t receivedPackets = 0;
  uint64_t recoveredPackets = 0;
};

}  // namespace Vireo
