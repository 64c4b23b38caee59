// The SRT call-mode rules shared by the SRT input and output validators.
#pragma once

#include <cstdint>
#include <string>

namespace SrtCallModeRule {

enum SrtCallMode_e { SRT_CALL_MODE_LISTENER = 2, SRT_CALL_MODE_RENDEZVOUS = 3 };
enum ModeAutoManual_e { MODE_AUTOMATIC = 1, MODE_MANUAL = 2 };

// "" when the combination is valid, else the refusal message.
inline std::string Judge(uint32_t callMode, uint32_t remotePort, uint32_t localPort, uint32_t localPortMode) {
  if (callMode == SRT_CALL_MODE_LISTENER) {
    if (localPortMode != MODE_MANUAL) return "In SRT listener mode, the local port mode must be manual";
  } else if (callMode == SRT_CALL_MODE_RENDEZVOUS) {
    if (remotePort != localPort) return "In SRT rendezvous mode, the remote port and local port must be the same";
    if (localPortMode != MODE_MANUAL) return "In SRT rendezvous mode, the local port mode must be manual";
  }
  return std::string();
}

}  // namespace SrtCallModeRule
