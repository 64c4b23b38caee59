// kestrel-inputstage: the stream side of the simulated board's FPGA input stage, as the
// launcher starts it before kestreld.
//
//   kestrel-inputstage --root DIR [--asi-port PORT] [--soc-interface ADDRESS] [--internal-rx IFNAME]
//                      [--network-tx IFNAME0,IFNAME1] [--network-ports] [--wire-netns PATH]
//
// It receives the primary from the server's timestamper tap, or with --internal-rx from
// eth1's wire at layer 2 on IFNAME (the FPGA's internal receive port; the simulated network
// runs it on the wire's side, with CAP_NET_RAW), and the backup on the ASI port
// (127.0.0.1:PORT; 0 or none takes a free port, written to <root>/sim/input/asi-port) and
// sends the side on air to the board's capture block and PID monitor
// (<root>/sim/input/onair.sock), and through the FPGA's internal transmit port to the group
// kestreld programs there, on the SoC's interface (default 127.0.0.1) where plover joins.
// The FPGA's network transmit channels of eth0 and eth1 send the side on air as kestreld
// programs them: as UDP to their destination on loopback, or with --network-tx as whole
// frames on those interfaces (packet sockets, CAP_NET_RAW).
// The FPGA's copy of the output stream goes, while kestreld switches it on, to the group
// latched in its entry, on 127.0.0.1 (the loopback mapping only).
// With --network-ports the FPGA's media-over-IP receive ports of connectors 0 and 1 take the
// stream that kestreld's FPGA receiver programs on one of them, through the loopback
// mapping, into the primary.
// On the simulated network the stage starts in the unit's namespace with --wire-netns (the
// wire holder's /proc/<pid>/ns/net): the network ports' sockets of the unit's side (the
// receive ports' packet sockets on eth0 and eth1, the transmit channels on their
// interfaces) are made there, then it enters the wire's namespace with setns for the rest
// (StageOptions.h).
// SIGINT or SIGTERM ends it.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "siminput/InputStage.h"
#include "siminput/InternalTxOutput.h"
#include "siminput/NetworkTxChannel.h"
#include "siminput/OutputCopy.h"
#include "siminput/StageOptions.h"

int main(int argc, char** argv) {
  SimInput::StageOptions o;
  if (!o.Parse(argc, argv)) {
    std::fprintf(stderr, "%s\n", SimInput::StageOptions::kUsage);
    return 2;
  }
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  SimInput::InputStage stage;
  if (!o.internalRx.empty()) stage.SetInternalRx(o.internalRx);
  // The unit's side first (eth0, eth1), then the wire's namespace for the rest.
  std::vector<std::shared_ptr<SimInput::NetworkTxChannel>> channels;
  std::string why;
  if (!SimInput::OpenUnitSide(o, stage, channels, &why)) {
    std::fprintf(stderr, "kestrel-inputstage: %s\n", why.c_str());
    return 1;
  }
  stage.AddOutput(std::make_shared<SimInput::LocalDatagramOutput>(o.root + SimInput::kOnAirSocket));
  auto internal = std::make_shared<SimInput::InternalTxOutput>(o.root, o.socInterface);
  if (!internal->IsOpen()) {
    std::fprintf(stderr, "kestrel-inputstage: no internal transmit port on %s\n", o.socInterface.c_str());
    return 1;
  }
  stage.AddOutput(internal);
  // The FPGA's copy of the output stream, for the SRT and Zixi outputs (loopback mapping).
  auto copy = std::make_shared<SimInput::OutputCopy>(o.root, "127.0.0.1");
  if (copy->IsOpen()) stage.AddOutput(copy);
  for (const auto& channel : channels) stage.AddOutput(channel);
  std::string error;
  if (!stage.Start(o.root, static_cast<uint16_t>(o.asiPort), &error)) {
    std::fprintf(stderr, "kestrel-inputstage: %s\n", error.c_str());
    return 1;
  }
  const std::string primary = o.internalRx.empty() ? o.root + SimInput::kPrimarySocket : "eth1's wire on " + o.internalRx;
  std::printf("kestrel-inputstage: ASI port 127.0.0.1:%u, primary %s, on air to %s%s and the internal port on %s\n",
              stage.AsiPort(), primary.c_str(), o.root.c_str(), SimInput::kOnAirSocket, o.socInterface.c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&quit, &signal);
  stage.Stop();
  return 0;
}
