// sim_hdmi_splitter: plugs sources and sinks into the simulated IT6663 splitter of the run
// under KESTREL_ROOT (the file it6663/It6663SimFile.h describes).
//   sim_hdmi_splitter rx signal 3840x2160p60 | rx unplug
//   sim_hdmi_splitter tx1|tx2 plug [--max LINES] | tx1|tx2 unplug
//   sim_hdmi_splitter status
#include "it6663/It6663SimFile.h"
#include "sysenv/SysPath.h"

#include <cstdio>
#include <string>

namespace {

// Edits the splitter's state file by reading the whole of it into a Ports value, changing one port
// and writing the whole back. The ports not named on the command line therefore keep what they
// had. Every refusal returns before the write, so a bad command leaves the file alone. Exit status
// is 2 for wrong usage or an unset root and 1 when the file cannot be read or written.
int Usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s rx signal WxH{p|i}RATE | rx unplug\n"
               "       %s tx1|tx2 plug [--max LINES] | tx1|tx2 unplug\n"
               "       %s status\n",
               self, self, self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* self = argv[0];
  if (argc < 2) return Usage(self);
  if (SysEnv::Root().empty()) {
    std::fprintf(stderr, "%s: set %s to the simulated unit's root\n", self, SysEnv::kRootVariable);
    return 2;
  }
  const std::string path = SysEnv::Path(It6663Sim::kSystemPath);
  It6663Sim::Ports ports;
  if (!It6663Sim::Read(path, ports)) {
    std::fprintf(stderr, "%s: no HDMI splitter is fitted on this board\n", self);
    return 1;
  }
  const std::string port = argv[1];
  const std::string command = argc > 2 ? argv[2] : "";
  // Status returns here, ahead of the write at the end, so looking never changes the file.
  if (port == "status" && argc == 2) {
    std::fputs(It6663Sim::Text(ports).c_str(), stdout);
    return 0;
  }
  if (port == "rx" && command == "signal" && argc == 4) {
    It6663Sim::Source source;
    if (!It6663Sim::ParseRaster(argv[3], source)) {
      std::fprintf(stderr, "%s: not a raster: %s (WxH{p|i}RATE, e.g. 3840x2160p60)\n", self, argv[3]);
      return 2;
    }
    ports.rx = source;
  } else if (port == "rx" && command == "unplug" && argc == 3) {
    // An unplugged input is a default-constructed Source, which also drops the former raster.
    ports.rx = It6663Sim::Source();
  } else if ((port == "tx1" || port == "tx2") && (command == "plug" || command == "unplug")) {
    It6663Sim::Sink& sink = ports.tx[port == "tx1" ? 0 : 1];
    // The sink starts again from its defaults, so a plug without --max does not inherit the limit
    // of an earlier plug.
    sink = It6663Sim::Sink();
    if (command == "plug") {
      sink.plugged = true;
      if (argc == 5 && std::string(argv[3]) == "--max") {
        const std::string lines = argv[4];
        // At most five digits pass, so std::stoul has a number to parse and cannot throw; the
        // largest is 99999.
        if (lines.empty() || lines.size() > 5 || lines.find_first_not_of("0123456789") != std::string::npos)
          return Usage(self);
        sink.maxLines = static_cast<unsigned>(std::stoul(lines));
      } else if (argc != 3) {
        return Usage(self);
      }
    } else if (argc != 3) {
      return Usage(self);
    }
  } else {
    return Usage(self);
  }
  if (!It6663Sim::Write(path, ports)) {
    std::fprintf(stderr, "%s: cannot write %s\n", self, path.c_str());
    return 1;
  }
  return 0;
}
