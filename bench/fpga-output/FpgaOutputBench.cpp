// FPGA MPEG-over-IP output benchmarks (Release build; --full for every cell):
//   StatusPass/IpTx          one IpTxInterface::UpdateStatus (the channel's bitrate and the
//                            mpegiptx and output status) on an in-memory data engine and a
//                            register window in memory, in microseconds;
//   OutputPath/<who>/<Mbit/s> NetLoad's paced generator sends 1316-byte datagrams of seven TS
//                            packets to a relay on loopback, which sends them on as RTP to
//                            NetLoad's counter: who is Channel (the board's transmit channel
//                            model, a thread taking datagrams by recvmmsg and handing them to
//                            NetworkTxChannel as packet runs, programmed through its registers),
//                            ChannelFec (the same with 10 x 10 columns and rows) or Multicat
//                            (multicat @IN OUT, RTP out). Counters: loss (packets missing of
//                            those sent), Mbit/s delivered, and cpu_us_per_mbit of the relay
//                            (the channel's thread, or multicat's process from /proc).
//   OutputPathTs/<who>/<Mbit/s> the same path fed a real transport stream that ffmpeg makes once
//                            per rate (MPEG-2 video of noise filling the rate), so that ffmpeg,
//                            which demuxes what it copies, can relay it: who is Channel,
//                            ChannelFec, Ffmpeg (ffmpeg -c copy -f rtp_mpegts) or FfmpegFec (with
//                            -fec prompeg=l=10:d=10). Loss counts the video packets (PID 0x100)
//                            missing of those sent, for ffmpeg of those in its own copy of the
//                            file (its repacking differs from the file's by a few packets in a
//                            run, ~5 in 2 s, seen as loss of ~1e-4 at 2 s and ~1e-5 at 20 s).
//                            ffmpeg's CPU is its whole run's after the first datagram.
//   DestinationMove/<who>    a client transaction moving the destination (127.0.0.2 and
//                            127.0.0.3 in turn, NetLoad's 50 Mbit/s flowing) to the first
//                            datagram there, p50/p99 in ms over 20 moves: Controller
//                            (IpTxInterface on the board's register device driving the
//                            channel, the receiver's look-up answered at once), Multicat
//                            (multicat stopped and started anew for each move) and, --full
//                            only, ControllerMonitor (the receiver monitor's own thread finds
//                            the unicast receiver on its search period, as in kestreld).
// CTest runs the status pass, Channel and Multicat at 50 Mbit/s for 2 s and the two short
// destination-move cells; --full runs 50, 100, 200, 500 and 1000 Mbit/s for 20 s each
// (--seconds S for another length), the cells of one rate one after the other.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FpgaMemAdapter.h"
#include "IpFecRowColumnV.h"
#include "IpTxInterface.h"
#include "MemoryWindow.h"
#include "NetLoad.h"
#include "ReceiverFixture.h"
#include "TxnExecuter.h"
#include "simboard/FpgaWindow.h"
#include "simboard/Layout.h"
#include "simboardio/SimulatedDevices.h"
#include "siminput/NetworkTxChannel.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/HaveProgram.h"
#include "sysenv/testing/LoopbackPort.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "talon/CServerDataEngine.h"
#include "talon/CTxn.h"

namespace {

bool g_Full = false;
double g_Seconds = 0;  // --seconds S: each cell's length
double CellSeconds() { return g_Seconds > 0 ? g_Seconds : g_Full ? 20.0 : 2.0; }

// A simulated board's files under a root of its own, for the channel's register window.
struct Board {
  Board() {
    char dir[] = "/tmp/fpgaoutbenchXXXXXX";
    root = ::mkdtemp(dir) ? dir : "/tmp";
    SysEnv::SetRoot(root);
    SysEnv::SetSimulated(true);
    SimBoard::CreateLayout(SimBoard::LayoutOptions());
  }
  ~Board() {
    SysEnv::SetRoot("");
    std::system(("rm -rf " + root).c_str());
  }
  std::string root;
};

void StatusPassIpTx(benchmark::State& state) {
  Board board;
  Talon::CServerDataEngine engine("");
  XP::CSchedule schedule;
  MemoryWindow window;
  window.SetJournal(false);
  engine.CreateList("NetworkAdapter", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
  engine.CreateList("NetworkConnector", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
  Talon::CParam row(Talon::PARAM_OBJECT);
  row["networkadapterName"] = "eth0";
  row["networkadapterIndex"] = 0;
  row["networkadapterIpAddress"] = "10.1.0.1";
  engine.InsertRow("NetworkAdapter", Talon::COid(0), Talon::COid(".1"), row, Talon::CParam(), Talon::CParam());
  engine.CreateGroup("Output", Talon::COid(0), nullptr, Talon::CParam(), Talon::CParam(), Talon::CParam());
  IpTxInterface output(engine, window, schedule);
  output.Initialize();
  for (auto _ : state) output.UpdateStatus();
}
BENCHMARK(StatusPassIpTx)->Unit(benchmark::kMicrosecond);

uint64_t ThreadCpuNs() {
  timespec t;
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// A process's CPU (user and system) in ns, from /proc.
uint64_t ProcessCpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::strtoull(f.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(f.c_str(), nullptr, 10);
  }
  return (utime + stime) * (1000000000ull / static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK)));
}

// Waits up to ms for a started process to exit by itself: its CPU (user and system) in ns,
// or -1 after killing one that did not.
int64_t WaitForCpu(pid_t pid, int ms) {
  rusage usage{};
  int status = 0;
  const bool ended =
      SysEnv::Testing::WaitUntil([&] { return ::wait4(pid, &status, WNOHANG, &usage) == pid; }, ms);
  if (!ended) {
    SysEnv::Testing::StopSpawned(pid);
    return -1;
  }
  const auto ns = [](const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_usec * 1000; };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// The board's channel on the path: datagrams from inPort handed on as runs of seven packets.
class ChannelRelay {
 public:
  ChannelRelay(const std::string& root, uint16_t inPort, uint16_t outPort, bool fec) : m_Channel(root, 0) {
    SimBoard::FpgaWindow window;
    window.Open(root + SimBoard::FpgaWindow::kSystemPath);
    const std::pair<unsigned, uint32_t> regs[] = {{0x00, 1},          {0x01, 7},       {0x02, 1}, {0x04, 0},
                                                  {0x09, 0x7F000001}, {0x0A, outPort}, {0x30, 0}, {0x31, fec ? 3u : 0u},
                                                  {0x32, 10},         {0x33, 10}};
    for (const auto& r : regs) window.Write(0x700 + r.first, r.second);
    m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int big = 16 << 20;
    ::setsockopt(m_Socket, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // A wait without datagrams ends after 50 ms, so that a stop is seen.
    timeval wait{0, 50000};
    ::setsockopt(m_Socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const sockaddr_in at = Bench::Loopback(inPort);
    ::bind(m_Socket, reinterpret_cast<const sockaddr*>(&at), sizeof at);
    m_Thread = std::thread([this] { Run(); });
  }
  ~ChannelRelay() {
    m_Stop = true;
    m_Thread.join();
    ::close(m_Socket);
  }
  uint64_t CpuNs() const { return m_CpuNs.load(); }

 private:
  void Run() {
    constexpr size_t kBatch = 64;
    std::vector<uint8_t> buffer(kBatch * 1500);
    iovec vectors[kBatch];
    mmsghdr messages[kBatch];
    SimInput::PacketRun runs[kBatch];
    const uint64_t start = ThreadCpuNs();
    while (!m_Stop) {
      for (size_t i = 0; i < kBatch; ++i) {
        vectors[i] = {&buffer[i * 1500], 1500};
        std::memset(&messages[i], 0, sizeof messages[i]);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
      const int n = ::recvmmsg(m_Socket, messages, kBatch, MSG_WAITFORONE, nullptr);
      if (n <= 0) continue;
      size_t count = 0;
      for (int i = 0; i < n; ++i)
        runs[count++] = SimInput::PacketRun{&buffer[static_cast<size_t>(i) * 1500], messages[i].msg_len / 188};
      m_Channel.Send(runs, count);
      m_CpuNs = ThreadCpuNs() - start;
    }
  }

  SimInput::NetworkTxChannel m_Channel;
  int m_Socket = -1;
  std::atomic<bool> m_Stop{false};
  std::atomic<uint64_t> m_CpuNs{0};
  std::thread m_Thread;
};

uint64_t JsonNumber(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": ");
  return at == std::string::npos ? 0 : std::strtoull(json.c_str() + at + key.size() + 4, nullptr, 10);
}

// Hands each RTP datagram's payload arriving on 127.0.0.1:port to take until stopped; binds
// the FEC ports beside it (port + 2, port + 4) and leaves them unread, so that no relay's FEC
// meets a closed port.
template <typename Take>
void ReceivePayloads(uint16_t port, const std::atomic<bool>& stop, Take take) {
  int fec[2];
  for (int i = 0; i < 2; ++i) {
    fec[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in at = Bench::Loopback(static_cast<uint16_t>(port + 2 * (i + 1)));
    ::bind(fec[i], reinterpret_cast<const sockaddr*>(&at), sizeof at);
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int big = 16 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  timeval wait{0, 50000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const sockaddr_in at = Bench::Loopback(port);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at);
  uint8_t d[2048];
  while (!stop) {
    const ssize_t n = ::recv(fd, d, sizeof d, 0);
    if (n < 12) continue;
    const size_t skip = (d[0] & 0xC0) == 0x80 ? 12 + 4 * (d[0] & 0x0F) : 0;
    if (static_cast<size_t>(n) > skip) take(d + skip, static_cast<size_t>(n) - skip);
  }
  ::close(fd);
  for (int f : fec) ::close(f);
}

// When datagram n of a stream paced at rate bits/s from start is due.
std::chrono::steady_clock::time_point Due(std::chrono::steady_clock::time_point start, uint64_t n, double rate) {
  const double interval = static_cast<double>(Bench::kLoadDatagram) * 8.0 / rate;
  return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(static_cast<double>(n) * interval));
}

enum Who_e { CHANNEL, CHANNEL_FEC, MULTICAT, FFMPEG, FFMPEG_FEC };

// A real transport stream at a cell's rate, for the cells where ffmpeg relays: ffmpeg demuxes
// what it copies, so NetLoad's numbered packets without PAT and PMT mean nothing to it. Made
// once per rate by ffmpeg itself (MPEG-2 video of noise, so that the encoder fills the rate
// and the multiplex has no null packets) and sent to every relay of that rate.
constexpr uint16_t kVideoPid = 0x100;  // ffmpeg's first elementary stream

bool IsVideo(const uint8_t* p) { return p[0] == 0x47 && (((p[1] & 0x1F) << 8) | p[2]) == kVideoPid; }

// Video packets of a multiplex.
struct VideoCount {
  uint64_t all = 0;
  void Add(const uint8_t* bytes, size_t length) {
    for (size_t off = 0; off + 188 <= length; off += 188) all += IsVideo(bytes + off);
  }
};

class StreamFile {
 public:
  // path is empty when ffmpeg is missing or failed.
  StreamFile(double rate, double seconds) {
    const std::string ffmpeg = SysEnv::Testing::ProgramPath("ffmpeg");
    if (ffmpeg.empty()) return;
    char name[] = "/tmp/fpgaoutstreamXXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return;
    ::close(fd);
    const std::string mbit = std::to_string(static_cast<long long>(rate / 1e6));
    const std::string video = std::to_string(static_cast<long long>(rate * 0.96 / 1e6)) + "M";
    // 1080p above 300 Mbit/s: a 720p frame of noise holds too few bits for it.
    const std::string size = rate > 300e6 ? "1920x1080" : "1280x720";
    const std::vector<std::string> make{
        ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=s=" + size + ":r=50:d=" + std::to_string(seconds), "-vf", "noise=alls=60:allf=t",
        "-c:v", "mpeg2video", "-b:v", video, "-minrate", video, "-maxrate", video, "-bufsize", video,
        "-muxrate", mbit + "M", "-f", "mpegts", name};
    if (SysEnv::Testing::WaitSpawned(SysEnv::Testing::SpawnInRoot(make, "/tmp", "/dev/null", "/dev/null"),
                                     600000) != 0) {
      ::unlink(name);
      return;
    }
    path = name;
    // What ffmpeg's own copy of the file carries, counted the same way as at the receiver.
    const std::string copy = path + ".copy";
    const std::vector<std::string> remux{ffmpeg, "-nostdin", "-v", "error", "-y", "-i", path, "-map", "0",
                                         "-c", "copy", "-f", "mpegts", copy};
    if (SysEnv::Testing::WaitSpawned(SysEnv::Testing::SpawnInRoot(remux, "/tmp", "/dev/null", "/dev/null"),
                                     600000) == 0)
      Count(copy, &ffmpegCopy);
    ::unlink(copy.c_str());
  }
  ~StreamFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
  static void Count(const std::string& file, VideoCount* count) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> chunk(188 * 4096);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
      count->Add(reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<size_t>(in.gcount()));
  }

  std::string path;
  VideoCount ffmpegCopy;
};

// The file to 127.0.0.1:port in 1316-byte datagrams, paced at rate bits/s as NetLoad's
// generator paces; counts the video packets sent.
VideoCount SendFile(const std::string& path, uint16_t port, double rate) {
  VideoCount sent;
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (file < 0 || ::fstat(file, &st) != 0) return sent;
  const size_t size = static_cast<size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);
  ::close(file);
  if (map == MAP_FAILED) return sent;
  const uint8_t* bytes = static_cast<const uint8_t*>(map);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = Bench::Loopback(port);
  const auto start = std::chrono::steady_clock::now();
  uint64_t n = 0;
  for (size_t off = 0; off + Bench::kLoadDatagram <= size; off += Bench::kLoadDatagram, ++n) {
    std::this_thread::sleep_until(Due(start, n, rate));
    ::sendto(fd, bytes + off, Bench::kLoadDatagram, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    sent.Add(bytes + off, Bench::kLoadDatagram);
  }
  ::close(fd);
  ::munmap(map, size);
  return sent;
}

// The stream of the rate being measured, kept while the cells of that rate run.
const StreamFile* StreamAt(double rate, double seconds) {
  static std::unique_ptr<StreamFile> s_File;
  static double s_Rate = 0;
  if (!s_File || s_Rate != rate) {
    s_File.reset();
    s_File.reset(new StreamFile(rate, seconds));
    s_Rate = rate;
  }
  return s_File->path.empty() ? nullptr : s_File.get();
}

// Whether something holds 127.0.0.1:port (a relay that has opened its input).
bool PortTaken(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in at = Bench::Loopback(port);
  const bool taken = ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0;
  ::close(fd);
  return taken;
}

// The outside relay of a cell, or -1 when it is not installed.
pid_t StartPeer(Who_e who, uint16_t in, uint16_t out, const std::string& root) {
  const std::string inAddress = "127.0.0.1:" + std::to_string(in), outAddress = "127.0.0.1:" + std::to_string(out);
  std::vector<std::string> args;
  if (who == MULTICAT) {
    // -u: the input has no RTP header; the output has one, as the channel's.
    args = {SysEnv::Testing::ProgramPath("multicat"), "-u", "@" + inAddress, outAddress};
  } else {
    // The same receive buffer as the channel's socket, a queue that outlasts its start, and
    // no long probe: ffmpeg copies from the first packets on. Half a second without input ends
    // its run, so that it sends the frames it holds and exits by itself.
    args = {SysEnv::Testing::ProgramPath("ffmpeg"), "-nostdin", "-v", "error", "-probesize", "500000",
            "-analyzeduration", "100000", "-i",
            "udp://" + inAddress + "?buffer_size=16777216&fifo_size=1000000&overrun_nonfatal=1&timeout=500000", "-map", "0",
            "-c", "copy", "-f", "rtp_mpegts"};
    if (who == FFMPEG_FEC) args.insert(args.end(), {"-fec", "prompeg=l=10:d=10"});
    args.push_back("rtp://" + outAddress);
  }
  if (args[0].empty()) return -1;
  const pid_t pid = SysEnv::Testing::SpawnInRoot(args, root, "/dev/null", "/dev/null");
  if (pid > 0) SysEnv::Testing::WaitUntil([&] { return PortTaken(in); }, 5000);
  return pid;
}

// Loss and CPU of one cell: packets sent and arrived, the relay's CPU over the cell.
void Report(benchmark::State& state, uint64_t sent, uint64_t arrived, uint64_t cpuNs, double seconds) {
  const double delivered = static_cast<double>(arrived) * 188 * 8 / seconds / 1e6;
  state.counters["loss"] = sent ? 1.0 - static_cast<double>(std::min(arrived, sent)) / static_cast<double>(sent) : 1.0;
  state.counters["mbit_s"] = delivered;
  state.counters["cpu_us_per_mbit"] = delivered > 0 ? cpuNs / 1000.0 / seconds / delivered : 0;
}

// fromFile: the relay is fed the rate's real transport stream (the only feed ffmpeg can
// copy) instead of NetLoad's numbered packets.
void OutputPath(benchmark::State& state, Who_e who, bool fromFile) {
  const double rate = static_cast<double>(state.range(0)) * 1e6, seconds = CellSeconds();
  Board board;
  const StreamFile* file = fromFile ? StreamAt(rate, seconds) : nullptr;
  if (fromFile && !file) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  for (auto _ : state) {
    const uint16_t in = SysEnv::Testing::FreeUdpPort();
    uint16_t out = SysEnv::Testing::FreeUdpPort();
    while (out == in) out = SysEnv::Testing::FreeUdpPort();
    std::unique_ptr<ChannelRelay> channel;
    pid_t peer = -1;
    if (who == CHANNEL || who == CHANNEL_FEC) {
      channel.reset(new ChannelRelay(board.root, in, out, who == CHANNEL_FEC));
    } else if ((peer = StartPeer(who, in, out, board.root)) < 0) {
      state.SkipWithError(who == MULTICAT ? "multicat is not installed" : "ffmpeg is not installed");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Bench::Counter counter;
    VideoCount video;
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
      ReceivePayloads(out, stop, [&](const uint8_t* d, size_t n) {
        if (fromFile)
          video.Add(d, n);
        else
          counter.Add(d, n, Bench::MonotonicNs());
      });
    });
    const uint64_t peerStart = peer > 0 ? ProcessCpuNs(peer) : 0;
    Bench::Sent_t sent;
    VideoCount sentVideo;
    const auto sendStart = std::chrono::steady_clock::now();
    if (fromFile)
      sentVideo = SendFile(file->path, in, rate);
    else
      sent = Bench::Generate(in, rate, seconds);
    const double sendSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sendStart).count();
    const bool demuxes = who == FFMPEG || who == FFMPEG_FEC;
    uint64_t cpuNs = 0;
    if (demuxes) {
      // ffmpeg ends its run when the input stops and flushes what it holds on the way out.
      const int64_t total = WaitForCpu(peer, 10000);
      cpuNs = total > static_cast<int64_t>(peerStart) ? static_cast<uint64_t>(total) - peerStart : 0;
      peer = -1;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cpuNs = peer > 0 ? ProcessCpuNs(peer) - peerStart : channel->CpuNs();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    receiver.join();
    SysEnv::Testing::StopSpawned(peer);
    channel.reset();
    if (fromFile) {
      // ffmpeg is judged against its own copy of the file: the same frames, packed anew.
      Report(state, demuxes ? file->ffmpegCopy.all : sentVideo.all, video.all, cpuNs, sendSeconds);
    } else {
      const std::string json = counter.Json(sent.packets, sent.datagrams);
      // Packets that never arrived, the last ones too.
      Report(state, sent.packets, JsonNumber(json, "packets") - JsonNumber(json, "duplicates"), cpuNs, seconds);
    }
  }
}

// A destination move, from the client's transaction to the first datagram at the new
// destination: the controller's IpTxInterface on the board's register window (the register
// device of the simulated root, as kestreld has it) moving the channel, against multicat
// restarted for the move. The destinations are 127.0.0.2 and 127.0.0.3 in turn: a multicast
// group would need a route on the machine's loopback.
constexpr int kMoves = 20;
constexpr double kMoveRate = 50e6;

// IpTxInterface as kestreld runs it: eth0 and eth1, the MPEG/IP input primary and on air, an
// RTP output on eth0 switched on, the receiver's MAC found at once.
class Controller : private ReceiverRig {
 public:
  // monitor: the receiver monitor's own thread finds the receiver on its search period, as in
  // kestreld; otherwise each move looks it up at once, so that the figure is the controller's
  // path alone.
  Controller(uint16_t port, const std::string& destination, bool monitor) : m_Monitor(monitor) {
    AddAdapter(kEth0, "eth0", "10.1.0.1", 0);
    AddAdapter(".2.170.187.204.221.238", "eth1", "10.2.0.1", 1);
    Select(".2", ".11", "1");
    Set("mpegiprxNic", ".2", kEth0);
    Set("mpegiprxTsPacketsPerIpPacket", ".2", "7");
    m_Engine.CreateGroup("Output", Talon::COid(0), nullptr, Talon::CParam(), Talon::CParam(), Talon::CParam());
    m_Engine.RegOpDependencyValidator(m_Fec);
    const std::pair<const char*, std::string> stored[] = {
        {"mpegiptxNic", kEth0},         {"mpegiptxDestinationIp", destination},
        {"mpegiptxDestinationPort", std::to_string(port)}, {"mpegiptxSourcePort", "4000"},
        {"mpegiptxIpEncapsulation", "2"}, {"outputTransmitType", "1"},
        {"outputState", "1"}};
    for (const auto& s : stored) Set(s.first, ".0", s.second);
    m_IpTx = std::make_shared<IpTxInterface>(m_Engine, m_Memory, m_Schedule,
                                             [](const XP::CIpAddress&, const std::string&) {
                                               return XP::CMacAddress(0x020000000042ULL);
                                             });
    m_Txn.AddOpExecuter(*m_IpTx);
    m_IpTx->Initialize();
    if (m_Monitor)
      m_IpTx->GetReceiverMonitor().Start();
    else
      m_IpTx->GetReceiverMonitor().SendReceiverDiscovery();
    m_IpTx->SetOutputState(ENABLE_ENABLED);
  }
  // One client transaction setting the destination, then its end.
  bool Move(const std::string& destination) {
    Talon::CTxn txn;
    txn.AddOp(Talon::COp("mpegiptxDestinationIp", Talon::COid(0), Talon::CParam(destination)));
    const bool ok = m_Engine.ExecuteTxn("talon.uigate", txn).Success();
    m_Txn.ApplySettings();
    if (!m_Monitor) m_IpTx->GetReceiverMonitor().SendReceiverDiscovery();
    return ok;
  }

 private:
  static constexpr const char* kEth0 = ".0.17.34.51.68.85";
  const bool m_Monitor;
  FpgaMemAdapter m_Memory;
  XP::CSchedule m_Schedule;
  TxnExecuter m_Txn;
  IpFecRowColumnV m_Fec{m_Engine};
  std::shared_ptr<IpTxInterface> m_IpTx;
};

// NetLoad's datagrams to 127.0.0.1:port at rate until stopped.
void Feed(uint16_t port, double rate, const std::atomic<bool>& stop) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = Bench::Loopback(port);
  uint8_t d[Bench::kLoadDatagram];
  uint8_t cc = 0;
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t n = 0; !stop; ++n) {
    std::this_thread::sleep_until(Due(start, n, rate));
    Bench::FillDatagram(d, n, Bench::MonotonicNs(), &cc);
    ::sendto(fd, d, sizeof d, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
}

// A receiving socket on address:port.
int Listen(uint32_t address, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in at = Bench::Loopback(port, address);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at);
  timeval wait{2, 500000};  // the unicast bound
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

void Drain(int fd) {
  uint8_t d[2048];
  while (::recv(fd, d, sizeof d, MSG_DONTWAIT) > 0) {
  }
}

double Percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

enum Mover_e { CONTROLLER, CONTROLLER_MONITOR, MULTICAT_RESTART };

void DestinationMove(benchmark::State& state, Mover_e mover) {
  const bool controller = mover != MULTICAT_RESTART;
  Board board;
  const std::string multicat = SysEnv::Testing::ProgramPath("multicat");
  if (!controller && multicat.empty()) {
    state.SkipWithError("multicat is not installed");
    return;
  }
  for (auto _ : state) {
    const uint16_t in = SysEnv::Testing::FreeUdpPort();
    uint16_t out = SysEnv::Testing::FreeUdpPort();
    while (out == in) out = SysEnv::Testing::FreeUdpPort();
    const std::string addresses[2] = {"127.0.0.2", "127.0.0.3"};
    const int sinks[2] = {Listen(0x7F000002, out), Listen(0x7F000003, out)};
    std::unique_ptr<ChannelRelay> channel;
    std::unique_ptr<Controller> control;
    pid_t peer = -1;
    const auto startPeer = [&](const std::string& to) {
      return SysEnv::Testing::SpawnInRoot({multicat, "-u", "@127.0.0.1:" + std::to_string(in), to + ":" + std::to_string(out)},
                                          board.root, "/dev/null", "/dev/null");
    };
    if (controller) {
      // The register device answered by the board's window, as in kestreld on the simulated board.
      BoardIo::SetSimulatedMapping(&SimBoardIo::Mapping());
      channel.reset(new ChannelRelay(board.root, in, out, false));
      control.reset(new Controller(out, addresses[0], mover == CONTROLLER_MONITOR));
    } else {
      peer = startPeer(addresses[0]);
    }
    std::atomic<bool> stop{false};
    std::thread feed([&] { Feed(in, kMoveRate, stop); });
    std::vector<double> ms;
    int failed = 0;
    uint8_t d[2048];
    for (int i = 1; i <= kMoves; ++i) {
      const int target = sinks[i % 2];
      Drain(target);
      const auto t0 = std::chrono::steady_clock::now();
      if (controller) {
        failed += !control->Move(addresses[i % 2]);
      } else {
        SysEnv::Testing::StopSpawned(peer);
        peer = startPeer(addresses[i % 2]);
      }
      if (::recv(target, d, sizeof d, 0) <= 0) {
        ++failed;
        continue;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    stop = true;
    feed.join();
    SysEnv::Testing::StopSpawned(peer);
    control.reset();
    BoardIo::SetSimulatedMapping(nullptr);
    channel.reset();
    for (int fd : sinks) ::close(fd);
    state.counters["p50_ms"] = Percentile(ms, 0.5);
    state.counters["p99_ms"] = Percentile(ms, 0.99);
    state.counters["failed"] = failed;
  }
}

void Register() {
  const std::vector<int64_t> rates = g_Full ? std::vector<int64_t>{50, 100, 200, 500, 1000} : std::vector<int64_t>{50};
  struct Cell {
    const char* name;
    Who_e who;
    bool fromFile, inCtest;
  };
  const Cell cells[] = {{"OutputPath/Channel", CHANNEL, false, true},
                        {"OutputPath/Multicat", MULTICAT, false, true},
                        {"OutputPath/ChannelFec", CHANNEL_FEC, false, false},
                        {"OutputPathTs/Channel", CHANNEL, true, false},
                        {"OutputPathTs/Ffmpeg", FFMPEG, true, false},
                        {"OutputPathTs/ChannelFec", CHANNEL_FEC, true, false},
                        {"OutputPathTs/FfmpegFec", FFMPEG_FEC, true, false}};
  const std::pair<const char*, Mover_e> moves[] = {{"DestinationMove/Controller", CONTROLLER},
                                                   {"DestinationMove/Multicat", MULTICAT_RESTART},
                                                   {"DestinationMove/ControllerMonitor", CONTROLLER_MONITOR}};
  // The monitor's search period makes its cell last ~40 s: --full only.
  for (const auto& m : moves)
    if (g_Full || m.second != CONTROLLER_MONITOR)
      benchmark::RegisterBenchmark(m.first, DestinationMove, m.second)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  // Rate by rate, the channel and its peers one after the other.
  for (int64_t r : rates)
    for (const Cell& c : cells) {
      if (!g_Full && !c.inCtest) continue;
      benchmark::RegisterBenchmark(c.name, OutputPath, c.who, c.fromFile)
          ->Arg(r)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--full"))
      g_Full = true;
    else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
      g_Seconds = std::atof(argv[++i]);
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  Register();
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
