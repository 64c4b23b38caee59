// The panel tool's part of the start check: the tool is run as a user would, with
// KESTREL_ROOT set to the run's root, while kestreld holds its own link on the same hub.
#include "PanelToolCheck.h"

#include "sysenv/testing/SpawnInRoot.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace Launcher {

using SysEnv::Testing::Slurp;

namespace {

// The tool's exit status (-1 when it did not end), its standard output in out.
int RunTool(const std::string& root, const std::string& build, const std::vector<std::string>& args,
            std::string& out) {
  std::vector<std::string> argv{build + "/software/panelctl/panelctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string outFile = root + "/tmp/panelctl.out";
  const pid_t pid = SysEnv::Testing::SpawnInRoot(argv, root, outFile, root + "/tmp/panelctl.err");
  const int status = SysEnv::Testing::WaitSpawned(pid, 30000);
  out = Slurp(outFile);
  return status;
}

}  // namespace

bool CheckPanelTool(const std::string& root, const std::string& build) {
  bool clean = true;
  std::string out;
  if (RunTool(root, build, {"-a"}, out) != 0 || out.find("Harbor Gear Slot: ") == std::string::npos ||
      out.find("Harbor Gear Slot: 0\n") != std::string::npos) {
    std::printf("kestrel-sim: panelctl -a did not read the slot id\n");
    clean = false;
  } else {
    std::printf("  panelctl -a: %s", out.substr(out.find("Harbor Gear Slot: ")).c_str());
  }

  const std::string text = "panelctl beside kestreld";
  const std::string row = "|" + text + std::string(32 - text.size(), ' ') + "|";
  const std::string status = root + "/var/run/fpmodel.status";
  // The server draws its own menu on the panel as it starts: a redraw may cover the row
  // before it is seen, so panelctl writes it again (three tries).
  auto rowShows = [&] {
    // A header line and the top rule come before row 0.
    std::istringstream lines(Slurp(status));
    std::string line;
    for (int i = 0; i < 6 && std::getline(lines, line); ++i) {
    }
    return line == row;
  };
  int toolStatus = -1;
  bool shown = false;
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    toolStatus = RunTool(root, build, {"-n", "-x", "0", "-y", "3", text}, out);
    // panelctl, the hub and the panel model each take their turn on a loaded two-core run
    // under the sanitizers; the wait ends as soon as the row shows.
    shown = toolStatus == 0 && SysEnv::Testing::WaitUntil(rowShows, 10000);
  }
  if (!shown) {
    if (toolStatus != 0) std::printf("kestrel-sim: panelctl -n ended with status %d\n", toolStatus);
    std::printf("kestrel-sim: panelctl's text did not reach row 3 of the panel\n");
    clean = false;
  } else {
    std::printf("  panel row 3: %s\n", row.c_str());
  }
  return clean;
}

}  // namespace Launcher
