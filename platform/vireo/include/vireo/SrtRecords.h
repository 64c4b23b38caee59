// SRT configuration and status records exchanged between the server (SRT input and output,
// srtbridge) and the SRT module of srtplug. The field order, widths and defaults are an
// interface between separately built modules: change them on both sides or not at all.
// Plain values: copied, moved and destroyed member by member; no locking.
#pragma once

#include <cstdint>
#include <string>

#include "CIpAddress.h"

namespace Vireo {

enum SrtCallMode_e : uint32_t { SrtCallModeCaller = 0, SrtCallModeListener = 1, SrtCallModeRendezvous = 2 };

// Key length of the payload encryption.
enum SrtEncryptionMode_e : uint32_t { SrtEncryptionNone = 0, SrtEncryptionAes16 = 1, SrtEncryptionAes32 = 2 };

enum SrtConnectionState_e : uint32_t {
  SrtConnectionInvalid = 0,
  SrtConnectionConnecting = 1,
  SrtConnectionConnected = 2
};

enum SrtConnectionError_e : uint32_t {
  SrtErrorNone = 0,
  SrtErrorDiscoveryTimeout = 1,  // no answer from the peer within the time-out
  SrtErrorRemoteDisconnected = 2,
  SrtErrorRejected = 3,          // also a failed security check
  SrtErrorOther = 4
};

enum SrtDecryptionState_e : uint32_t {
  SrtDecryptionUnsecured = 0,
  SrtDecryptionSecuring = 1,
  SrtDecryptionSecured = 2,
  SrtDecryptionNoSecret = 3,
  SrtDecryptionBadSecret = 4
};

struct SrtCommonConfig_t {
  SrtCallMode_e callMode = SrtCallModeCaller;
  XP::CIpAddress remoteIp;
  uint16_t remotePort = 0;
  XP::CIpAddress localIp;
  uint16_t localPort = 0;            // 0: chosen automatically
  uint32_t discoveryTimeout = 3000;  // ms; 0 means no limit
  std::string passphrase;
  std::string streamId;
  uint32_t payloadSize = 1316;       // TS bytes per SRT packet (7 x 188); at most 1456
};

struct SrtInputConfig_t : SrtCommonConfig_t {
  uint32_t latency = 20;  // receive latency, ms
};

struct SrtOutputConfig_t : SrtCommonConfig_t {
  uint32_t latency = 125;           // ms
  uint32_t bandwidthOverhead = 25;  // per cent above the stream rate, 5 to 100
  uint8_t timeToLive = 64;
  uint8_t typeOfService = 0;
  SrtEncryptionMode_e encryptionMode = SrtEncryptionNone;  // the pass phrase applies only when not none
};

struct SrtCommonStatus_t {
  SrtConnectionState_e connectionState = SrtConnectionInvalid;
  uint64_t reconnections = 0;
  SrtConnectionError_e connectionError = SrtErrorNone;
  XP::CIpAddress remoteIp;
  uint16_t remotePort = 0;
  uint16_t localPort = 0;
  SrtEncryptionMode_e encryptionMode = SrtEncryptionNone;
  uint64_t upTime = 0;         // ms since the connection started
  uint64_t roundTripTime = 0;  // ms
  uint64_t bufferSize = 0;     // buffer occupancy, ms
  uint64_t latency = 0;        // ms
  uint64_t naks = 0;           // sent by an input, received by an output
};

struct SrtInputStatus_t : SrtCommonStatus_t {
  SrtDecryptionState_e decryptionState = SrtDecryptionUnsecured;
  uint64_t receivedPackets = 0;
  uint64_t receivedBytes = 0;
  uint64_t lostPackets = 0;
  uint64_t uncorrectedPackets = 0;  // dropped because not recovered in time
  uint64_t linkBandwidth = 0;       // bit/s
  uint64_t recoveredPackets = 0;    // lost minus uncorrected
};

struct SrtOutputStatus_t : SrtCommonStatus_t {
  SrtDecryptionState_e remoteDecryptionState = SrtDecryptionUnsecured;  // the receiver's view
  uint64_t sentPackets = 0;
  uint64_t sentBytes = 0;
  uint64_t resentPackets = 0;
  uint64_t resentBytes = 0;
  uint64_t droppedPackets = 0;
  uint64_t maximumBandwidth = 0;      // bit/s
  uint64_t pathMaximumBandwidth = 0;  // bit/s, estimated link capacity
};

}  // namespace Vireo
