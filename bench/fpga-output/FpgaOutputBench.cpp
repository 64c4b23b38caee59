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
// CTest runs the status pass and Channel and Multicat at 50 Mbit/s for 2 s; --full runs 50,
// 100, 200, 500 and 1000 Mbit/s for 20 s each (--seconds S for another length), the cells of
// one rate one after the other.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IpTxInterface.h"
#include "MemoryWindow.h"
#include "NetLoad.h"
#include "simboard/FpgaWindow.h"
#include "simboard/Layout.h"
#include "siminput/NetworkTxChannel.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/HaveProgram.h"
#include "sysenv/testing/LoopbackPort.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "talon/CServerDataEngine.h"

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

// NetLoad's counter fed with the payloads of the RTP datagrams arriving on 127.0.0.1:port.
void ReceiveRtp(uint16_t port, const std::atomic<bool>& stop, Bench::Counter* counter) {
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
    const size_t skip = (d[0] & 0xC0) == 0x80 ? 12 : 0;
    counter->Add(d + skip, static_cast<size_t>(n) - skip, Bench::MonotonicNs());
  }
  ::close(fd);
}

enum Who_e { CHANNEL, CHANNEL_FEC, MULTICAT };

void OutputPath(benchmark::State& state, Who_e who) {
  const double rate = static_cast<double>(state.range(0)) * 1e6, seconds = CellSeconds();
  Board board;
  for (auto _ : state) {
    const uint16_t in = SysEnv::Testing::FreeUdpPort();
    uint16_t out = SysEnv::Testing::FreeUdpPort();
    while (out == in) out = SysEnv::Testing::FreeUdpPort();
    std::unique_ptr<ChannelRelay> channel;
    pid_t peer = -1;
    if (who == MULTICAT) {
      // -u: the input has no RTP header; the output has one, as the channel's.
      const std::string multicat = SysEnv::Testing::ProgramPath("multicat");
      peer = multicat.empty() ? -1
                              : SysEnv::Testing::SpawnInRoot({multicat, "-u", "@127.0.0.1:" + std::to_string(in),
                                                              "127.0.0.1:" + std::to_string(out)},
                                                             board.root, "/dev/null", "/dev/null");
      if (peer < 0) {
        state.SkipWithError("multicat is not installed");
        return;
      }
    } else {
      channel.reset(new ChannelRelay(board.root, in, out, who == CHANNEL_FEC));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Bench::Counter counter;
    std::atomic<bool> stop{false};
    std::thread receiver([&] { ReceiveRtp(out, stop, &counter); });
    const uint64_t peerStart = peer > 0 ? ProcessCpuNs(peer) : 0;
    const Bench::Sent_t sent = Bench::Generate(in, rate, seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint64_t cpuNs = peer > 0 ? ProcessCpuNs(peer) - peerStart : channel->CpuNs();
    stop = true;
    receiver.join();
    SysEnv::Testing::StopSpawned(peer);
    channel.reset();
    const std::string json = counter.Json(sent.packets, sent.datagrams);
    const double delivered = static_cast<double>(JsonNumber(json, "packets")) * 188 * 8 / seconds / 1e6;
    // Packets that never arrived, the last ones too.
    const uint64_t arrived = JsonNumber(json, "packets") - JsonNumber(json, "duplicates");
    state.counters["loss"] =
        sent.packets ? 1.0 - static_cast<double>(arrived) / static_cast<double>(sent.packets) : 1.0;
    state.counters["mbit_s"] = delivered;
    state.counters["cpu_us_per_mbit"] = delivered > 0 ? cpuNs / 1000.0 / seconds / delivered : 0;
  }
}

void Register() {
  const std::vector<int64_t> rates = g_Full ? std::vector<int64_t>{50, 100, 200, 500, 1000} : std::vector<int64_t>{50};
  const std::pair<const char*, Who_e> cells[] = {
      {"OutputPath/Channel", CHANNEL}, {"OutputPath/Multicat", MULTICAT}, {"OutputPath/ChannelFec", CHANNEL_FEC}};
  // Rate by rate, the channel and its peer one after the other.
  for (int64_t r : rates)
    for (const auto& c : cells) {
      if (!g_Full && c.second == CHANNEL_FEC) continue;
      benchmark::RegisterBenchmark(c.first, OutputPath, c.second)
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
