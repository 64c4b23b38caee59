// srtbridge's status printouts; see BridgeStatus.h.
#include "BridgeStatus.h"

#include <cstdio>

namespace SrtBridge {

namespace {

// The switch has no default, so a value outside the three enumerators leaves it and yields an
// empty string. The state line is then still printed, with nothing between the colon and the
// bracket.
const char* StateName(Vireo::SrtConnectionState_e state) {
  switch (state) {
    case Vireo::SrtConnectionInvalid:
      return "Invalid";
    case Vireo::SrtConnectionConnecting:
      return "Connecting";
    case Vireo::SrtConnectionConnected:
      return "Connected";
  }
  return "";
}

// Each result is a string literal, so the caller can hand it straight to %s and nothing has to be
// freed. A value outside the enumerators reads the same as SrtErrorOther.
const char* ErrorText(Vireo::SrtConnectionError_e error) {
  switch (error) {
    case Vireo::SrtErrorNone:
      return "None";
    case Vireo::SrtErrorDiscoveryTimeout:
      return "The discovery timeout duration has elapsed.";
    case Vireo::SrtErrorRemoteDisconnected:
      return "The remote stream has disconnected.";
    case Vireo::SrtErrorRejected:
      return "The remote stream rejected the connection.";
    case Vireo::SrtErrorOther:
      return "Other";
  }
  return "Other";
}

// Appends to out, so the printed order is the order of the calls. The longest label used here has
// 20 characters and a 64-bit value at most 20 digits: 20 + 3 + 20 + 2 = 45, well inside the 96
// bytes. A longer label would be cut by snprintf, losing the line break first. The space before
// the line break is part of the output.
void AddLine(std::string& out, const char* label, unsigned long long value) {
  char line[96];
  std::snprintf(line, sizeof line, "%s : %llu \n", label, value);
  out += line;
}

// The title and the lines every status has; true when the counters follow.
bool CommonText(const char* title, const Vireo::SrtCommonStatus_t& status, std::string& out) {
  out += title;
  out += '\n';
  char line[128];
  std::snprintf(line, sizeof line, "Connection State: %s (%llu reconnections)\n", StateName(status.connectionState),
                static_cast<unsigned long long>(status.reconnections));
  out += line;
  // Tested apart from the state, so an error is printed above the counters too when the state is
  // connected.
  if (status.connectionError != Vireo::SrtErrorNone) {
    std::snprintf(line, sizeof line, "Connection Error: %s\n", ErrorText(status.connectionError));
    out += line;
  }
  return status.connectionState == Vireo::SrtConnectionConnected;
}

}  // namespace

std::string InputStatusText(const Vireo::SrtInputStatus_t& s) {
  std::string out;
  // While not connected the text ends after the state and error lines, so no counters are shown.
  if (!CommonText("=============Srt Input Status============", s, out)) return out;
  AddLine(out, "Received Packets", s.receivedPackets);
  AddLine(out, "Received Bytes", s.receivedBytes);
  AddLine(out, "Lost Packets", s.lostPackets);
  AddLine(out, "Uncorrected Packets", s.uncorrectedPackets);
  AddLine(out, "Recovered Packets", s.recoveredPackets);
  AddLine(out, "SRT NAKs", s.naks);
  AddLine(out, "RTT (ms)", s.roundTripTime);
  AddLine(out, "Buffer Size (ms)", s.bufferSize);
  AddLine(out, "Link Bandwidth", s.linkBandwidth);
  AddLine(out, "Stream Up Time", s.upTime);
  return out;
}

std::string OutputStatusText(const Vireo::SrtOutputStatus_t& s) {
  std::string out;
  if (!CommonText("=============Srt Output Status============", s, out)) return out;
  AddLine(out, "Sent Packets", s.sentPackets);
  AddLine(out, "Sent Bytes", s.sentBytes);
  AddLine(out, "Resent Packets", s.resentPackets);
  AddLine(out, "Resent Bytes", s.resentBytes);
  // The label says lost, the value is the output's droppedPackets; the input's line of the same
  // label prints lostPackets.
  AddLine(out, "Lost Packets", s.droppedPackets);
  AddLine(out, "SRT NAKs", s.naks);
  AddLine(out, "RTT (ms)", s.roundTripTime);
  AddLine(out, "Buffer Size (ms)", s.bufferSize);
  AddLine(out, "Output Max Bandwidth", s.maximumBandwidth);
  AddLine(out, "Path Max Bandwidth", s.pathMaximumBandwidth);
  AddLine(out, "Stream Up Time", s.upTime);
  return out;
}

}  // namespace SrtBridge
