// The streams of a run enter through the unit's inputs. The primary, MPEG over IP (".2"),
// receives the run's file, played in a loop by ffmpeg to a group of the run's own on the
// loopback mapping (the simulated board's adapters are loopback), or, with --udp PORT, a
// sender of the user's own on 127.0.0.1:PORT (unicast). The receiver feeds the server's
// timestamper, whose tap sends it to the FPGA input stage (kestrel-inputstage); the side on
// air reaches the board's capture block and PID monitor ("local /sim/input/onair.sock").
//   --streams        adds the backup: a second ffmpeg sender (a stream with other PIDs)
//                    into the stage's ASI port; backup ".1", triggers 2/2 (sync loss,
//                    primary restored), interval 1000 ms; every 2 s a line with the side and
//                    source on air, the primary's bitrate and sync, inputNotPresentCond and
//                    the panel's INPUT and ERROR LEDs;
//   --failover-demo  (implies --streams) stops the primary 10 s after the start check and
//                    starts it again 20 s later, printing each switch of the input stage
//                    with its gap on air; with --check the run ends there, and succeeds only
//                    after exactly one failover and one restore.
// On the simulated network (sim/net, InputPlan::net) the primary is sent from eth0's wire
// (10.1.0.2) to the group on eth0, the backup's ffmpeg runs on the wire's side (where the
// input stage's ASI port is), and the SoC's group is probed in the SoC's namespace on its
// interface (192.168.37.98).
// Threads: the launcher's main thread.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>

#include <functional>
#include <string>

#include "SocGroupProbe.h"
#include <vector>

namespace SimBoard {
class StreamSource;
}
namespace SimNet {
class UnitNetwork;
}

namespace Launcher {

// The primary's sender: the file's packets as they are (so the tables stay the file's),
// played in a loop at the rate of its PCRs, 7 packets to a datagram.
// A UDP socket that sends towards eth0 as the primary's player does: from eth0's wire on the
// simulated network, on loopback otherwise; -1 with a reason in error.
int OpenEth0Sender(const SimNet::UnitNetwork* net, std::string& error);

class FilePlayer {
 public:
  FilePlayer();
  ~FilePlayer();
  FilePlayer(const FilePlayer&) = delete;
  FilePlayer& operator=(const FilePlayer&) = delete;
  // net: send from eth0's wire of the simulated network; null: on loopback.
  bool Start(const std::string& file, const std::string& group, unsigned port, std::string& error,
             const SimNet::UnitNetwork* net = nullptr);
  void Stop();
  // Before Start: each datagram gets an RTP header (type 33, sequence, 90 kHz time stamp).
  void SetRtp(bool rtp) { m_Rtp = rtp; }

 private:
  void Send(const uint8_t* packets, size_t count);

  std::unique_ptr<SimBoard::StreamSource> m_Source;
  int m_Socket = -1;
  sockaddr_in m_To;
  bool m_Rtp = false;
  uint16_t m_Sequence = 0;
  static constexpr size_t kPerDatagram = 7;
  uint8_t m_Pending[kPerDatagram * 188];  // the packets of an unfinished datagram
  size_t m_PendingCount = 0;
};

// One ffmpeg that sends a file in a loop at its rate.
class StreamSender {
 public:
  StreamSender() = default;
  ~StreamSender() { Stop(); }
  StreamSender(const StreamSender&) = delete;
  StreamSender& operator=(const StreamSender&) = delete;
  // net: ffmpeg runs on the wire's side of the simulated network.
  bool Start(const std::string& file, const std::string& url, std::string& error,
             const SimNet::UnitNetwork* net = nullptr);
  void Stop();  // SIGTERM, then SIGKILL after 5 s
  bool Running();

 private:
  pid_t m_Pid = -1;
};

struct InputPlan {
  std::string file;  // the primary's file; empty with --udp or without ffmpeg
  int udpPort = 0;   // --udp: the primary is unicast on this port
  bool streams = false;
  bool demo = false;
  bool rtp = false;  // the primary's player sends RTP
  const SimNet::UnitNetwork* net = nullptr;  // the simulated network, when it stands
};

class InputStreams {
 public:
  // The capture block's source when the stream comes through the inputs.
  static constexpr const char* kBoardSpec = "local /sim/input/onair.sock";

  InputStreams(const std::string& root, const InputPlan& plan) : m_Root(root), m_Plan(plan) {}
  // Before kestreld: picks the primary's group and port and, with --streams, makes the
  // backup's stream file once under the root; false with a reason.
  bool Prepare(std::string& error);
  // Once kestreld runs: the settings through the framework, then the senders; with a
  // primary to play, waits (bounded) until the unit has the stream on air in sync.
  bool Start(std::string& error);
  // The lines printed every 2 s with --streams (the input; the SoC's group and eth1's
  // raw-output drops).
  void PrintStatus();
  // What reaches the A/V SoC's group, waiting up to waitMs for a first second with packets.
  std::string SocGroupSummary(int waitMs);
  // Packets of pid reaching the SoC's group from now on (-1: none); those kept so far.
  void KeepAtSocGroup(int pid) { m_SocGroup.Keep(pid); }
  std::vector<uint8_t> TakeKeptAtSocGroup() { return m_SocGroup.TakeKept(); }
  // The failover demonstration; interrupted() is asked often and ends it early. True when
  // exactly one failover and one restore happened. The primary's sender is the MPEG-over-IP
  // player unless a run gives its own (stop, and start that says why it failed).
  struct Sender {
    std::function<void()> stop;
    std::function<bool(std::string&)> start;
  };
  bool RunDemo(const std::function<bool()>& interrupted, const Sender& sender = Sender());
  void Stop();
  bool Streams() const { return m_Plan.streams; }

 private:
  std::vector<std::string> Switches() const;
  void PrintNewSwitches(size_t& printed, size_t& gapsPrinted);
  std::string SocInterface() const;

  const std::string m_Root;
  InputPlan m_Plan;
  std::string m_Group;
  unsigned m_Port = 0;
  std::string m_BackupFile;
  FilePlayer m_Primary;
  StreamSender m_Backup;
  SocGroupProbe m_SocGroup;
};

}  // namespace Launcher
