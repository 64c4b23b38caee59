// kestrel-simnet: runs a program of the simulated board inside the unit's network
// (sim/net): eth0 and eth1 as veth pairs, their wire ends with the senders' and the FPGA's
// addresses, 64 IGMP sources per receive, KESTREL_SIM_NET=1. Where the host refuses
// namespaces or veth pairs the program still runs, on the loopback mapping, and it says so.
//
//   kestrel-simnet --root DIR [--wire-cmd 'argv words'] -- PROGRAM [ARGS...]
//
// --wire-cmd starts one more program on the wire side (a sender) once the network stands.
// Exit status: the program's. SIGINT and SIGTERM are passed on to it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "simnet/UnitNetwork.h"

namespace {

pid_t g_Child = -1;

void PassOn(int signal) {
  if (g_Child > 0) ::kill(g_Child, signal);
}

int Usage() {
  std::fprintf(stderr, "usage: kestrel-simnet --root DIR [--wire-cmd 'ARGV'] -- PROGRAM [ARGS...]\n");
  return 2;
}

int RunProgram(char** argv) {
  g_Child = ::fork();
  if (g_Child < 0) return 127;
  if (g_Child == 0) {
    ::execvp(argv[0], argv);
    std::fprintf(stderr, "kestrel-simnet: cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
  }
  struct sigaction pass {};
  pass.sa_handler = &PassOn;
  ::sigaction(SIGINT, &pass, nullptr);
  ::sigaction(SIGTERM, &pass, nullptr);
  int status = 0;
  while (::waitpid(g_Child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  std::vector<std::string> wireCommand;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (arg == "--wire-cmd" && i + 1 < argc) {
      std::istringstream words(argv[++i]);
      for (std::string w; words >> w;) wireCommand.push_back(w);
    } else if (arg == "--") {
      ++i;
      break;
    } else {
      break;
    }
  }
  if (i >= argc) return Usage();

  std::string why;
  if (!SimNet::EnterUnitNamespace(&why)) {
    std::printf("sim/net refused (%s): eth0 and eth1 stay mapped to loopback\n", why.c_str());
    std::fflush(stdout);
    return RunProgram(argv + i);
  }
  SimNet::UnitNetwork network(root);
  if (!network.IsReady()) {
    std::printf("sim/net refused (%s): eth0 and eth1 stay mapped to loopback\n", network.Why().c_str());
    std::fflush(stdout);
    return RunProgram(argv + i);
  }
  std::printf("sim/net: eth0 %s (wire %s, %s), eth1 %s (wire %s), %u IGMP sources per receive\n",
              SimNet::kUnitEth0, SimNet::kWireEth0, SimNet::kWireEth0Second, SimNet::kUnitEth1, SimNet::kWireEth1,
              SimNet::kIgmpMaxSources);
  std::fflush(stdout);
  pid_t sender = wireCommand.empty() ? -1 : network.SpawnOnWire(wireCommand);
  const int status = RunProgram(argv + i);
  if (sender > 0) {
    ::kill(sender, SIGTERM);
    int ignored;
    ::waitpid(sender, &ignored, 0);
  }
  return status;
}
