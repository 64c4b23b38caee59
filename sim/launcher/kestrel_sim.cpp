// kestrel-sim: runs the appliance on the simulated board in a directory of its own.
//
//   kestrel-sim --root <dir> --build <build dir> [--unit full|reduced] [--ts FILE | --udp PORT]
//               [--streams] [--failover-demo] [--web-port PORT] [--av-stream [FILE]] [--av-model]
//               [--soc-version V] [--srt] [--zltp] [--zixi] [--rtmp] [--hls] [--hls-push]
//               [--ip-output [--ip-unicast] [--ip-fec LxD] [--ip-udp]] [--fpga-rx [--rtp]] [--sim-net] [--baseband-inputs]
//               [--hdmi FORMAT|none] [--srt-out] [--check]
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
// --hdmi plugs an HDMI source (default 1920x1080p60) into the IT6801's port 0 and the
// splitter's RX with a sink on TX1 before kestreld starts; the SDI output's and the
// splitter's variables are printed, and with --av-stream the check reads the SDI clock back
// against the decoded format (SdiRun.h).
// --srt makes the SRT input the primary source, a listener on eth0, and sends the run's stream
// to it with ffmpeg and srt-live-transmit as caller (SrtRun.h); its statistics are printed.
// --srt-out makes the unit's SRT output (type 2, eth0) a caller to an srt-live-transmit
// listener of the run that writes the FPGA's copy of the stream on air to a file (SrtOutRun.h).
// --baseband-inputs fits the ASI, 8VSB and (--unit reduced) HDMI inputs in the run's board
// lookup, plays their signals and shows them locking (BasebandRun.h).
// --ip-output switches the FPGA's MPEG-over-IP output of eth0 on towards a group of the run
// (RTP, 5 x 5 FEC unless --ip-fec LxD, --ip-udp plain UDP) and receives what the board's
// model of the channel sends (IpOutputRun.h); with --sim-net on eth0's wire, where
// --ip-unicast sends to 10.1.0.2 instead.
// --zltp makes the ZLTP input the primary source, calling zltp-peer, which serves the run's
// stream fed by ffmpeg (ZltpRun.h); --zixi makes the Zixi input the primary source with two
// srt-live-transmit listeners as its remotes (ZixiRun.h); their statistics are printed.
// --fpga-rx makes the board one whose FPGA receives MPEG over IP: kestreld builds its FPGA
// receiver, the input stage's model of the receive port takes the primary's group
// (FpgaRxRun.h); --rtp sends the primary as RTP.
// --rtmp makes the RTMP input the primary source, playing from nginx's RTMP module to which
// ffmpeg publishes the run stream's first program (RtmpRun.h); its status is printed.
// --hls makes the HLS input the primary source, pulling a live master playlist that nginx
// serves from what ffmpeg writes from the run's stream (HlsRun.h); its status is printed.
// --hls-push (with --sim-net) has ffmpeg on eth0's wire push HLS by PUT to the web server's
// push locations, which the HLS input in push mode reads back (HlsRun.h).
// --sim-net runs the unit on its own network (sim/net): the launcher and the programs it
// starts move into a fresh network namespace where eth0 and eth1 are veth pairs; the input
// stage runs on the wire's side and reads eth1's wire as the FPGA's internal receive port,
// plover runs in the SoC's namespace; refused, the run says so and stays on loopback.
// With --check the run stops by itself after the check; the exit status says whether the
// start was clean and kestreld ended with status 0. The console shows the launcher's report:
// each program's standard output goes to "<root>/var/log/<program>.stdout", its standard
// error (sanitizer reports among it) stays on the console.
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
#include "BasebandRun.h"
#include "BoardTools.h"
#include "InputStreams.h"
#include "ChildSpawn.h"
#include "PanelToolCheck.h"
#include "RootSetup.h"
#include "ServerPluginCheck.h"
#include "HlsRun.h"
#include "IpOutputRun.h"
#include "SdiRun.h"
#include "FpgaRxRun.h"
#include "RtmpRun.h"
#include "SrtRun.h"
#include "SrtOutRun.h"
#include "ZixiRun.h"
#include "ZltpRun.h"
#include "StreamTables.h"
#include "UnitLog.h"
#include "siminput/InputStage.h"
#include "simnet/UnitNetwork.h"
#include "WebApi.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "talon/CTalonClient.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using SysEnv::Testing::Slurp;

// Lines that mean the simulated board was not laid out as the server needs it.
const char* const kBadLines[] = {"rtc chip not found", "not found clock chip", "Read failed. Pausing thread."};
const char* const kStarted = "m_StatusThread Start running";
// Local socket paths are cut at 107 characters; the longest one under the root is this.
const size_t kLongestSocketTail = std::strlen("/var/run/serialmux.ttyPS1.socket");

struct Child_t {
  std::string name;
  std::string tag;  // names its standard output's file, "<root>/var/log/<tag>.stdout"
  pid_t pid = -1;
  int status = -1;  // exit status once reaped; -1 killed or not started
  bool reaped = false;
};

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

// A program's standard output (the libraries' prints) goes to a file of the run's logs, so
// the console shows only the launcher's report; its standard error stays on the console.
bool Spawn(Child_t& child, const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
           const std::string& root) {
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

  const std::string output = Launcher::LogFile(root, child.tag) + ".stdout";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640);
  posix_spawnattr_t attr;
  Launcher::InitChildAttributes(attr);
  const int rc = posix_spawnp(&child.pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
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

const char kUsage[] =
    "usage: kestrel-sim --root <dir> --build <build dir> [--unit full|reduced] [--ts FILE | --udp PORT] "
    "[--streams] [--failover-demo] [--web-port PORT] [--av-stream [FILE]] [--av-model] [--soc-version V] "
    "[--srt] [--zltp] [--zixi] [--rtmp] [--hls] [--hls-push] [--ip-output [--ip-unicast] [--ip-fec LxD] [--ip-udp]] [--fpga-rx [--rtp]] "
    "[--sim-net] [--baseband-inputs] [--hdmi FORMAT|none] [--srt-out] [--check]\n";

struct Options_t {
  std::string root, build, unitName = "full", ts, avStreamFile, socVersion, ipFec,
      hdmi = Launcher::SdiRun::kDefaultHdmi;
  int udpPort = 0, webPort = Launcher::WebApi::kDefaultPort;
  bool checkOnly = false, avStream = false, avModel = false, srt = false, streams = false, demo = false,
       simNet = false, baseband = false, ipOutput = false, ipUdp = false, ipUnicast = false, zltp = false, zixi = false, fpgaRx = false,
       rtp = false, rtmp = false, hls = false, hlsPush = false, srtOut = false;
};

// The command line; false with what is wrong in why (empty: an unknown or incomplete option).
bool ParseOptions(int argc, char** argv, Options_t& o, std::string& why) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--root" && i + 1 < argc) o.root = argv[++i];
    else if (arg == "--build" && i + 1 < argc) o.build = argv[++i];
    else if (arg == "--unit" && i + 1 < argc) o.unitName = argv[++i];
    else if (arg == "--check") o.checkOnly = true;
    else if (arg == "--ts" && i + 1 < argc) o.ts = argv[++i];
    else if (arg == "--udp" && i + 1 < argc) o.udpPort = std::atoi(argv[++i]);
    else if (arg == "--web-port" && i + 1 < argc) o.webPort = std::atoi(argv[++i]);
    else if (arg == "--av-model") o.avModel = true;
    else if (arg == "--srt") o.srt = true;
    else if (arg == "--srt-out") o.srtOut = true;
    else if (arg == "--zltp") o.zltp = true;
    else if (arg == "--zixi") o.zixi = true;
    else if (arg == "--rtmp") o.rtmp = true;
    else if (arg == "--hls") o.hls = true;
    else if (arg == "--hls-push") o.hlsPush = true;
    else if (arg == "--sim-net") o.simNet = true;
    else if (arg == "--baseband-inputs") o.baseband = true;
    else if (arg == "--ip-output") o.ipOutput = true;
    else if (arg == "--ip-udp") o.ipUdp = true;
    else if (arg == "--ip-unicast") o.ipUnicast = true;
    else if (arg == "--ip-fec" && i + 1 < argc) o.ipFec = argv[++i];
    else if (arg == "--fpga-rx") o.fpgaRx = true;
    else if (arg == "--rtp") o.rtp = true;
    else if (arg == "--streams") o.streams = true;
    else if (arg == "--failover-demo") o.demo = o.streams = true;
    else if (arg == "--soc-version" && i + 1 < argc) o.socVersion = argv[++i];
    else if (arg == "--hdmi" && i + 1 < argc) o.hdmi = argv[++i];
    else if (arg == "--av-stream") {
      o.avStream = true;
      if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) o.avStreamFile = argv[++i];
    } else {
      why.clear();
      return false;
    }
  }
  // Each refused combination with the reason a user needs to choose.
  const std::pair<bool, const char*> refused[] = {
      {o.root.empty() || o.build.empty(), "--root and --build are needed"},
      {o.unitName != "full" && o.unitName != "reduced", "--unit takes full or reduced"},
      {o.udpPort < 0 || o.udpPort > 65535, "--udp takes a port from 1 to 65535"},
      {o.webPort <= 0 || o.webPort > 65535, "--web-port takes a port from 1 to 65535"},
      {!o.ts.empty() && o.udpPort, "--ts plays a file to the primary, --udp leaves the sending to you: choose one"},
      {o.avStream && o.udpPort, "--av-stream plays a file as the primary, --udp leaves the sending to you: choose one"},
      {!o.avStreamFile.empty() && !o.ts.empty(), "--av-stream FILE and --ts FILE both name the primary's file: give one"},
      {o.demo && o.udpPort, "--failover-demo stops and restarts the launcher's own primary sender, which --udp leaves to you"},
      {o.demo && o.srt, "--failover-demo switches between MPEG over IP and ASI, --srt makes SRT the primary: run them one after the other"},
      {o.simNet && o.udpPort, "--sim-net plays the primary from eth0's wire, --udp waits for your sender on loopback"},
      {o.simNet && o.srt, "--sim-net runs no SRT sender on the wire: the SRT run is on the loopback mapping only"},
      {(o.srt + o.zltp + o.zixi + o.rtmp + o.hls + o.hlsPush) > 1,
       "--srt, --zltp, --zixi, --rtmp, --hls and --hls-push each make their input the primary: run them one after the "
       "other"},
      {(o.zltp || o.zixi) && o.simNet, "--zltp and --zixi run on the loopback mapping"},
      {o.rtmp && (o.srt || o.demo), "--rtmp makes RTMP the primary source: run it apart from --srt and --failover-demo"},
      {o.rtmp && o.simNet, "--sim-net runs no RTMP server on the wire: the RTMP run is on the loopback mapping only"},
      {o.rtmp && o.udpPort, "--rtmp publishes the run's stream file, --udp gives none"},
      {o.demo && o.hls, "--failover-demo switches between MPEG over IP and ASI, --hls makes HLS the primary: run them one after the other"},
      {o.simNet && o.hls, "--hls pulls from an origin on the loopback mapping only"},
      {o.hlsPush && !o.simNet, "--hls-push needs --sim-net: the push URL names eth0's address on port 80, which only the unit's own network gives"},
      {o.hlsPush && (o.hls || o.srt || o.demo), "--hls-push makes HLS the primary: run it alone"},
      {o.simNet && !o.socVersion.empty(), "--sim-net: the SoC's upgrade runs on the loopback mapping only"},
      {(o.ipUdp || !o.ipFec.empty()) && !o.ipOutput, "--ip-fec and --ip-udp shape the --ip-output run"},
      {o.ipUdp && !o.ipFec.empty(), "--ip-udp sends no FEC: --ip-fec has nothing to shape"},
      {o.ipUnicast && !(o.ipOutput && o.simNet), "--ip-unicast sends the --ip-output run to 10.1.0.2 on eth0's wire: it needs --sim-net (lo has no ARP)"},
      {o.rtp && !o.fpgaRx, "--rtp sends the primary as RTP for --fpga-rx: give both"},
      {o.fpgaRx && (o.udpPort || o.srt), "--fpga-rx receives the launcher's own primary: not with --udp or --srt"},
      {o.srtOut && (o.simNet || o.ipOutput), "--srt-out runs on the loopback mapping alone: the FPGA's copy is sent on lo"},
  };
  for (const auto& r : refused)
    if (r.first) {
      why = r.second;
      return false;
    }
  return true;
}

// One run of the unit: prepared, started, checked, then stopped in order.
class UnitRun {
 public:
  explicit UnitRun(Options_t options) : m_O(std::move(options)) {}
  UnitRun(const UnitRun&) = delete;
  UnitRun& operator=(const UnitRun&) = delete;

  bool Prepare();          // the root, its network, the stream, the web API's first run, the ports
  bool StartPrograms();    // the board tools, then the programs in their order
  void CheckAndShow();     // the start check, the streams' checks, the web API, the demonstration
  void WaitForQuit();      // without --check: until Ctrl-C or a program ends
  int StopAll();           // everything, in order; the exit status of the run

 private:
  bool Fail(const std::string& what) {
    std::fprintf(stderr, "kestrel-sim: %s\n", what.c_str());
    return false;
  }
  bool Interrupted();

  Options_t m_O;
  std::unique_ptr<SimNet::UnitNetwork> m_Net;
  Launcher::RunStream m_Stream;
  std::string m_AvStreamPlayed;
  std::unique_ptr<Launcher::InputStreams> m_Inputs;
  std::unique_ptr<Launcher::WebApi> m_Web;
  Launcher::SyslogSink m_Syslog;
  Launcher::AvLink m_AvLink;
  Launcher::SrtRun m_SrtRun;
  Launcher::SrtOutRun m_SrtOut;
  Launcher::IpOutputRun m_IpOutput;
  Launcher::ZltpRun m_ZltpRun;
  Launcher::ZixiRun m_ZixiRun;
  Launcher::RtmpRun m_RtmpRun;
  Launcher::HlsRun m_HlsRun;
  sigset_t m_WaitSet;
  int m_Master = -1, m_Slave = -1;
  bool m_BoardToolsClean = false, m_Up = false, m_Clean = false, m_Quit = false;
  Child_t m_Model{"fpmodel", "fpmodel"}, m_Mux{"serialmux", "serialmux"},
      m_Soc{"the A/V SoC's program", "plover"}, m_Server{"kestreld", "kestreld"},
      m_Stage{"the input stage", "inputstage"}, m_Uigate{"uigate", "uigate"}, m_Nginx{"nginx", "nginx"};
};

bool UnitRun::Prepare() {
  std::error_code ec;
  std::filesystem::create_directories(m_O.root, ec);
  m_O.root = std::filesystem::weakly_canonical(std::filesystem::absolute(m_O.root), ec).string();
  m_O.build = std::filesystem::absolute(m_O.build, ec).string();
  const std::string& root = m_O.root;
  if (root.size() + kLongestSocketTail > 107)
    return Fail("the root path " + root + " is too long for the local sockets under it");
  m_Web.reset(new Launcher::WebApi(root, m_O.build, m_O.webPort));
  SysEnv::SetRoot(root);
  // The unit's own network: the launcher moves into a fresh namespace before any thread
  // starts; the network is built there once the root holds the adapters' MACs.
  std::string netWhy;
  const bool netEntered = m_O.simNet && SimNet::EnterUnitNamespace(&netWhy);
  std::string error;
  if (!Launcher::PrepareRoot(root, m_O.unitName == "full" ? Launcher::UNIT_FULL : Launcher::UNIT_REDUCED, error))
    return Fail(error);
  if (!LinkServerPlugins(m_O.build, root, error)) return Fail(error);
  if (m_O.baseband && !Launcher::BasebandRun::Prepare(root, m_O.unitName == "reduced", error)) return Fail(error);
  if (!Launcher::SdiRun::PlugHdmi(m_O.hdmi, error)) return Fail(error);
  if (m_O.fpgaRx && !Launcher::FpgaRxRun::PrepareLookup(root, error)) return Fail(error);
  if (netEntered) {
    m_Net.reset(new SimNet::UnitNetwork(root));
    if (!m_Net->IsReady()) {
      netWhy = m_Net->Why();
      m_Net.reset();
    }
  }
  if (m_Net) {
    std::printf("kestrel-sim: sim/net: eth0 %s (its wire %s), eth1 %s; the FPGA model reads eth1's wire %s (%s) and "
                "sends from %s to the SoC's namespace (%s); the time stamper's tap is off\n",
                SimNet::kUnitEth0, SimNet::kWireEth0, SimNet::kUnitEth1, SimNet::kWireEth1Name, SimNet::kWireEth1,
                SimNet::kFpgaToSoc, SimNet::kSocAddress);
  } else {
    if (m_O.simNet)
      std::printf("kestrel-sim: sim/net refused (%s): eth0 and eth1 stay mapped to loopback and the time stamper's "
                  "tap feeds the input stage\n",
                  netWhy.c_str());
    // Said once here: the raw outputs' own complaint goes to kestreld's console file.
    std::printf("kestrel-sim: on the loopback mapping the raw Ethernet outputs send nothing (no adapter to "
                "inject into)\n");
  }
  std::fflush(stdout);
  if (!Launcher::ChooseStream(root, m_O.avStreamFile.empty() ? m_O.ts : m_O.avStreamFile, m_O.udpPort, m_Stream,
                              error))
    return Fail(error);
  // --av-stream FILE plays FILE as the primary input, as --ts does.
  m_AvStreamPlayed = m_Stream.file;
  Launcher::InputPlan plan;
  plan.file = m_Stream.file;
  plan.udpPort = m_O.udpPort;
  plan.streams = m_O.streams;
  plan.demo = m_O.demo;
  plan.rtp = m_O.rtp;
  plan.net = m_Net.get();
  m_Inputs.reset(new Launcher::InputStreams(root, plan));
  if (m_O.avStream && m_AvStreamPlayed.empty()) return Fail("--av-stream has no stream file to send");
  // The stream enters through the inputs; the side on air reaches the capture block and,
  // through the FPGA's internal transmit port, the A/V SoC's group.
  if (!m_Stream.spec.empty()) m_Stream.spec = Launcher::InputStreams::kBoardSpec;
  if (!m_Inputs->Prepare(error)) return Fail(error);
  if (!Launcher::SetBoardStream(m_Stream.spec, error)) return Fail(error);
  if (!m_Web->PrepareFirstRun(error)) return Fail(error);
  if (!MakeSparePort(root, m_Master, m_Slave))
    return Fail("cannot make the pseudo-terminal of " + root + "/dev/ttyUL0");
  if (!m_Syslog.Start(root, error)) return Fail(error);

  // Quit signals and child ends are taken synchronously from here on.
  sigemptyset(&m_WaitSet);
  sigaddset(&m_WaitSet, SIGINT);
  sigaddset(&m_WaitSet, SIGTERM);
  sigaddset(&m_WaitSet, SIGCHLD);
  sigprocmask(SIG_BLOCK, &m_WaitSet, nullptr);

  m_AvLink.SetSocInterface(m_Net ? SimNet::kSocAddress : Launcher::AvLink::kSocInterface);
  if (!m_AvLink.Open(root, m_O.socVersion, error)) return Fail(error);
  return true;
}

bool UnitRun::StartPrograms() {
  const std::string& root = m_O.root;
  const std::string& build = m_O.build;
  // As the unit's start-up scripts: the EEPROM into the system configuration, the
  // subsystems' software into the FPGA's memory, then the programs.
  m_BoardToolsClean = Launcher::RunBoardTools(root, build);

  const std::vector<std::string> env{"KESTREL_ROOT=" + root};
  const std::string socket = root + "/var/run/serialmux.ttyPS1.socket";
  struct stat st;
  bool up = Spawn(m_Model, {build + "/sim/panel/fpmodel"}, env, root) &&
            WaitFor([&] { return lstat((root + "/dev/ttyPS1").c_str(), &st) == 0; }, 10000);
  // The panel link never reconnects: the hub must listen before the server starts.
  up = up &&
       Spawn(m_Mux, {build + "/software/serialmux/serialmux", "-f", "-d", "ttyPS1", "-b", "115200"}, env, root) &&
       WaitFor([&] { return stat(socket.c_str(), &st) == 0; }, 10000);
  // On the simulated network the SoC's program and the FPGA's stream side run in the
  // SoC's and the wire's namespaces.
  const std::vector<std::string> socProgram = {m_O.avModel ? Launcher::AvLink::ModelProgram(build)
                                                           : Launcher::AvLink::SocProgram(build)};
  up = up && Spawn(m_Soc, m_Net ? m_Net->SocCommand(socProgram) : socProgram,
                   {"KESTREL_ROOT=" + Launcher::AvLink::SocRoot(root), "KESTREL_SIMULATED=1"}, root);
  // The FPGA input stage's stream side is up before the server's receivers feed it.
  const std::string asiPortFile = root + SimInput::kAsiPortFile;
  std::remove(asiPortFile.c_str());
  std::vector<std::string> stageProgram = {build + "/sim/inputstage/kestrel-inputstage", "--root", root};
  if (m_O.fpgaRx) stageProgram.push_back(Launcher::FpgaRxRun::StageOption());
  if (m_Net) {
    for (const char* a : {"--internal-rx", SimNet::kWireEth1Name, "--soc-interface", SimNet::kFpgaToSoc})
      stageProgram.push_back(a);
    // The FPGA's transmit channels send from the unit's side of eth0 and eth1, and its receive
    // ports read them there: the stage opens them in the unit's namespace, then enters the wire's.
    for (const std::string& a : {std::string("--network-tx"), std::string("eth0,eth1"), std::string("--wire-netns"),
                                 m_Net->WireNamespacePath()})
      stageProgram.push_back(a);
  }
  up = up && Spawn(m_Stage, stageProgram, env, root) &&
       WaitFor([&] { return Reap(m_Stage, false) || stat(asiPortFile.c_str(), &st) == 0; }, 10000) &&
       !m_Stage.reaped;
  up = up && Spawn(m_Server, {build + "/software/server/main/kestreld", "-f"},
                   {"KESTREL_ROOT=" + root, "KESTREL_SIMULATED=1", "VIREO_PLUGIN_DIR=" + build + "/plugins/vireo"},
                   root);
  m_Up = up;
  return up;
}

bool UnitRun::Interrupted() {
  siginfo_t info;
  const timespec none = {0, 0};
  const int sig = sigtimedwait(&m_WaitSet, &info, &none);
  if (sig == SIGINT || sig == SIGTERM) m_Quit = true;
  return m_Quit || Reap(m_Server, false) || Reap(m_Stage, false);
}

void UnitRun::CheckAndShow() {
  const std::string& root = m_O.root;
  std::string error;
  std::printf("kestrel-sim: starting kestreld in %s (log: %s)\n", root.c_str(),
              Launcher::LogFile(root, "kestreld").c_str());
  const bool started = WaitFor(
      [&] {
        return Reap(m_Server, false) ||
               Slurp(Launcher::LogFile(root, "kestreld")).find(kStarted) != std::string::npos;
      },
      120000);
  if (started && !m_Server.reaped && !m_Inputs->Start(error)) {
    std::printf("kestrel-sim: %s\n", error.c_str());
    m_Up = false;
  }
  if (!started || m_Server.reaped || !m_Up) {
    std::printf("kestrel-sim: kestreld did not start\n");
    std::fflush(stdout);
    return;
  }
  bool clean = CheckStart(root) && m_BoardToolsClean;
  clean = Launcher::CheckPanelTool(root, m_O.build) && clean;
  clean = Launcher::CheckServerPlugins() && clean;
  // The user brings whatever stream they have: lists that differ fail only --check.
  const bool tablesAgree = Launcher::ShowStreamTables(m_Stream, m_O.checkOnly || !m_Stream.file.empty());
  if (!tablesAgree && !m_O.checkOnly) std::printf("kestrel-sim: warning: the unit runs on with these lists\n");
  clean = (tablesAgree || !m_O.checkOnly) && clean;
  if (!m_Stream.file.empty()) {
    // The end of the internal road: what the FPGA's internal port sends to plover's group.
    const std::string atSoc = m_Inputs->SocGroupSummary(20000);
    std::printf("kestrel-sim: the SoC's group 227.11.22.33:1234 on %s receives %s\n",
                m_Net ? SimNet::kSocAddress : Launcher::AvLink::kSocInterface, atSoc.c_str());
    if (m_O.avStream) clean = atSoc != "nothing" && clean;
    if (m_O.fpgaRx) {
      Talon::CTalonClient client("talon.uigate", 30000);
      clean = Launcher::FpgaRxRun::Show(client, root, atSoc, m_O.rtp, m_Net != nullptr, m_O.checkOnly) && clean;
      if (m_O.checkOnly) clean = Launcher::FpgaRxRun::CheckRoad(client, root, *m_Inputs, m_Net.get()) && clean;
    }
  }
  if (m_O.srt) {
    // Each change of the source rebuilds the receiver, and a new receiver's first
    // configuration on an address waits 5 s before it binds: writes take that long.
    Talon::CTalonClient client("talon.uigate", 60000);
    const bool srtUp = m_SrtRun.Configure(client, error) && m_SrtRun.StartSender(m_AvStreamPlayed, error);
    if (!srtUp) std::printf("kestrel-sim: the SRT run did not start: %s\n", error.c_str());
    clean = srtUp && m_SrtRun.Show(client, root, m_O.checkOnly) && clean;
  }
  if (m_O.baseband) {
    // A start-up of the tuner holds its write for over a second.
    Talon::CTalonClient client("talon.uigate", 60000);
    clean = Launcher::BasebandRun::Show(client, m_O.unitName == "reduced", m_O.streams, m_O.checkOnly) && clean;
  }
  {
    Talon::CTalonClient client("talon.uigate", 60000);
    clean = Launcher::SdiRun::Show(client, m_O.hdmi, m_O.avStream, m_O.checkOnly) && clean;
  }
  if (m_O.ipOutput) {
    Talon::CTalonClient client("talon.uigate", 60000);
    m_IpOutput.SetUdp(m_O.ipUdp);
    m_IpOutput.SetNetwork(m_Net.get(), m_O.ipUnicast, root);
    const bool fecOk = m_O.ipFec.empty() || m_IpOutput.SetFec(m_O.ipFec);
    const bool ipUp = fecOk && m_IpOutput.Configure(client, error);
    if (!ipUp) std::printf("kestrel-sim: the IP output run did not start: %s\n", fecOk ? error.c_str() : "--ip-fec takes LxD");
    clean = ipUp && m_IpOutput.Show(client, root, m_AvStreamPlayed, m_O.checkOnly) && clean;
  }
  if (m_O.srtOut) {
    Talon::CTalonClient client("talon.uigate", 60000);
    const bool up = m_SrtOut.Configure(client, root, error);
    if (!up) std::printf("kestrel-sim: the SRT output run did not start: %s\n", error.c_str());
    clean = up && m_SrtOut.Show(client, root, m_AvStreamPlayed, m_O.checkOnly) && clean;
  }
  if (m_O.zixi) {
    Talon::CTalonClient client("talon.uigate", 60000);
    clean = m_ZixiRun.Run(client, root, m_AvStreamPlayed, m_O.checkOnly,
                          [this] { return m_Inputs->SocGroupSummary(20000); }, m_O.demo) &&
            clean;
  }
  if (m_O.zltp) {
    Talon::CTalonClient client("talon.uigate", 60000);
    clean = m_ZltpRun.Run(client, m_O.build, root, m_AvStreamPlayed, m_O.checkOnly,
                          [this] { return m_Inputs->SocGroupSummary(20000); }, m_O.demo) &&
            clean;
  }
  if (m_O.rtmp) {
    Talon::CTalonClient client("talon.uigate", 60000);
    const bool rtmpUp = m_RtmpRun.StartServer(root, error) && m_RtmpRun.StartPublisher(m_AvStreamPlayed, error) &&
                        m_RtmpRun.Configure(client, error);
    if (!rtmpUp) std::printf("kestrel-sim: the RTMP run did not start: %s\n", error.c_str());
    clean = rtmpUp &&
            m_RtmpRun.Show(client, root, m_O.checkOnly, [&] { return m_Inputs->SocGroupSummary(20000); }) && clean;
  }
  if (m_O.hls) {
    Talon::CTalonClient client("talon.uigate", 60000);
    const bool hlsUp = m_HlsRun.StartOrigin(m_AvStreamPlayed, root, error) && m_HlsRun.Configure(client, error);
    if (!hlsUp) std::printf("kestrel-sim: the HLS run did not start: %s\n", error.c_str());
    clean = hlsUp && m_HlsRun.Show(client, root, [&] { return m_Inputs->SocGroupSummary(20000); }, m_O.checkOnly) &&
            clean;
  }
  if (m_O.hlsPush && m_Net)
    m_Web->SetServerExtra(Launcher::HlsRun::PushServerExtra(KESTREL_HLS_PUSH_TEMPLATE, SimNet::kUnitEth0,
                                                             root + "/var/config/media"));
  const bool webUp = m_Web->ConfirmFirstRun() && m_Web->WriteNginxConfig(error) &&
                     Spawn(m_Uigate, m_Web->UigateCommand(), m_Web->UigateEnv(), root) &&
                     m_Web->WaitUigate([&] { return Reap(m_Uigate, false); }) &&
                     Spawn(m_Nginx, m_Web->NginxCommand(), {}, root) &&
                     m_Web->WaitNginx([&] { return Reap(m_Nginx, false); });
  if (!webUp) std::printf("kestrel-sim: the web API did not start %s\n", error.c_str());
  clean = webUp && m_Web->Check(m_O.checkOnly) && clean;
  if (m_O.hlsPush && !m_Net) {
    std::printf("kestrel-sim: --hls-push needs the unit's own network, which was refused: no push run\n");
    clean = false;
  } else if (m_O.hlsPush) {
    Talon::CTalonClient client("talon.uigate", 60000);
    const bool pushUp = webUp && m_HlsRun.ConfigurePush(client, SimNet::kUnitEth0, error) &&
                        m_HlsRun.StartPusher(m_AvStreamPlayed,
                                             [&](const std::vector<std::string>& argv) { return m_Net->SpawnOnWire(argv); },
                                             error);
    if (!pushUp) std::printf("kestrel-sim: the HLS push run did not start: %s\n", error.c_str());
    clean = pushUp && m_HlsRun.ShowPush(client, root, [&] { return m_Inputs->SocGroupSummary(20000); },
                                        m_O.checkOnly) &&
            clean;
  }
  if (!clean) std::printf("kestrel-sim: the start was not clean\n");
  else if (m_O.checkOnly) std::printf("kestrel-sim: the appliance runs\n");
  else std::printf("kestrel-sim: the appliance runs; Ctrl-C stops it\n");
  std::fflush(stdout);
  if (m_O.demo) {
    // With --zltp or --zixi their peers are the primary's sender.
    Launcher::InputStreams::Sender sender;
    if (m_O.zltp) sender = {[this] { m_ZltpRun.StopPeer(); }, [this](std::string& e) { return m_ZltpRun.RestartPeer(e); }};
    if (m_O.zixi) sender = {[this] { m_ZixiRun.StopPeers(); }, [this](std::string& e) { return m_ZixiRun.RestartPeers(e); }};
    clean = m_Inputs->RunDemo([&] { return Interrupted(); }, sender) && clean;
  } else if (m_O.streams && m_O.checkOnly) {
    for (int i = 0; i < 3; ++i) {
      m_Inputs->PrintStatus();
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
  }
  m_Clean = clean;
  std::fflush(stdout);
}

void UnitRun::WaitForQuit() {
  if (!m_Up || m_O.checkOnly || m_Server.reaped || m_Quit) return;
  for (unsigned tick = 0;; ++tick) {
    siginfo_t info;
    const timespec poll = {1, 0};
    const int sig = sigtimedwait(&m_WaitSet, &info, &poll);
    if (sig == SIGINT || sig == SIGTERM) break;
    if (m_Inputs->Streams() && tick % 2 == 1) m_Inputs->PrintStatus();
    // A program that ended on its own ends the run.
    if (Reap(m_Server, false) || Reap(m_Soc, false) || Reap(m_Mux, false) || Reap(m_Model, false) ||
        Reap(m_Stage, false) || (m_Nginx.pid > 0 && Reap(m_Nginx, false)) ||
        (m_Uigate.pid > 0 && Reap(m_Uigate, false)))
      break;
  }
}

int UnitRun::StopAll() {
  Stop(m_Nginx);
  Stop(m_Uigate);
  m_SrtRun.StopSender();
  m_ZltpRun.StopPeer();
  m_ZixiRun.StopPeers();
  m_RtmpRun.StopAll();
  m_HlsRun.StopOrigin();
  if (m_Inputs) m_Inputs->Stop();
  Stop(m_Server);
  Stop(m_Stage);
  Stop(m_Soc);
  Stop(m_Mux);
  Stop(m_Model);
  m_AvLink.Close();
  if (m_Slave >= 0) close(m_Slave);
  if (m_Master >= 0) close(m_Master);
  std::remove((m_O.root + "/dev/ttyUL0").c_str());
  if (m_Server.pid > 0) std::printf("kestrel-sim: kestreld exited with status %d\n", m_Server.status);
  return (m_Up && m_Clean && m_Server.status == 0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options_t options;
  std::string why;
  if (!ParseOptions(argc, argv, options, why)) {
    std::fputs(kUsage, stderr);
    if (!why.empty()) std::fprintf(stderr, "kestrel-sim: %s\n", why.c_str());
    return 2;
  }
  UnitRun run(options);
  if (!run.Prepare()) return 1;
  if (run.StartPrograms()) run.CheckAndShow();
  run.WaitForQuit();
  return run.StopAll();
}
