// kestrel-inputstage's command line and the unit's side of its network ports (see StageOptions.h).
#include "siminput/StageOptions.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "siminput/InputStage.h"
#include "siminput/NetworkTxChannel.h"

namespace SimInput {

// Parses the stage's options and then opens the network ports they ask for. Parse only fills the
// fields and judges their form; OpenUnitSide acts on them, opening the receive ports and both
// transmit channels before it enters another network namespace. That order matters, since a socket
// stays in the namespace where it was created.
const char* const StageOptions::kUsage =
    "usage: kestrel-inputstage --root DIR [--asi-port PORT] [--soc-interface ADDRESS] [--internal-rx IFNAME] "
    "[--network-tx IFNAME0,IFNAME1] [--network-ports] [--wire-netns PATH]";

// An option that lacks its value fails its hasValue test and ends in the last branch, so it is
// refused like an unknown one. Fields set before a refusal keep their new values.
bool StageOptions::Parse(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--root" && hasValue) {
      root = argv[++i];
    } else if (a == "--asi-port" && hasValue) {
      char* end = nullptr;
      asiPort = std::strtol(argv[++i], &end, 10);
      if (*end || asiPort < 0 || asiPort > 65535) return false;
    } else if (a == "--soc-interface" && hasValue) {
      socInterface = argv[++i];
    } else if (a == "--internal-rx" && hasValue) {
      internalRx = argv[++i];
    } else if (a == "--network-tx" && hasValue) {
      const std::string both = argv[++i];
      const size_t comma = both.find(',');
      // Both names are required: "a,b" is taken, while "a", ",b" and "a," are refused.
      if (comma == std::string::npos || comma == 0 || comma + 1 == both.size()) return false;
      networkTx[0] = both.substr(0, comma);
      networkTx[1] = both.substr(comma + 1);
    } else if (a == "--network-ports") {
      networkPorts = true;
    } else if (a == "--wire-netns" && hasValue) {
      wireNetns = argv[++i];
    } else {
      return false;
    }
  }
  return !root.empty();
}

// On failure the caller must give up the whole set-up: tx may already hold the first channel, and
// why, if given, says what failed.
bool OpenUnitSide(const StageOptions& options, InputStage& stage, std::vector<std::shared_ptr<NetworkTxChannel>>& tx,
                  std::string* why) {
  const bool unitSide = !options.wireNetns.empty();
  if (options.networkPorts) {
    stage.SetNetworkRx(unitSide);
    if (unitSide && !stage.OpenNetworkRx(options.root, why)) {
      if (why) *why = "the receive ports on " + *why;
      return false;
    }
  }
  tx.clear();
  for (unsigned connector = 0; connector < 2; ++connector) {
    auto channel = std::make_shared<NetworkTxChannel>(options.root, connector, options.networkTx[connector]);
    if (!channel->IsOpen()) {
      if (why)
        *why = "no network transmit channel " + std::to_string(connector) +
               (options.networkTx[connector].empty() ? "" : " on " + options.networkTx[connector]);
      return false;
    }
    tx.push_back(channel);
  }
  if (!unitSide) return true;
  const int ns = ::open(options.wireNetns.c_str(), O_RDONLY | O_CLOEXEC);
  // setns moves only the calling thread; threads it starts later inherit the new namespace, those
  // already running stay where they are.
  const bool entered = ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0;
  if (!entered && why) *why = "cannot enter " + options.wireNetns + ": " + std::strerror(errno);
  // The namespace stays entered after its descriptor is closed. The close comes after the message
  // is made, as it could change errno.
  if (ns >= 0) ::close(ns);
  return entered;
}

}  // namespace SimInput
