// kestrel-inputstage: the stream side of the simulated board's FPGA input stage, as the
// launcher starts it before kestreld.
//
//   kestrel-inputstage --root DIR [--asi-port PORT] [--soc-interface ADDRESS] [--internal-rx IFNAME]
//                      [--network-tx IFNAME0,IFNAME1]
//                      [--network-ports] [--wire-netns PATH]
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
// With --network-ports the FPGA's media-over-IP receive port of connector 0 takes the stream
// that kestreld's FPGA receiver programs there, through the loopback mapping, into the primary.
// The FPGA's copy of the output stream goes, while kestreld switches it on, to the group
// latched in its entry, on 127.0.0.1 (the loopback mapping only).
// On the simulated network the stage starts in the unit's namespace with --wire-netns (the
// wire holder's /proc/<pid>/ns/net): it opens the transmit channels' packet sockets on the
// unit's eth0 and eth1 (--network-tx) and the port's on eth0 (frames arriving from the
// wire), then enters the wire's namespace with setns for the rest.
// SIGINT or SIGTERM ends it.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "siminput/InputStage.h"
#include "siminput/InternalTxOutput.h"
#include "siminput/OutputCopy.h"
#include "siminput/NetworkTxChannel.h"

int main(int argc, char** argv) {
  std::string root, socInterface = "127.0.0.1", internalRx, networkTx[2];
  long port = 0;
  bool networkPorts = false;
  std::string wireNetns;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--root") && i + 1 < argc)
      root = argv[++i];
    else if (!std::strcmp(argv[i], "--asi-port") && i + 1 < argc)
      port = std::strtol(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--soc-interface") && i + 1 < argc)
      socInterface = argv[++i];
    else if (!std::strcmp(argv[i], "--internal-rx") && i + 1 < argc)
      internalRx = argv[++i];
    else if (!std::strcmp(argv[i], "--network-tx") && i + 1 < argc && std::strchr(argv[i + 1], ',')) {
      const std::string both = argv[++i];
      networkTx[0] = both.substr(0, both.find(','));
      networkTx[1] = both.substr(both.find(',') + 1);
    } else if (!std::strcmp(argv[i], "--network-ports")) {
      networkPorts = true;
    } else if (!std::strcmp(argv[i], "--wire-netns") && i + 1 < argc) {
      wireNetns = argv[++i];
    } else {
      root.clear(), i = argc;
    }
  }
  if (root.empty() || port < 0 || port > 65535) {
    std::fprintf(stderr, "usage: kestrel-inputstage --root DIR [--asi-port PORT] [--soc-interface ADDRESS] [--internal-rx IFNAME] [--network-tx IFNAME0,IFNAME1] [--network-ports] [--wire-netns PATH]\n");
    return 2;
  }
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  SimInput::InputStage stage;
  if (!internalRx.empty()) stage.SetInternalRx(internalRx);
  if (networkPorts) stage.SetNetworkRx(wireNetns.empty() ? "" : "eth0");
  // The network transmit channels and the receive port open their sockets where the stage
  // starts (the unit's namespace with --wire-netns); the rest opens in the wire's.
  std::shared_ptr<SimInput::NetworkTxChannel> channels[2];
  for (unsigned connector = 0; connector < 2; ++connector) {
    channels[connector] = std::make_shared<SimInput::NetworkTxChannel>(root, connector, networkTx[connector]);
    if (!channels[connector]->IsOpen()) {
      std::fprintf(stderr, "kestrel-inputstage: no network transmit channel %u%s%s\n", connector,
                   networkTx[connector].empty() ? "" : " on ", networkTx[connector].c_str());
      return 1;
    }
  }
  if (!wireNetns.empty()) {
    std::string why;
    if (networkPorts && !stage.OpenNetworkRx(root, &why)) {
      std::fprintf(stderr, "kestrel-inputstage: the receive port on eth0: %s\n", why.c_str());
      return 1;
    }
    const int ns = ::open(wireNetns.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
      std::fprintf(stderr, "kestrel-inputstage: cannot enter %s: %s\n", wireNetns.c_str(), std::strerror(errno));
      return 1;
    }
    ::close(ns);
  }
  stage.AddOutput(std::make_shared<SimInput::LocalDatagramOutput>(root + SimInput::kOnAirSocket));
  auto internal = std::make_shared<SimInput::InternalTxOutput>(root, socInterface);
  if (!internal->IsOpen()) {
    std::fprintf(stderr, "kestrel-inputstage: no internal transmit port on %s\n", socInterface.c_str());
    return 1;
  }
  stage.AddOutput(internal);
  // The FPGA's copy of the output stream, for the SRT and Zixi outputs (loopback mapping).
  auto copy = std::make_shared<SimInput::OutputCopy>(root, "127.0.0.1");
  if (copy->IsOpen()) stage.AddOutput(copy);
  for (const auto& channel : channels) stage.AddOutput(channel);
  std::string error;
  if (!stage.Start(root, static_cast<uint16_t>(port), &error)) {
    std::fprintf(stderr, "kestrel-inputstage: %s\n", error.c_str());
    return 1;
  }
  const std::string primary = internalRx.empty() ? root + SimInput::kPrimarySocket : "eth1's wire on " + internalRx;
  std::printf("kestrel-inputstage: ASI port 127.0.0.1:%u, primary %s, on air to %s%s and the internal port on %s\n",
              stage.AsiPort(), primary.c_str(), root.c_str(), SimInput::kOnAirSocket, socInterface.c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&quit, &signal);
  stage.Stop();
  return 0;
}
