// A run of kestrel-sim on the unit's own network (--sim-net), started in a fresh network
// namespace, for the launcher's end-to-end tests: its exit status, its console output and
// whether the machine refused the simulated network (the test then skips).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sysenv/testing/NetNamespace.h"
#include "sysenv/testing/SpawnInRoot.h"

struct SimNetRun {
  int status = -1;
  std::string output;
  bool refused = false;
};

// Runs KESTREL_SIM_BINARY --root <dir>/root --build KESTREL_BUILD_DIR --sim-net <args> in a
// folder of its own (made from /tmp/<prefix>XXXXXX, removed after), killed after ms.
inline SimNetRun RunOnSimNet(const std::string& prefix, const std::vector<std::string>& args, int ms) {
  SimNetRun run;
  std::string tmpl = "/tmp/" + prefix + "XXXXXX";
  if (!::mkdtemp(&tmpl[0])) return run;
  const std::string dir = tmpl, root = dir + "/root", out = dir + "/run.out";
  std::vector<std::string> argv = {KESTREL_SIM_BINARY, "--root", root, "--build", KESTREL_BUILD_DIR, "--sim-net"};
  argv.insert(argv.end(), args.begin(), args.end());
  run.status = SysEnv::Testing::RunInFreshNetNamespace(
      [&] { return SysEnv::Testing::WaitSpawned(SysEnv::Testing::SpawnInRoot(argv, root, out, out), ms); });
  run.output = SysEnv::Testing::Slurp(out);
  run.refused = run.status == SysEnv::Testing::kNetNamespaceRefused ||
                run.output.find("sim/net refused") != std::string::npos;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return run;
}
