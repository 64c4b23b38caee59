/*
 * Feeds the unit's primary and backup inputs, writes its input settings through the framework and
 * watches what reaches the SoC's group. Prepare must run before Start: it removes the old journals
 * and picks the port, group and backup file that Start uses. Start writes the settings, joins the
 * SoC's group, starts the senders and arms the failover triggers last. The primary is played in
 * this process by a source whose callback sends datagrams, the backup by an ffmpeg child. RunDemo
 * stops and restarts the primary, then judges the unit by the lines added to the switch journal.
 */
#include "InputStreams.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ChildSpawn.h"
#include "simboard/FpgaWindow.h"
#include "simboard/InputSwitch.h"
#include "simboard/StreamSource.h"
#include "siminput/InputStage.h"
#include "simnet/UnitNetwork.h"
#include "sysenv/CommandRunner.h"
#include "sysenv/testing/LoopbackPort.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "talon/CTalonClient.h"
#include "talon/CTxn.h"

extern char** environ;

namespace Launcher {

using SysEnv::Testing::Slurp;

namespace {

using Clock = std::chrono::steady_clock;
const char* const kUser = "talon.uigate";
// The internal group where plover's player joins, on the SoC's interface (loopback on a PC
// without the simulated network).
const char* const kSocGroup = "227.11.22.33";
const unsigned kSocPort = 1234;
// The input-source row "None".
const char* const kNoBackup = ".11";

// eth1's networkadapteroutputDroppedPackets ("-" when unreadable).
std::string Eth1Drops(Talon::CTalonClient& client) {
  // The adapter's instance is not assumed: the name table is searched for eth1, and the key of
  // that row is the instance of the counter.
  Talon::CParam filter(Talon::PARAM_LIST);
  filter.AddParam(Talon::CParam("networkadapterName.%", false));
  const Talon::CRet names = client.ReadVars(kUser, filter);
  const Talon::CParam& rows = names.Val()["networkadapterName"];
  for (size_t i = 0; i < rows.Length(); ++i)
    if (rows[i].ToString() == "eth1") {
      const Talon::CRet r = client.ReadValue("networkadapteroutputDroppedPackets", rows.GetKey(i));
      return r.Success() ? r.Val().ToString("-") : std::string("-");
    }
  return "-";
}

std::vector<std::string> Lines(const std::string& path) {
  std::istringstream in(Slurp(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string Led(const std::string& panel, const std::string& name) {
  // The space at the end of the key keeps one LED's name from matching a longer one that begins
  // with it. A line "led INPUT on" gives "on"; on a last line with no newline, substr takes the
  // rest of the text.
  const std::string key = "led " + name + " ";
  const size_t at = panel.find(key);
  if (at == std::string::npos) return "-";
  return panel.substr(at + key.size(), panel.find('\n', at) - at - key.size());
}

}  // namespace

FilePlayer::FilePlayer() : m_Source(new SimBoard::StreamSource) { std::memset(&m_To, 0, sizeof m_To); }

FilePlayer::~FilePlayer() { Stop(); }

// Returns a UDP socket the caller must close, or -1 with the reason in error. A Linux socket
// belongs to the network namespace it was created in, so only the socket call has to run in
// OnWire; the options and later sends work from outside it.
int OpenEth0Sender(const SimNet::UnitNetwork* net, std::string& error) {
  // On loopback TTL 0 keeps the group on this host; on the simulated network it crosses one
  // link, the wire to eth0, and goes no further.
  in_addr via;
  unsigned char ttl = 0;
  via.s_addr = htonl(INADDR_LOOPBACK);
  int fd = -1;
  if (net) {
    ::inet_pton(AF_INET, SimNet::kWireEth0, &via);
    ttl = 1;
    net->OnWire([&fd] { fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
  } else {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0 || ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Calling it again restarts the player: the old source and socket go first. The address is filled
// in before the source starts, since the callback may send at once. If the source fails, Stop
// closes the new socket.
bool FilePlayer::Start(const std::string& file, const std::string& group, unsigned port, std::string& error,
                       const SimNet::UnitNetwork* net) {
  Stop();
  m_Socket = OpenEth0Sender(net, error);
  if (m_Socket < 0) {
    error = "the primary's socket: " + error;
    return false;
  }
  m_To.sin_family = AF_INET;
  m_To.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, group.c_str(), &m_To.sin_addr);
  std::string why;
  if (!m_Source->Start("file " + file, [this](const uint8_t* p, size_t n) { Send(p, n); }, &why)) {
    error = "the primary's file: " + why;
    Stop();
    return false;
  }
  return true;
}

// The source goes before the socket, as its callback sends on that socket. m_Sequence is left
// alone here and in Start, so a restarted player carries on with its RTP numbering.
void FilePlayer::Stop() {
  m_PendingCount = 0;
  m_Source->Stop();
  if (m_Socket >= 0) ::close(m_Socket);
  m_Socket = -1;
}

// Turns a run of 188-byte packets into datagrams of 7, sent with one sendmmsg call. With nothing
// pending, 16 packets make two datagrams and the last 2 are kept in m_Pending; 3 more then only
// raise the count to 5 and send nothing.
void FilePlayer::Send(const uint8_t* packets, size_t count) {
  constexpr size_t kBatch = 16;
  iovec vectors[kBatch][2];
  mmsghdr messages[kBatch];
  uint8_t headers[kBatch][12];
  // RTP's 90 kHz clock from the steady clock's microseconds, 9/100 of a tick each: 1,000,000
  // microseconds give 90,000. The cast keeps the low 32 bits, so the stamp wraps, as RTP allows.
  // All datagrams of one call share it.
  const uint32_t stamp = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count() * 9 / 100);
  size_t n = 0;
  auto add = [&](const uint8_t* data, size_t packetCount) {
    size_t v = 0;
    if (m_Rtp) {
      const uint16_t sequence = m_Sequence++;
      // RTP version 2 with no extras, payload type 33 (MPEG transport stream), then the sequence
      // number and the stamp with the high byte first, and a constant SSRC in the last four bytes.
      const uint8_t header[12] = {0x80, 33, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence),
                                  static_cast<uint8_t>(stamp >> 24), static_cast<uint8_t>(stamp >> 16),
                                  static_cast<uint8_t>(stamp >> 8), static_cast<uint8_t>(stamp), 0x4B, 0x45, 0x53, 0x54};
      std::memcpy(headers[n], header, sizeof header);
      vectors[n][v++] = {headers[n], sizeof header};
    }
    vectors[n][v++] = {const_cast<uint8_t*>(data), packetCount * 188};
    std::memset(&messages[n], 0, sizeof messages[n]);
    messages[n].msg_hdr.msg_name = &m_To;
    messages[n].msg_hdr.msg_namelen = sizeof m_To;
    messages[n].msg_hdr.msg_iov = vectors[n];
    messages[n].msg_hdr.msg_iovlen = v;
    ++n;
  };
  // Whole datagrams of 7 packets: a short rest waits for the next call.
  size_t first = 0;
  if (m_PendingCount > 0) {
    const size_t take = std::min(kPerDatagram - m_PendingCount, count);
    std::memcpy(m_Pending + m_PendingCount * 188, packets, take * 188);
    m_PendingCount += take;
    first = take;
    if (m_PendingCount == kPerDatagram) {
      add(m_Pending, kPerDatagram);
      m_PendingCount = 0;
    }
  }
  for (; first + kPerDatagram <= count && n < kBatch; first += kPerDatagram) add(packets + first * 188, kPerDatagram);
  if (n < kBatch && first < count && count - first < kPerDatagram) {
    std::memcpy(m_Pending, packets + first * 188, (count - first) * 188);
    m_PendingCount = count - first;
  }
  if (n > 0 && ::sendmmsg(m_Socket, messages, static_cast<unsigned>(n), 0) < 0) {
  }
}

// ffmpeg plays the file in real time (-re), over and over, with its streams copied. posix_spawnp
// gives the error as its return value, not in errno; m_Pid is then set back to -1 so that Running
// and Stop take the sender as not started.
bool StreamSender::Start(const std::string& file, const std::string& url, std::string& error,
                         const SimNet::UnitNetwork* net) {
  Stop();
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re",
                                   "-stream_loop", "-1", "-i", file, "-map", "0", "-c", "copy", "-f", "mpegts", url};
  if (net) args = net->WireCommand(args);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  InitChildAttributes(attr);
  const int rc = posix_spawnp(&m_Pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    m_Pid = -1;
    error = std::string("cannot start ffmpeg: ") + std::strerror(rc);
    return false;
  }
  return true;
}

// waitpid with WNOHANG gives 0 while the child runs. Once it has ended, this call reaps it and
// clears m_Pid, so a later Stop does not signal a number the system may have given to another
// process.
bool StreamSender::Running() {
  if (m_Pid <= 0) return false;
  int status = 0;
  if (waitpid(m_Pid, &status, WNOHANG) != m_Pid) return true;
  m_Pid = -1;
  return false;
}

void StreamSender::Stop() {
  if (m_Pid <= 0) return;
  kill(m_Pid, SIGTERM);
  int status = 0;
  // 500 rounds of 10 ms give ffmpeg about 5 s to end by itself; after that it is killed, and the
  // blocking waitpid reaps it so no zombie stays.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
      m_Pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(m_Pid, SIGKILL);
  waitpid(m_Pid, &status, 0);
  m_Pid = -1;
}

bool InputStreams::Prepare(std::string& error) {
  // The FPGA powers up on the primary with nothing paused; the journals are this run's.
  SimBoard::FpgaWindow window;
  if (window.Open(m_Root + SimBoard::FpgaWindow::kSystemPath)) {
    window.Write(SimBoard::InputSwitch::kManualSwitch, 0);
    window.Write(SimBoard::InputSwitch::kSide, 0);
    window.Write(SimBoard::InputSwitch::kBufferClear, 0);
  }
  std::remove((m_Root + SimBoard::InputSwitch::kJournalPath).c_str());
  std::remove((m_Root + SimInput::kJournal).c_str());
  // The receiver reads the IGMP table under the root: on the loopback mapping it is this
  // host's own (read only).
  std::error_code ec;
  std::filesystem::create_directories(m_Root + "/proc/net", ec);
  if (!std::filesystem::exists(m_Root + "/proc/net/igmp", ec))
    std::filesystem::create_symlink("/proc/self/net/igmp", m_Root + "/proc/net/igmp", ec);
  if (m_Plan.demo) m_Plan.streams = true;
  if (m_Plan.udpPort > 0) {
    m_Port = static_cast<unsigned>(m_Plan.udpPort);
  } else {
    m_Port = SysEnv::Testing::FreeUdpPort();
    const unsigned salt = static_cast<unsigned>(getpid());
    // The group comes from the process id, so launchers running side by side are unlikely to share
    // one. For pid 4660 (0x1234) the third number is 4660 >> 8 = 18 and the fourth 1 + 4660 % 254
    // = 89; the fourth stays within 1 to 254.
    m_Group = "239.77." + std::to_string((salt >> 8) & 0xFF) + "." + std::to_string(1 + salt % 254);
    if (m_Port == 0) {
      error = "no free UDP port on loopback for the primary";
      return false;
    }
  }
  if (!m_Plan.streams) return true;
  m_BackupFile = m_Root + "/sim/streams/backup.ts";
  if (std::filesystem::exists(m_BackupFile, ec)) return true;
  std::filesystem::create_directories(m_Root + "/sim/streams", ec);
  // ffmpeg writes under another name, and only a finished file gets the real one. Since an
  // existing backup.ts is used as it is, a half-written one from a broken run would otherwise be
  // played from then on.
  const std::string making = m_BackupFile + ".new.ts";
  std::printf("kestrel-sim: making the backup's stream %s with ffmpeg\n", m_BackupFile.c_str());
  std::fflush(stdout);
  // Other PIDs and another service than the primary's, so the switch shows on air.
  const SysEnv::CommandResult made = SysEnv::CommandRunner::Instance().Run(
      {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=160x90:rate=25:duration=4", "-f", "lavfi", "-i",
       "sine=frequency=880:sample_rate=48000:duration=4", "-c:v", "mpeg2video", "-c:a", "mp2",
       "-mpegts_service_id", "9", "-mpegts_pmt_start_pid", "0x1300", "-mpegts_start_pid", "0x700",
       "-metadata", "service_name=Backup", "-f", "mpegts", making},
      120000);
  if (made.status != 0 || std::rename(making.c_str(), m_BackupFile.c_str()) != 0) {
    std::filesystem::remove(making, ec);
    error = "ffmpeg could not make the backup's stream";
    return false;
  }
  return true;
}

// A false return does not undo the steps before it: settings stay written, and senders already
// started are left for Stop to end.
bool InputStreams::Start(std::string& error) {
  // A switch of the input clears the receive buffers first (1 s and more): a generous wait.
  Talon::CTalonClient client(kUser, 30000);
  const bool unicast = m_Plan.udpPort > 0;
  // Every input setting this run depends on is stated here, as a user would set them: the
  // unit keeps its settings from run to run, and an earlier run's backup or triggers must
  // not decide this one. No backup and nothing switching until the primary is in sync;
  // --streams sets the backup once it is.
  Talon::CTxn primary;
  primary.AddOp(Talon::COp("mpegiprxStreamMode", ".2", unicast ? "2" : "1"));
  if (!unicast) primary.AddOp(Talon::COp("mpegiprxDestinationIp", ".2", m_Group));
  primary.AddOp(Talon::COp("mpegiprxDestinationPort", ".2", std::to_string(m_Port)));
  primary.AddOp(Talon::COp("inputsrcState", ".2", "1"));
  primary.AddOp(Talon::COp("inputPrimarySrc", ".0", ".2"));
  primary.AddOp(Talon::COp("inputBackupSrc", ".0", kNoBackup));
  primary.AddOp(Talon::COp("inputFailoverTrigger", ".0", "1"));
  primary.AddOp(Talon::COp("inputSrcRestoreTrigger", ".0", "1"));
  primary.AddOp(Talon::COp("inputSwitchoverInterval", ".0", "1000"));
  Talon::CRet r = client.SendTxn(kUser, primary);
  if (!r.Success()) {
    error = "the primary's settings were refused: " + r.Serialize(false);
    return false;
  }
  // The stream's end of the road: the group where plover's player joins.
  const SimNet::UnitNetwork* net = m_Plan.net;
  SocGroupProbe::InNamespace_t inSoc;
  if (net) inSoc = [net](const std::function<void()>& body) { return net->OnSoc(body); };
  if (!m_SocGroup.Start(kSocGroup, kSocPort, SocInterface(), error, inSoc)) return false;
  std::printf("kestrel-sim: the primary (MPEG/IP .2) receives %s%s:%u %s\n", unicast ? "unicast on " : "the group ",
              unicast ? "127.0.0.1" : m_Group.c_str(), m_Port,
              net ? "on eth0 from its wire (sim/net)" : "on the loopback mapping");
  // Without a file, or in unicast mode, nothing is played to the primary from here; the wait for
  // sync below is then skipped too, and with streams the triggers are armed at once.
  const bool playing = !m_Plan.file.empty() && !unicast;
  if (playing) {
    m_Primary.SetRtp(m_Plan.rtp);
    if (!m_Primary.Start(m_Plan.file, m_Group, m_Port, error, net)) return false;
    std::printf("kestrel-sim: the launcher plays %s to the primary\n", m_Plan.file.c_str());
  }
  if (m_Plan.streams) {
    const std::string asiPort = Slurp(m_Root + SimInput::kAsiPortFile);
    // The input stage must be up by now, as the port is its to give. An empty or non-numeric text
    // turns into 0, which is taken as no port.
    const unsigned port = static_cast<unsigned>(std::strtoul(asiPort.c_str(), nullptr, 10));
    if (port == 0) {
      error = "the input stage gave no ASI port";
      return false;
    }
    // 1316 bytes are 7 packets of 188, so ffmpeg sends whole packets in each datagram.
    if (!m_Backup.Start(m_BackupFile, "udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316", error, net))
      return false;
    std::printf("kestrel-sim: ffmpeg plays %s to the ASI port 127.0.0.1:%u (backup .1, triggers 2/2, interval "
                "1000 ms)\n",
                m_BackupFile.c_str(), port);
  }
  std::fflush(stdout);
  // The backup's triggers only once the primary is on air in sync: a sync loss judged
  // before the primary's first packets would fail over at start-up. The start check then
  // sees the LEDs settled too.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  // No sync within 30 s is not an error: the loop ends and the triggers are armed all the same, so
  // the caller has to judge the input's state itself.
  while (playing && Clock::now() < deadline &&
         client.ReadValue("inputActiveInputSync", ".0").Val().ToString() != "1")
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (m_Plan.streams) {
    Talon::CTxn backup;
    backup.AddOp(Talon::COp("inputBackupSrc", ".0", ".1"));
    backup.AddOp(Talon::COp("inputFailoverTrigger", ".0", "2"));
    backup.AddOp(Talon::COp("inputSrcRestoreTrigger", ".0", "2"));
    backup.AddOp(Talon::COp("inputSwitchoverInterval", ".0", "1000"));
    r = client.SendTxn(kUser, backup);
    if (!r.Success()) {
      error = "the backup's settings were refused: " + r.Serialize(false);
      return false;
    }
  }
  return true;
}

void InputStreams::PrintStatus() {
  Talon::CTalonClient client(kUser, 2000);
  auto read = [&](const char* label, const char* instance) {
    const Talon::CRet r = client.ReadValue(label, instance);
    return r.Success() ? r.Val().ToString("-") : std::string("-");
  };
  const std::string side = read("inputInputActive", ".0");
  const std::string panel = Slurp(m_Root + "/var/run/fpmodel.status");
  std::printf("  input: side %s (%s), on air .%s, .2 bitrate %s sync %s, inputNotPresentCond %s, panel INPUT %s "
              "ERROR %s\n",
              side.c_str(), side == "1" ? "primary" : side == "2" ? "backup" : "-", read("inputActiveSrc", ".0").c_str(),
              read("inputsrcBitrate", ".2").c_str(), read("inputsrcSync", ".2").c_str(),
              read("inputNotPresentCond", ".0").c_str(), Led(panel, "INPUT").c_str(), Led(panel, "ERROR").c_str());
  std::printf("  SoC's group %s:%u: %s; eth1's raw output dropped %s frames in the last period\n", kSocGroup,
              kSocPort, m_SocGroup.Summary().c_str(), Eth1Drops(client).c_str());
  std::fflush(stdout);
}

std::string InputStreams::SocInterface() const {
  return m_Plan.net ? SimNet::kSocAddress : "127.0.0.1";
}

std::string InputStreams::SocGroupSummary(int waitMs) {
  // Polls every 200 ms until something has arrived, and gives "nothing" when the time runs out.
  // With waitMs 0 the current summary comes back at once.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  while (m_SocGroup.Summary() == "nothing" && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return m_SocGroup.Summary();
}

std::vector<std::string> InputStreams::Switches() const {
  // Drops the first word of each journal line: "1500 primary -> backup" becomes "primary ->
  // backup", the form RunDemo compares with. A line with no space stays whole, since npos + 1 is
  // 0.
  std::vector<std::string> out;
  for (const std::string& line : Lines(m_Root + SimBoard::InputSwitch::kJournalPath))
    out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

// Both counters belong to the caller and say how many journal lines are already shown, so repeated
// calls print each line once. This relies on the journals only growing while the counters are in
// use.
void InputStreams::PrintNewSwitches(size_t& printed, size_t& gapsPrinted) {
  const std::vector<std::string> switches = Switches();
  for (; printed < switches.size(); ++printed)
    std::printf("kestrel-sim: the input stage switched %s\n", switches[printed].c_str());
  const std::vector<std::string> gaps = Lines(m_Root + SimInput::kJournal);
  for (; gapsPrinted < gaps.size(); ++gapsPrinted) {
    // "<ms> on-air <side> gap <ms>"
    std::istringstream words(gaps[gapsPrinted]);
    std::string at, onAir, side, gap, ms;
    words >> at >> onAir >> side >> gap >> ms;
    std::printf("kestrel-sim: on air: the %s, %s ms after the last packet of the other side\n", side.c_str(),
                ms.c_str());
    // The same switch where plover joins: the longest silence there since the last one,
    // once the new side's first datagram can have arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::printf("kestrel-sim: at the SoC's group %s:%u on %s: a gap of %llu ms\n", kSocGroup, kSocPort,
                SocInterface().c_str(), static_cast<unsigned long long>(m_SocGroup.TakeLongestGapMs()));
  }
  std::fflush(stdout);
}

// Each pass compares the clock with start: stop at 10 s, restart at 30 s, then the verdict 12 s
// after the restart if two switches came, or 40 s after it if not. A good run therefore lasts
// about 42 s, a failing one up to about 70 s. The functions in sender, when set, take the place of
// the launcher's own player.
bool InputStreams::RunDemo(const std::function<bool()>& interrupted, const Sender& sender) {
  // Only the demonstration's own switches count.
  const size_t before = Switches().size(), gapsBefore = Lines(m_Root + SimInput::kJournal).size();
  // The result is thrown away: the call clears the longest gap seen so far, so the first gap
  // reported is the demo's own.
  m_SocGroup.TakeLongestGapMs();
  size_t printed = before, gapsPrinted = gapsBefore;
  const Clock::time_point start = Clock::now();
  Clock::time_point nextStatus = start, restarted;
  bool stopped = false, started = false;
  std::printf("kestrel-sim: failover demo: the primary stops in 10 s and starts again 20 s later\n");
  std::fflush(stdout);
  for (;;) {
    if (interrupted()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= nextStatus) {
      PrintStatus();
      nextStatus += std::chrono::seconds(2);
    }
    PrintNewSwitches(printed, gapsPrinted);
    if (!stopped && now >= start + std::chrono::seconds(10)) {
      std::printf("kestrel-sim: failover demo: the primary's sender stops\n");
      if (sender.stop) sender.stop();
      else m_Primary.Stop();
      stopped = true;
    }
    if (stopped && !started && now >= start + std::chrono::seconds(30)) {
      std::string error;
      if (sender.start ? !sender.start(error) : !m_Primary.Start(m_Plan.file, m_Group, m_Port, error, m_Plan.net)) {
        std::printf("kestrel-sim: failover demo: %s\n", error.c_str());
        return false;
      }
      std::printf("kestrel-sim: failover demo: the primary's sender starts again\n");
      started = true;
      restarted = now;
    }
    // Done once the restore came and a re-arm (5 s) later nothing else switched, or once the
    // restore is overdue.
    const std::vector<std::string> switches = Switches();
    // The second switch alone does not end the loop: a third one within the 12 s has to be seen,
    // as it makes the result false.
    if (started && ((switches.size() >= before + 2 && now >= restarted + std::chrono::seconds(12)) ||
                    now >= restarted + std::chrono::seconds(40)))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  PrintNewSwitches(printed, gapsPrinted);
  const std::vector<std::string> all = Switches();
  const std::vector<std::string> demo(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
  // Exactly these two, in this order: a missing, extra or reversed switch makes the demo fail.
  const bool ok = demo == std::vector<std::string>{"primary -> backup", "backup -> primary"};
  // The first text has no %u, so printf ignores the count passed with it.
  std::printf(ok ? "kestrel-sim: failover demo: one failover and one restore\n"
                 : "kestrel-sim: failover demo: expected one failover and one restore, the stage switched %u times\n",
              static_cast<unsigned>(demo.size()));
  std::fflush(stdout);
  return ok;
}

void InputStreams::Stop() {
  m_Backup.Stop();
  m_Primary.Stop();
  m_SocGroup.Stop();
}

}  // namespace Launcher
