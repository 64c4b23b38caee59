// A unit with both inputs fed by real streams, for the failover tests and the failover
// benchmark: kestreld's server in process on the simulated board, the FPGA input stage's
// stream side in process (its on-air output watched packet by packet), ffmpeg as the
// primary's sender into the MPEG-over-IP receiver (a group of the rig's own on loopback)
// and as the backup's into the stage's ASI port. The switch register's journal counts the
// pulses. Header-only; for tests and benchmarks (needs FPMODEL_BINARY and SERIALMUX_BINARY).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../SimRoot.h"
#include "KestrelServer.h"
#include "SimulatedBoard.h"
#include "SystemResources.h"
#include "simboard/InputSwitch.h"
#include "siminput/InputStage.h"
#include "sysenv/CommandRunner.h"
#include "talon/CServerDataEngine.h"
#include "talon/CServerOpts.h"

namespace FailoverTest {

using ServerTest::WaitUntil;

inline uint64_t NowMs() { return SimBoard::InputSwitch::NowMs(); }

inline bool HaveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// A 4 s stream of one service; the backup's on other PIDs.
inline bool MakeStream(const std::string& path, bool backup) {
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                   "-i", "testsrc=size=160x90:rate=25:duration=4", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "mpeg2video", "-c:a",
                                   "mp2"};
  if (backup)
    for (const char* a : {"-mpegts_start_pid", "0x700", "-mpegts_pmt_start_pid", "0x1300", "-mpegts_service_id", "9"})
      args.push_back(a);
  args.insert(args.end(), {"-f", "mpegts", path});
  return SysEnv::CommandRunner::Instance().Run(args, 120000).status == 0;
}

// One ffmpeg that sends a file in a loop at its rate; Stop kills it at once, as a sender
// that dies.
class Sender {
 public:
  ~Sender() { Stop(); }
  bool Start(const std::string& file, const std::string& url) {
    Stop();
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-stream_loop",
                                     "-1", "-i", file, "-map", "0", "-c", "copy", "-f", "mpegts", url};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return posix_spawnp(&m_Pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0;
  }
  void Stop() {
    if (m_Pid <= 0) return;
    kill(m_Pid, SIGKILL);
    int status;
    waitpid(m_Pid, &status, 0);
    m_Pid = -1;
  }

 private:
  pid_t m_Pid = -1;
};

struct OnAirPacket {
  uint64_t ms;
  int side;  // 0 primary, 1 backup
  uint16_t pid;
  uint8_t cc;
  bool payload;
};

class FailoverRig {
 public:
  // streams: a folder with primary.ts and backup.ts (MakeStream).
  explicit FailoverRig(const std::string& streams) : m_Streams(streams) {}
  ~FailoverRig() { Stop(); }

  // The unit up, the primary on air with the backup ready: empty, or what went wrong.
  std::string Start(unsigned intervalMs, int failoverTrigger = 2, int restoreTrigger = 2) {
    m_Root.reset(new ServerTest::SimRoot(SimUnit::Full, true));
    if (!m_Root->Ok() || !m_Root->StartPanel()) return "no simulated unit";
    // No A/V SoC here: its probe is refused at once on loopback (a probe of an absent address
    // would hold the shared schedule for a second each time).
    std::filesystem::create_directories(m_Root->File("/var/config"));
    std::ofstream(m_Root->File("/var/config/hisiupgrade.conf"))
        << "socAddress=127.0.0.1\nprobePort=" << ServerTest::FreeTcpPort() << "\n";
    m_Stage.SetObserver([this](SimInput::Side_e side, const SimInput::PacketRun* runs, size_t count) {
      const uint64_t now = NowMs();
      std::lock_guard<std::mutex> lock(m_Lock);
      for (size_t i = 0; i < count; ++i)
        for (size_t p = 0; p < runs[i].count; ++p) {
          const uint8_t* b = runs[i].packets + p * 188;
          m_OnAir.push_back({now, side, static_cast<uint16_t>(((b[1] & 0x1F) << 8) | b[2]),
                             static_cast<uint8_t>(b[3] & 0xF), (b[3] & 0x10) != 0});
        }
    });
    std::string error;
    if (!m_Stage.Start(m_Root->Path(), 0, &error)) return error;
    if (!SimulatedBoard::Load()) return "no simulated board";
    m_Args = {"kestreld", "-f"};
    for (std::string& a : m_Args) m_Argv.push_back(&a[0]);
    m_Argv.push_back(nullptr);
    m_Options.reset(new Talon::CServerOpts(static_cast<int>(m_Args.size()), m_Argv.data(), "", ""));
    m_Resources.reset(new SystemResources());
    m_Server.reset(new KestrelServer(*m_Options, *m_Resources));

    const unsigned salt = static_cast<unsigned>(getpid());
    m_Group = "239.78." + std::to_string((salt >> 8) & 0xFF) + "." + std::to_string(1 + salt % 254);
    m_Port = std::stoi(ServerTest::FreeTcpPort());
    const std::vector<std::pair<std::string, std::string>> primary = {
        {"mpegiprxDestinationIp", m_Group}, {"mpegiprxDestinationPort", std::to_string(m_Port)}, {"inputsrcState", "1"}};
    for (const auto& op : primary)
      if (!Write(op.first, op.second, ".2")) return op.first + " refused";
    if (!Write("inputBackupSrc", ".1") || !Write("inputSwitchoverInterval", std::to_string(intervalMs)))
      return "the backup's settings were refused";
    SetTriggers(failoverTrigger, restoreTrigger);
    if (!StartPrimary() || !StartBackup()) return "ffmpeg does not start";
    if (!WaitUntil([&] { return Get("inputActiveInputSync") == "1" && Last(0) > 0; }, 60000))
      return "the primary never came on air";
    return "";
  }
  void Stop() {
    m_Primary.Stop();
    m_Backup.Stop();
    m_Server.reset();
    m_Resources.reset();
    m_Options.reset();
    m_Stage.Stop();
    if (m_Root) m_PanelStatus = m_Root->StopPanel();
    m_Root.reset();
  }
  int PanelStatus() const { return m_PanelStatus; }
  KestrelServer& Server() { return *m_Server; }
  // The server alone goes, its senders still sending (a stop in mid-stream).
  void StopServer() { m_Server.reset(); }

  Talon::CServerDataEngine& Engine() { return m_Server->GetTalonServer().GetDataEngine(); }
  std::string Get(const std::string& label, const std::string& inst = ".0") {
    return Engine().GetVar(Talon::DB_AUTH_USER, label, Talon::COid(inst), true).Val().ToString();
  }
  // A client's write.
  bool Write(const std::string& label, const std::string& value, const std::string& inst = ".0") {
    return Engine().SendOp("talon.uigate", label, Talon::COid(inst), Talon::CParam(value)).Success();
  }
  // An internal write (values clients may not pick, the decode conditions).
  void Set(const std::string& label, const std::string& value, const std::string& inst = ".0") {
    Engine().UpdateVar(label, Talon::COid(inst), value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
  }
  void SetTriggers(int failover, int restore) {
    Set("inputFailoverTrigger", std::to_string(failover));
    Set("inputSrcRestoreTrigger", std::to_string(restore));
  }

  bool StartPrimary() {
    return m_Primary.Start(m_Streams + "/primary.ts",
                           "udp://" + m_Group + ":" + std::to_string(m_Port) + "?pkt_size=1316&ttl=0&localaddr=127.0.0.1");
  }
  void StopPrimary() { m_Primary.Stop(); }
  bool StartBackup() {
    return m_Backup.Start(m_Streams + "/backup.ts",
                          "udp://127.0.0.1:" + std::to_string(m_Stage.AsiPort()) + "?pkt_size=1316");
  }
  void StopBackup() { m_Backup.Stop(); }

  // The switch register's journal, one entry per pulse ("primary -> backup").
  std::vector<std::string> Switches() {
    std::istringstream in(ServerTest::Slurp(m_Root->File(SimBoard::InputSwitch::kJournalPath)));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
  // When a packet of the side was last on air (0: never).
  uint64_t Last(int side) {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto it = m_OnAir.rbegin(); it != m_OnAir.rend(); ++it)
      if (it->side == side) return it->ms;
    return 0;
  }
  // The first packet of the side on air after a time, waited for up to ms (0: none).
  uint64_t WaitOnAir(int side, uint64_t after, int ms) {
    uint64_t first = 0;
    WaitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(m_Lock);
          for (const OnAirPacket& p : m_OnAir)
            if (p.side == side && p.ms > after) return (first = p.ms) != 0;
          return false;
        },
        ms);
    return first;
  }
  // Around a switch to side `to` whose first packet came at `first`: packets of the other
  // side after it, and packets on air twice (a payload packet repeating its PID's
  // continuity counter).
  void CountFaults(int to, uint64_t first, size_t& late, size_t& repeats) {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::map<uint16_t, int> lastCc;
    late = repeats = 0;
    int side = -1;
    for (const OnAirPacket& p : m_OnAir) {
      if (p.ms >= first && p.side != to) ++late;
      // A sender restarted while the other side was on air counts afresh: only a stretch of
      // one side on air can repeat a packet.
      if (p.side != side) lastCc.clear();
      side = p.side;
      if (!p.payload || p.pid == 0x1FFF) continue;
      auto it = lastCc.find(p.pid);
      if (it != lastCc.end() && it->second == p.cc) ++repeats;
      lastCc[p.pid] = p.cc;
    }
  }
  // Drops what was recorded (long runs).
  void ForgetOnAir() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_OnAir.clear();
  }

 private:
  const std::string m_Streams;
  std::unique_ptr<ServerTest::SimRoot> m_Root;
  SimInput::InputStage m_Stage;
  std::vector<std::string> m_Args;
  std::vector<char*> m_Argv;
  std::unique_ptr<Talon::CServerOpts> m_Options;
  std::unique_ptr<SystemResources> m_Resources;
  std::unique_ptr<KestrelServer> m_Server;
  std::string m_Group;
  int m_Port = 0;
  Sender m_Primary, m_Backup;
  std::mutex m_Lock;
  std::vector<OnAirPacket> m_OnAir;
  int m_PanelStatus = 0;
};

}  // namespace FailoverTest
