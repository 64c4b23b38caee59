// kestrel-sim: runs the appliance on the simulated board in a directory of its own.
//
//   kestrel-sim --root <dir> --build <build dir> [--unit full|reduced] [--ts FILE | --udp PORT]
//               [--streams] [--failover-demo] [--web-port PORT] [--av-stream [FILE]] [--av-model]
//               [--soc-version V] [--srt] [--sim-net] [--check]
//
// It prepares the root (RootSetup.h), runs the board tools boardprobe and fabload as the
// unit's start-up scripts do (BoardTools.h; the check requires them clean), makes "<root>/dev/ttyUL0" a pseudo-terminal with
// nobody at the far end (the server opens the spare serial port there) and the A/V link
// between "<root>/dev/ttyUL2" and the SoC's "<root>/soc/dev/ttyAMA2" (AvLink.h), serves the
// unit's syslog socket "<root>/dev/log" into "<root>/var/log/syslog" (UnitLog.h), starts the
// panel model, then serialmux on the panel's pty, then the A/V SoC's program in its root,
// then kestreld on the simulated board, each in the foreground under this program and in a
// process group of its own. Once the server says its status thread runs, the start is
// checked: the log must hold none of the lines that mean a device was missing, a framework
// client must read "HardwareTable" row 1 and the OEM values of the unit's oem.json, and the
// A/V SoC must report ready and send its heartbeat; the unit's variables, its newest syslog
// lines, the A/V SoC's state and the panel's LEDs are printed, and the panel tool panelctl is
// run beside kestreld on the hub (PanelToolCheck.h); the server framework's plug-ins are
// loaded here by name and a key pair is run through them (ServerPluginCheck.h). The run's
// stream (StreamTables.h) enters through the unit's primary input, MPEG over IP
// (InputStreams.h): the FPGA input stage's stream side (kestrel-inputstage, started before
// kestreld) puts the side on air into the board's capture block, and the status lists made
// of it are printed beside ffprobe's programs. --streams adds the backup on the stage's ASI
// port, --failover-demo stops and restarts the primary and shows the switches.
// kestreld finds the build's plug-ins: the media framework's through VIREO_PLUGIN_DIR
// (<build>/plugins/vireo), the server framework's linked into the root's plug-in directory
// beside the simulated board's module.
// The A/V SoC's program is plover (--av-model: the SoC model); the input stage's internal
// transmit port sends the side on air to plover's group, 227.11.22.33:1234 on loopback, once
// kestreld has programmed it; --av-stream [FILE] plays the run's stream (or FILE) as the
// primary, as --ts does, and the check requires it at that group. --soc-version gives the SoC's software another version than
// the unit's package, so that kestreld upgrades it; the check waits for the upgrade. Then
// the web API starts, uigate under spawn-fcgi and nginx on 127.0.0.1:PORT (default 8080), and
// a curl login as the printed administrator reads a variable (WebApi.h). Ctrl-C (SIGINT) or
// SIGTERM stops nginx, uigate, then kestreld, the SoC's program,
// serialmux and the panel model, each with SIGTERM, and waits for each.
// --srt makes the SRT input the primary source, a listener on eth0, and sends the run's stream
// to it with ffmpeg and srt-live-transmit as caller (SrtRun.h); its statistics are printed.
// --sim-net runs the unit on its own network (sim/net): the launcher and the programs it
// starts move into a fresh network namespace where eth0 and eth1 are veth pairs; the input
// stage runs on the wire's side and reads eth1's wire as the FPGA's internal receive port,
// plover runs in the SoC's namespace; refused, the run says so and stays on loopback.
// With --check the run stops by itself after the check; the exit status says whether the
// start was clean and kestreld ended with status 0.
// Signals are taken synchronously (sigtimedwait) on the main thread; the A/V link's relay
// has a thread of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AvLink.h"
#include "BoardTools.h"
#include "InputStreams.h"
#include "ChildSpawn.h"
#include "PanelToolCheck.h"
#include "RootSetup.h"
#include "ServerPluginCheck.h"
#include "SrtRun.h"
#include "StreamTables.h"
#include "UnitLog.h"
#include "siminput/InputStage.h"
#include "simnet/UnitNetwork.h"
#include "WebApi.h"
#include "sysenv/SysPath.h"
#include "talon/CTalonClient.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Lines that mean the simulated board was not laid out as the server needs it.
const char* const kBadLines[] = {"rtc chip not found", "not found clock chip", "Read failed. Pausing thread."};
const char* const kStarted = "m_StatusThread Start running";
// Local socket paths are cut at 107 characters; the longest one under the root is this.
const size_t kLongestSocketTail = std::strlen("/var/run/serialmux.ttyPS1.socket");

struct Child_t {
  std::string name;
  pid_t pid = -1;
  int status = -1;  // exit status once reaped; -1 killed or not started
  bool reaped = false;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitFor(const std::function<bool()>& ready, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Links every server-framework plug-in the build made into the root's plug-in directory,
// where kestreld's loader looks (the simulated board's module is linked there too).
bool LinkServerPlugins(const std::string& build, const std::string& root, std::string& error) {
  const std::filesystem::path from = build + "/plugins/talon";
  const std::filesystem::path to = root + "/usr/lib/talon/plugins";
  std::error_code ec;
  if (!std::filesystem::is_directory(from, ec)) return true;
  std::filesystem::create_directories(to, ec);
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(from, ec)) {
    if (entry.path().extension() != ".so") continue;
    const std::filesystem::path link = to / entry.path().filename();
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(entry.path(), link, ec);
    if (ec) {
      error = "cannot link " + link.string() + ": " + ec.message();
      return false;
    }
  }
  return true;
}

bool Spawn(Child_t& child, const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "KESTREL_ROOT=", 13) != 0 && std::strncmp(*e, "KESTREL_SIMULATED=", 18) != 0 &&
        std::strncmp(*e, "VIREO_PLUGIN_DIR=", 17) != 0 && std::strncmp(*e, "TALON_PLUGIN_DIR=", 17) != 0)
      env.push_back(*e);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  Launcher::InitChildAttributes(attr);
  const int rc = posix_spawnp(&child.pid, argv[0], nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "kestrel-sim: cannot start %s: %s\n", args[0].c_str(), std::strerror(rc));
    child.pid = -1;
    return false;
  }
  return true;
}

bool Reap(Child_t& child, bool wait) {
  if (child.pid <= 0 || child.reaped) return true;
  int status = 0;
  const pid_t r = waitpid(child.pid, &status, wait ? 0 : WNOHANG);
  if (r != child.pid) return false;
  child.reaped = true;
  child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (WIFSIGNALED(status))
    std::fprintf(stderr, "kestrel-sim: %s ended by signal %d\n", child.name.c_str(), WTERMSIG(status));
  return true;
}

// SIGTERM, then up to 30 s for an orderly end, then SIGKILL.
void Stop(Child_t& child) {
  if (child.pid <= 0 || child.reaped) return;
  kill(child.pid, SIGTERM);
  if (!WaitFor([&] { return Reap(child, false); }, 30000)) {
    std::fprintf(stderr, "kestrel-sim: %s did not stop; killing it\n", child.name.c_str());
    kill(child.pid, SIGKILL);
    Reap(child, true);
  }
}

// The pty of the spare serial port: both ends stay open for the run, so the server's
// open, reads and close never meet a hung-up line.
bool MakeSparePort(const std::string& root, int& master, int& slave) {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
  const std::string slavePath = ptsname(master);
  slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const std::string link = root + "/dev/ttyUL0";
  std::error_code ec;
  std::filesystem::remove(link, ec);
  return slave >= 0 && symlink(slavePath.c_str(), link.c_str()) == 0;
}

// The start check: clean log, and the unit readable through the framework.
bool CheckStart(const std::string& root) {
  bool clean = true;
  const std::string log = Slurp(Launcher::LogFile(root, "kestreld"));
  for (const char* bad : kBadLines) {
    if (log.find(bad) != std::string::npos) {
      std::printf("kestrel-sim: the start log shows \"%s\"\n", bad);
      clean = false;
    }
  }
  Talon::CTalonClient client("talon.uigate", 5000);
  const std::pair<const char*, const char*> vars[] = {
      {"unitSerialNumber", ".0"}, {"unitHwVersion", ".0"}, {"unitStatus", ".0"},  {"hardwareName", ".1"},
      {"hardwareSerial", ".1"},   {"hardwareModelId", ".1"}, {"modelName", ".1"}, {"outputTransmitType", ".0"}};
  for (const auto& v : vars) {
    Talon::CRet r = client.ReadValue(v.first, v.second);
    std::printf("  %s%s = %s\n", v.first, v.second, r.Success() ? r.Val().ToString().c_str() : "(none)");
    if (std::string(v.first) == "hardwareName" && !r.Success()) {
      std::printf("kestrel-sim: \"HardwareTable\" row 1 is missing\n");
      clean = false;
    }
  }
  clean = Launcher::CheckOemAndSyslog(root, client) && clean;
  clean = Launcher::CheckAvSoc(client) && clean;
  clean = Launcher::CheckAvUpgrade(client, root) && clean;
  clean = Launcher::CheckSocLog(root) && clean;
  // The LEDs as the panel model shows them (set once at start-up).
  const std::string status = root + "/var/run/fpmodel.status";
  WaitFor([&] { return Slurp(status).find("led ERROR -") == std::string::npos; }, 3000);
  std::istringstream panel(Slurp(status));
  for (std::string line; std::getline(panel, line);)
    if (line.compare(0, 4, "led ") == 0) std::printf("  panel %s\n", line.c_str());
  return clean;
}

void Usage() {
  std::fprintf(stderr,
               "usage: kestrel-sim --root <dir> --build <build dir> [--unit full|reduced] [--ts FILE | --udp PORT] "
               "[--streams] [--failover-demo] [--web-port PORT] [--av-stream [FILE]] [--av-model] [--soc-version V] "
               "[--srt] [--sim-net] [--check]\n"
               "  --sim-net: the unit's own network (not with --udp, --srt or --soc-version)\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, build, unitName = "full", ts, avStreamFile, socVersion;
  int udpPort = 0, webPort = Launcher::WebApi::kDefaultPort;
  bool checkOnly = false, avStream = false, avModel = false, srt = false, streams = false, demo = false,
       simNet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--root" && i + 1 < argc) root = argv[++i];
    else if (arg == "--build" && i + 1 < argc) build = argv[++i];
    else if (arg == "--unit" && i + 1 < argc) unitName = argv[++i];
    else if (arg == "--check") checkOnly = true;
    else if (arg == "--ts" && i + 1 < argc) ts = argv[++i];
    else if (arg == "--udp" && i + 1 < argc) udpPort = std::atoi(argv[++i]);
    else if (arg == "--web-port" && i + 1 < argc) webPort = std::atoi(argv[++i]);
    else if (arg == "--av-model") avModel = true;
    else if (arg == "--srt") srt = true;
    else if (arg == "--sim-net") simNet = true;
    else if (arg == "--streams") streams = true;
    else if (arg == "--failover-demo") demo = streams = true;
    else if (arg == "--soc-version" && i + 1 < argc) socVersion = argv[++i];
    else if (arg == "--av-stream") {
      avStream = true;
      if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) avStreamFile = argv[++i];
    } else {
      Usage();
      return 2;
    }
  }
  if (root.empty() || build.empty() || (unitName != "full" && unitName != "reduced") || udpPort < 0 || webPort <= 0 || webPort > 65535 ||
      (!ts.empty() && udpPort) || (avStream && udpPort) || (!avStreamFile.empty() && !ts.empty()) ||
      (demo && udpPort) || (demo && srt) || (simNet && (udpPort || srt || !socVersion.empty()))) {
    Usage();
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  root = std::filesystem::weakly_canonical(std::filesystem::absolute(root), ec).string();
  build = std::filesystem::absolute(build, ec).string();
  if (root.size() + kLongestSocketTail > 107) {
    std::fprintf(stderr, "kestrel-sim: the root path %s is too long for the local sockets under it\n", root.c_str());
    return 2;
  }
  SysEnv::SetRoot(root);
  // The unit's own network: the launcher moves into a fresh namespace before any thread
  // starts; the network is built there once the root holds the adapters' MACs.
  std::string netWhy;
  const bool netEntered = simNet && SimNet::EnterUnitNamespace(&netWhy);
  std::string error;
  if (!Launcher::PrepareRoot(root, unitName == "full" ? Launcher::UNIT_FULL : Launcher::UNIT_REDUCED, error)) {
    std::fprintf(stderr, "kestrel-sim: %s\n", error.c_str());
    return 1;
  }
  if (!LinkServerPlugins(build, root, error)) {
    std::fprintf(stderr, "kestrel-sim: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<SimNet::UnitNetwork> net;
  if (netEntered) {
    net.reset(new SimNet::UnitNetwork(root));
    if (!net->IsReady()) {
      netWhy = net->Why();
      net.reset();
    }
  }
  if (net) {
    std::printf("kestrel-sim: sim/net: eth0 %s (its wire %s), eth1 %s; the FPGA model reads eth1's wire %s (%s) and "
                "sends from %s to the SoC's namespace (%s); the time stamper's tap is off\n",
                SimNet::kUnitEth0, SimNet::kWireEth0, SimNet::kUnitEth1, SimNet::kWireEth1Name, SimNet::kWireEth1,
                SimNet::kFpgaToSoc, SimNet::kSocAddress);
  } else if (simNet) {
    std::printf("kestrel-sim: sim/net refused (%s): eth0 and eth1 stay mapped to loopback and the time stamper's "
                "tap feeds the input stage\n",
                netWhy.c_str());
  }
  std::fflush(stdout);
  Launcher::RunStream stream;
  if (!Launcher::ChooseStream(root, avStreamFile.empty() ? ts : avStreamFile, udpPort, stream, error)) {
    std::fprintf(stderr, "kestrel-sim: %s\n", error.c_str());
    return 1;
  }
  // --av-stream FILE plays FILE as the primary input, as --ts does.
  const std::string avStreamPlayed = stream.file;
  Launcher::InputPlan plan;
  plan.file = stream.file;
  plan.udpPort = udpPort;
  plan.streams = streams;
  plan.demo = demo;
  plan.net = net.get();
  Launcher::InputStreams inputs(root, plan);
  if (avStream && avStreamPlayed.empty()) {
    std::fprintf(stderr, "kestrel-sim: --av-stream has no stream file to send\n");
    return 1;
  }
  // The stream enters through the inputs; the side on air reaches the capture block and,
  // through the FPGA's internal transmit port, the A/V SoC's group.
  if (!stream.spec.empty()) stream.spec = Launcher::InputStreams::kBoardSpec;
  if (!inputs.Prepare(error)) {
    std::fprintf(stderr, "kestrel-sim: %s\n", error.c_str());
    return 1;
  }
  if (!Launcher::SetBoardStream(stream.spec, error)) {
    std::fprintf(stderr, "kestrel-sim: %s\n", error.c_str());
    return 1;
  }
  Launcher::WebApi web(root, build, webPort);
  if (!web.PrepareFirstRun(error)) {
    std::fprintf(stderr, "kestrel-sim: %s\n", error.c_str());
    return 1;
  }
  int master = -1, slave = -1;
  if (!MakeSparePort(root, master, slave)) {
    std::fprintf(stderr, "kestrel-sim: cannot make the pseudo-terminal of %s/dev/ttyUL0\n", root.c_str());
    return 1;
  }
  Launcher::SyslogSink syslog;
  if (!syslog.Start(root, error)) {
    std::fprintf(stderr, "kestrel-sim: %s\n", error.c_str());
    return 1;
  }

  // Quit signals and child ends are taken synchronously from here on.
  sigset_t waitSet;
  sigemptyset(&waitSet);
  sigaddset(&waitSet, SIGINT);
  sigaddset(&waitSet, SIGTERM);
  sigaddset(&waitSet, SIGCHLD);
  sigprocmask(SIG_BLOCK, &waitSet, nullptr);

  Launcher::AvLink avLink;
  avLink.SetSocInterface(net ? SimNet::kSocAddress : Launcher::AvLink::kSocInterface);
  if (!avLink.Open(root, socVersion, error)) {
    std::fprintf(stderr, "kestrel-sim: %s\n", error.c_str());
    return 1;
  }

  // As the unit's start-up scripts: the EEPROM into the system configuration, the
  // subsystems' software into the FPGA's memory, then the programs.
  const bool boardToolsClean = Launcher::RunBoardTools(root, build);

  const std::vector<std::string> env{"KESTREL_ROOT=" + root};
  Child_t model{"fpmodel"}, mux{"serialmux"}, soc{"the A/V SoC's program"}, server{"kestreld"};
  Child_t stage{"the input stage"};
  Child_t uigate{"uigate"}, nginx{"nginx"};
  const std::string socket = root + "/var/run/serialmux.ttyPS1.socket";
  struct stat st;
  bool up = Spawn(model, {build + "/sim/panel/fpmodel"}, env) &&
            WaitFor([&] { return lstat((root + "/dev/ttyPS1").c_str(), &st) == 0; }, 10000);
  // The panel link never reconnects: the hub must listen before the server starts.
  up = up && Spawn(mux, {build + "/software/serialmux/serialmux", "-f", "-d", "ttyPS1", "-b", "115200"}, env) &&
       WaitFor([&] { return stat(socket.c_str(), &st) == 0; }, 10000);
  // On the simulated network the SoC's program and the FPGA's stream side run in the
  // SoC's and the wire's namespaces.
  const std::vector<std::string> socProgram = {avModel ? Launcher::AvLink::ModelProgram(build)
                                                       : Launcher::AvLink::SocProgram(build)};
  up = up && Spawn(soc, net ? net->SocCommand(socProgram) : socProgram,
                   {"KESTREL_ROOT=" + Launcher::AvLink::SocRoot(root), "KESTREL_SIMULATED=1"});
  // The FPGA input stage's stream side is up before the server's receivers feed it.
  const std::string asiPortFile = root + SimInput::kAsiPortFile;
  std::remove(asiPortFile.c_str());
  std::vector<std::string> stageProgram = {build + "/sim/inputstage/kestrel-inputstage", "--root", root};
  if (net) {
    for (const char* a : {"--internal-rx", SimNet::kWireEth1Name, "--soc-interface", SimNet::kFpgaToSoc})
      stageProgram.push_back(a);
    stageProgram = net->WireCommand(stageProgram);
  }
  up = up && Spawn(stage, stageProgram, env) &&
       WaitFor([&] { return Reap(stage, false) || stat(asiPortFile.c_str(), &st) == 0; }, 10000) && !stage.reaped;
  up = up && Spawn(server, {build + "/software/server/main/kestreld", "-f"},
                   {"KESTREL_ROOT=" + root, "KESTREL_SIMULATED=1", "VIREO_PLUGIN_DIR=" + build + "/plugins/vireo"});
  bool clean = false, quit = false;
  Launcher::SrtRun srtRun;
  if (up) {
    std::printf("kestrel-sim: starting kestreld in %s (log: %s)\n", root.c_str(),
                Launcher::LogFile(root, "kestreld").c_str());
    const bool started = WaitFor(
        [&] {
          return Reap(server, false) ||
                 Slurp(Launcher::LogFile(root, "kestreld")).find(kStarted) != std::string::npos;
        },
        120000);
    if (started && !server.reaped && !inputs.Start(error)) {
      std::printf("kestrel-sim: %s\n", error.c_str());
      up = false;
    }
    if (started && !server.reaped && up) {
      clean = CheckStart(root) && boardToolsClean;
      clean = Launcher::CheckPanelTool(root, build) && clean;
      clean = Launcher::CheckServerPlugins() && clean;
      // The user brings whatever stream they have: lists that differ fail only --check.
      const bool tablesAgree = Launcher::ShowStreamTables(stream, checkOnly || !stream.file.empty());
      if (!tablesAgree && !checkOnly) std::printf("kestrel-sim: warning: the unit runs on with these lists\n");
      clean = (tablesAgree || !checkOnly) && clean;
      if (!stream.file.empty()) {
        // The end of the internal road: what the FPGA's internal port sends to plover's group.
        const std::string atSoc = inputs.SocGroupSummary(20000);
        std::printf("kestrel-sim: the SoC's group 227.11.22.33:1234 on %s receives %s\n",
                    net ? SimNet::kSocAddress : Launcher::AvLink::kSocInterface, atSoc.c_str());
        if (avStream) clean = atSoc != "nothing" && clean;
      }
      if (srt) {
        // Each change of the source rebuilds the receiver, and a new receiver's first
        // configuration on an address waits 5 s before it binds: writes take that long.
        Talon::CTalonClient client("talon.uigate", 60000);
        const bool srtUp = srtRun.Configure(client, error) && srtRun.StartSender(avStreamPlayed, error);
        if (!srtUp) std::printf("kestrel-sim: the SRT run did not start: %s\n", error.c_str());
        clean = srtUp && srtRun.Show(client, root, checkOnly) && clean;
      }
      const bool webUp = web.ConfirmFirstRun() && web.WriteNginxConfig(error) &&
                         Spawn(uigate, web.UigateCommand(), web.UigateEnv()) &&
                         web.WaitUigate([&] { return Reap(uigate, false); }) && Spawn(nginx, web.NginxCommand(), {}) &&
                         web.WaitNginx([&] { return Reap(nginx, false); });
      if (!webUp) std::printf("kestrel-sim: the web API did not start %s\n", error.c_str());
      clean = webUp && web.Check(checkOnly) && clean;
      std::printf(clean ? "kestrel-sim: the appliance runs; Ctrl-C stops it\n"
                        : "kestrel-sim: the start was not clean\n");
      std::fflush(stdout);
      if (demo) {
        const bool shown = inputs.RunDemo([&] {
          siginfo_t info;
          const timespec none = {0, 0};
          const int sig = sigtimedwait(&waitSet, &info, &none);
          if (sig == SIGINT || sig == SIGTERM) quit = true;
          return quit || Reap(server, false) || Reap(stage, false);
        });
        clean = shown && clean;
      } else if (streams && checkOnly) {
        for (int i = 0; i < 3; ++i) {
          inputs.PrintStatus();
          std::this_thread::sleep_for(std::chrono::seconds(2));
        }
      }
    } else {
      std::printf("kestrel-sim: kestreld did not start\n");
    }
    std::fflush(stdout);
  }

  if (up && !checkOnly && !server.reaped && !quit) {
    for (unsigned tick = 0;; ++tick) {
      siginfo_t info;
      const timespec poll = {1, 0};
      const int sig = sigtimedwait(&waitSet, &info, &poll);
      if (sig == SIGINT || sig == SIGTERM) break;
      if (inputs.Streams() && tick % 2 == 1) inputs.PrintStatus();
      // A program that ended on its own ends the run.
      if (Reap(server, false) || Reap(soc, false) || Reap(mux, false) || Reap(model, false) || Reap(stage, false) ||
          (nginx.pid > 0 && Reap(nginx, false)) || (uigate.pid > 0 && Reap(uigate, false)))
        break;
    }
  }
  Stop(nginx);
  Stop(uigate);
  srtRun.StopSender();
  inputs.Stop();
  Stop(server);
  Stop(stage);
  Stop(soc);
  Stop(mux);
  Stop(model);
  avLink.Close();
  close(slave);
  close(master);
  std::remove((root + "/dev/ttyUL0").c_str());
  if (server.pid > 0) std::printf("kestrel-sim: kestreld exited with status %d\n", server.status);
  return (up && clean && server.status == 0) ? 0 : 1;
}
