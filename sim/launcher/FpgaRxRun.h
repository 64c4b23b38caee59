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

namespace Launcher {

class FpgaRxRun {
 public:
  // Before kestreld: the run's board lookup gets "IpRxFpgaAvail": true; false with why.
  static bool PrepareLookup(const std::string& root, std::string& error);
  // The arguments kestrel-inputstage takes for the receive port.
  static const char* StageOption() { return "--network-ports"; }

  static bool Show(Talon::CTalonClient& client, const std::string& root, const std::string& socSummary, bool rtp,
                   bool simNet, bool check);
};

}  // namespace Launcher
