// sim_hdmi_cable: plays the HDMI source on an input of the simulated IT6801 receiver of the
// run under KESTREL_ROOT (see simboard/HdmiCable.h).
//   sim_hdmi_cable [--port 0|1] plug | unplug | nosignal | status
//   sim_hdmi_cable [--port 0|1] signal 1920x1080p60 [--dvi] [--rgb|--yuv422|--yuv444]
//                                     [--limited] [--bt709|--bt601] [--depth 24|30|36]
//   sim_hdmi_cable [--port 0|1] audio 48000|none
//   sim_hdmi_cable [--port 0|1] errors ecc|deskew N     (N interrupts in a row; 0 stops)
#include "simboard/HdmiCable.h"
#include "sysenv/SysPath.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Turns one command line into one call on SimBoard::HdmiCable. An optional port comes first, then
// a command word, then that command's own arguments, with the index i moving past each part as it
// is taken. Arguments are checked before the cable is touched, except the audio rate, which
// SetAudio itself accepts or refuses. Wrong usage, an unset root and an unknown format exit with
// 2, a board without a receiver with 1.
int Usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s [--port 0|1] plug|unplug|nosignal|status\n"
               "       %s [--port 0|1] signal WxH{p|i}RATE [--dvi] [--rgb|--yuv422|--yuv444] [--limited]\n"
               "                          [--bt709|--bt601] [--depth 24|30|36]\n"
               "       %s [--port 0|1] audio 32000|44100|48000|88200|96000|176400|192000|none\n"
               "       %s [--port 0|1] errors ecc|deskew N\n",
               self, self, self, self);
  return 2;
}

// Accepts plain decimal digits only, so signs, spaces and hex are refused. The nine-digit limit
// keeps the largest value, 999999999, inside a 32-bit unsigned long, so strtoul cannot overflow.
// On failure value is left as it was.
bool Number(const std::string& text, unsigned long& value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::strtoul(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* self = argv[0];
  int i = 1;
  int port = 0;
  // The port switch is taken only ahead of the command. For "--port 1 audio 48000" i moves from 1
  // to 3, where the command stands.
  if (i + 1 < argc && std::string(argv[i]) == "--port") {
    std::string p = argv[i + 1];
    if (p != "0" && p != "1") return Usage(self);
    port = p == "1" ? 1 : 0;
    i += 2;
  }
  if (i >= argc) return Usage(self);
  if (SysEnv::Root().empty()) {
    std::fprintf(stderr, "%s: set %s to the simulated unit's root\n", self, SysEnv::kRootVariable);
    return 2;
  }
  SimBoard::HdmiCable cable(port);
  if (!cable.Ok()) {
    std::fprintf(stderr, "%s: no HDMI receiver is fitted on this board\n", self);
    return 1;
  }
  const std::string command = argv[i++];
  // Comparing i with argc after the command is taken refuses trailing words, so "plug now" prints
  // the usage instead of plugging.
  if (command == "plug" && i == argc) {
    cable.Plug();
  } else if (command == "unplug" && i == argc) {
    cable.Unplug();
  } else if (command == "nosignal" && i == argc) {
    cable.NoSignal();
  } else if (command == "status" && i == argc) {
    std::fputs(cable.ReceiverStatus().c_str(), stdout);
  } else if (command == "signal" && i < argc) {
    const SimBoard::HdmiCable::Format* format = SimBoard::HdmiCable::FindFormat(argv[i++]);
    if (!format) {
      std::fprintf(stderr, "%s: unknown format; known:", self);
      // Lists the names FindFormat can match, so the user can pick one.
      for (const auto& f : SimBoard::HdmiCable::Formats()) std::fprintf(stderr, " %s", f.name);
      std::fprintf(stderr, "\n");
      return 2;
    }
    // Options gather here first and reach the cable in a single Send. A bad option leaves before
    // that call, and of two conflicting flags the later one wins: "--rgb --yuv444" sends YUV444.
    SimBoard::HdmiCable::Options o;
    for (; i < argc; ++i) {
      std::string a = argv[i];
      unsigned long depth = 0;
      if (a == "--dvi")
        o.dvi = true;
      else if (a == "--rgb")
        o.colour = SimBoard::HdmiCable::RGB;
      else if (a == "--yuv422")
        o.colour = SimBoard::HdmiCable::YUV422;
      else if (a == "--yuv444")
        o.colour = SimBoard::HdmiCable::YUV444;
      else if (a == "--limited")
        o.limited = true;
      else if (a == "--bt709")
        o.colorimetry = SimBoard::HdmiCable::BT709;
      else if (a == "--bt601")
        o.colorimetry = SimBoard::HdmiCable::BT601;
      else if (a == "--depth" && i + 1 < argc && Number(argv[i + 1], depth) &&
               (depth == 24 || depth == 30 || depth == 36)) {
        o.depth = static_cast<unsigned>(depth);
        // Steps over the depth's value, which the condition has read already; the loop's own
        // increment passes the switch.
        ++i;
      } else
        return Usage(self);
    }
    cable.Send(*format, o);
  } else if (command == "audio" && i + 1 == argc) {
    std::string rate = argv[i];
    unsigned long hz = 0;
    // "none" skips the number check and leaves hz at 0, so it reaches SetAudio as a rate of 0.
    if (rate != "none" && !Number(rate, hz)) return Usage(self);
    if (!cable.SetAudio(static_cast<unsigned>(hz))) return Usage(self);
  } else if (command == "errors" && i + 2 == argc) {
    std::string kind = argv[i];
    unsigned long count = 0;
    if (!Number(argv[i + 1], count) || count > 1000000) return Usage(self);
    if (kind == "ecc")
      cable.EccErrors(static_cast<uint32_t>(count));
    else if (kind == "deskew")
      cable.DeskewErrors(static_cast<uint32_t>(count));
    else
      return Usage(self);
  } else {
    return Usage(self);
  }
  return 0;
}
