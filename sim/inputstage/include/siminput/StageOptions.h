// kestrel-inputstage's command line, and the FPGA's network ports of the unit's side: the
// receive ports of eth0 and eth1 (--network-ports) and the transmit channels of eth0 and eth1
// (--network-tx IFNAME0,IFNAME1; loopback UDP without). With --wire-netns PATH the stage
// starts in the unit's namespace: OpenUnitSide makes both there (packet sockets on the
// unit's adapters), then enters the wire's namespace (setns on PATH, as nsenter does) for
// everything made after it.
// Threads: the caller's.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace SimInput {

class InputStage;
class NetworkTxChannel;

struct StageOptions {
  std::string root;
  long asiPort = 0;
  std::string socInterface = "127.0.0.1";
  std::string internalRx;
  bool networkPorts = false;
  std::string networkTx[2];  // per connector; empty: UDP on loopback
  std::string wireNetns;

  static const char* const kUsage;
  // False on anything it does not know (the usage applies).
  bool Parse(int argc, const char* const* argv);
};

// The receive ports handed to stage, the transmit channels in tx (connector 0 then 1), then
// the wire's namespace entered when options.wireNetns is set; false with why.
bool OpenUnitSide(const StageOptions& options, InputStage& stage, std::vector<std::shared_ptr<NetworkTxChannel>>& tx,
                  std::string* why);

}  // namespace SimInput
