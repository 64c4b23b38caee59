// HLS configuration, status and variant records exchanged between the server's HLS input
// and the "ffmpeg" HLS reader plug-in. Field order and widths are an interface between
// separately built modules. Plain values; no locking.
#pragma once

#include <cstdint>
#include <string>

namespace Vireo {

enum HlsMode_e : uint32_t { HlsModePull = 0, HlsModePush = 1 };
enum HlsCryptoMode_e : uint32_t { HlsCryptoNone = 0, HlsCryptoAes128 = 1, HlsCryptoSampleAes = 2 };
// The reader's connection state, 0 to 7 (the HLS input publishes n as n + 1).
enum HlsStatus_e : uint32_t {
  HlsStatusInvalid = 0,
  HlsStatusUnableToProcess = 1,  // the input cannot be processed (the input drops its profile)
  HlsStatusConnecting = 2,
  HlsStatusParseProfileFail = 3,
  HlsStatusNoProfileSelected = 4,
  HlsStatusProfileNotFound = 5,  // the chosen profile is not in the master playlist
  HlsStatusReading = 6,
  HlsStatusEndOfReading = 7
};

struct HlsInputConfig_t {
  HlsMode_e mode = HlsModePull;  // the owner always assigns it
  std::string url;
  std::string profile;           // the selected variant playlist, empty when none is chosen
  HlsCryptoMode_e decryptionMode = HlsCryptoNone;  // the owner always assigns it
  std::string decryptionKey;
  uint32_t discoveryTimeout = 0;  // ms; the owner always assigns it
  std::string nic;                // network interface
};

struct HlsInputStatus_t {
  HlsStatus_e connectionState = HlsStatusInvalid;
  HlsCryptoMode_e encryptionMode = HlsCryptoNone;
  uint64_t reserved = 0;  // the reader's own; the HLS input does not publish it
};

// One variant of an HLS stream as the reader reports it.
struct HlsInputProfile_t {
  uint32_t bandwidth = 0;
  std::string program;  // the variant's address
  std::string resolution;
  std::string codecs;
  std::string frameRate;
};

}  // namespace Vireo
