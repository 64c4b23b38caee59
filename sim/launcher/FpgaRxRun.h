// The run with MPEG over IP received in the FPGA (--fpga-rx): the run's board lookup says
// that the FPGA receives MPEG over IP ("IpRxFpgaAvail"), so kestreld builds its FPGA
// receiver in place of the software one; the input stage's model of the FPGA's receive
// port (kestrel-inputstage --network-ports; on the simulated network it reads eth0 in the
// unit's namespace, --wire-netns) takes the primary's group off the network, and
// the primary's player sends it (RTP with --rtp). The FPGA here is a model.
// Show prints the receiver's status, the port's registers, the unit's IGMP membership and
// what reaches the SoC's group; with check it passes when the SoC's group carries the
// stream, packets per IP packet are 7, the encapsulation is UDP (RTP with --rtp), the RTP
// counters are 0, the membership is listed (on the simulated network only: on the loopback
// mapping the host's table is not the unit's) and no socket of kestreld is bound to the
// group's port.
// Threads: the caller's.
#pragma once

#include <string>

namespace Talon {
class CTalonClient;
}
namespace SimNet {
class UnitNetwork;
}

namespace Launcher {

class InputStreams;

class FpgaRxRun {
 public:
  // Before kestreld: the run's board lookup gets "IpRxFpgaAvail": true; false with why.
  static bool PrepareLookup(const std::string& root, std::string& error);
  // The arguments kestrel-inputstage takes for the receive port.
  static const char* StageOption() { return "--network-ports"; }

  static bool Show(Talon::CTalonClient& client, const std::string& root, const std::string& socSummary, bool rtp,
                   bool simNet, bool check);
  // The road end to end (--check, after Show): ".2" moves to the port next to the player's and a
  // sender of crafted RTP on eth0's side plays a table of sequences (a swap, a repeat, a gap,
  // a jump of 3000), each on counters reset through the framework: the published counters
  // are those of the software receiver for the same sequence, the reset zeros and stamps,
  // mpegiprxRtpErrorCond reaches the event log, the SoC's group receives every passed
  // datagram's packets byte for byte and in sequence order; the source off switches the
  // port off, leaves the group (the simulated network) and silences the SoC's group. The
  // source and port are then restored. net: the simulated network, null on loopback.
  static bool CheckRoad(Talon::CTalonClient& client, const std::string& root, InputStreams& inputs,
                        const SimNet::UnitNetwork* net);
};

}  // namespace Launcher
