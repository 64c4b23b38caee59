// The internal transport on the simulated board's network (sim/net), against socat in the
// same run. A sender on eth0's wire sends each datagram (7 packets, the first stamped with a
// sequence number and CLOCK_MONOTONIC) twice: to the group of kestreld's MPEG-over-IP
// receiver, whose packets go through the real-time timestamper to the internal transmitter
// and out of eth1's raw output ("pcap"), and to socat, which relays the same datagrams as
// plain UDP from eth0 to a group on eth1. A packet socket on eth1's wire takes both feeds:
//   latency   input datagram sent -> its frame on eth1's wire, p50 and p99 (µs);
//   jitter    the standard deviation of the output's inter-arrival against the input's;
//   drops     sequence numbers that never reached eth1's wire;
//   CPU       per Mbit/s, this road's threads (everything of the process but the sender and
//             the capture) against socat's process, as a ratio;
// and, to place the latency, the time from the input datagram to the receiver's hand-over.
// Goals, as ratios to socat: drops <= socat's at every rate (none at 60 Mbit/s), latency
// p99 <= socat's + 1 ms, CPU per Mbit/s <= 2x socat's. The failover gap at the SoC's group
// is measured by the run's failover demonstration (kestrel-sim --sim-net --failover-demo).
//
//   internal_transport_bench           20 Mbit/s for 2 s (the CTest smoke run)
//   internal_transport_bench --full    20, 60 and 200 Mbit/s for 10 s each
// Runs in a network namespace of its own; where namespaces are refused, or socat is
// missing, it says so and exits 0 (nothing measured). The goals are reported, not enforced.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MpegIpReceive.h"
#include "MpegIpTransmit.h"
#include "NetworkAdapterOutput.h"
#include "PcapNetOutputIf.h"
#include "simnet/UnitNetwork.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/NetNamespace.h"
#include "talon/CServerDataEngine.h"
#include "vireo/Plugin.h"
#include "vireo/PluginRegistrar.h"
#include "vireo/TsRtTimestamper.h"

using Talon::COid;
using Talon::CParam;

namespace {

const char* const kServerGroup = "239.1.2.3";
const uint16_t kServerPort = 5000;
const char* const kSocatGroup = "239.1.2.4";
const uint16_t kSocatPort = 5001;
const uint32_t kInternalGroup = 0xE30B1621;  // 227.11.22.33, the internal feed
const uint32_t kSocatOutGroup = 0xE30B1622;  // 227.11.22.34, socat's relay on eth1
const uint16_t kStampPid = 0x100;
const size_t kDatagram = 7 * 188;

uint64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

// User plus system CPU seconds from a /proc stat file, 0 when it cannot be read.
double StatCpu(const std::string& path) {
  std::string stat;
  std::getline(std::ifstream(path), stat);
  if (stat.empty()) return 0;
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of this process's threads, but those named in `except`.
double ThreadsCpu(const std::vector<std::string>& except) {
  double total = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::string comm;
    std::getline(std::ifstream(base + "/comm"), comm);
    if (std::find(except.begin(), except.end(), comm) != except.end()) continue;
    total += StatCpu(base + "/stat");
  }
  closedir(dir);
  return total;
}

double ProcessCpu(pid_t pid) { return StatCpu("/proc/" + std::to_string(pid) + "/stat"); }

// One path's arrivals at eth1's wire: per sequence, the latency; the arrival times.
struct Path {
  std::vector<int64_t> latencyNs;    // by sequence, -1 not seen
  std::vector<uint64_t> arrivalNs;   // in order of arrival
};

struct Capture {
  std::mutex lock;
  Path server, socat;
  std::atomic<bool> stop{false};
  int fd = -1;

  void Reset(size_t sequences) {
    std::lock_guard<std::mutex> hold(lock);
    for (Path* p : {&server, &socat}) {
      p->latencyNs.assign(sequences, -1);
      p->arrivalNs.clear();
    }
  }
  void Loop() {
    pthread_setname_np(pthread_self(), "bench-cap");
    constexpr int kBatch = 64;
    std::vector<uint8_t> buffers(kBatch * 2048);
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    while (!stop) {
      for (int i = 0; i < kBatch; ++i) {
        vectors[i] = {&buffers[size_t(i) * 2048], 2048};
        std::memset(&messages[i], 0, sizeof messages[i]);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
      const int n = recvmmsg(fd, messages, kBatch, MSG_WAITFORONE, nullptr);  // SO_RCVTIMEO bounds the wait
      if (n <= 0) continue;
      const uint64_t now = NowNs();
      std::lock_guard<std::mutex> hold(lock);
      for (int i = 0; i < n; ++i) Frame(&buffers[size_t(i) * 2048], messages[i].msg_len, now);
    }
  }
  void Frame(const uint8_t* f, size_t length, uint64_t now) {
    if (length < 14 + 20 + 8 + 188 || f[12] != 0x08 || f[13] != 0x00) return;
    const uint8_t* ip = f + 14;
    const uint32_t to = (uint32_t(ip[16]) << 24) | (uint32_t(ip[17]) << 16) | (uint32_t(ip[18]) << 8) | ip[19];
    Path* path = to == kInternalGroup ? &server : to == kSocatOutGroup ? &socat : nullptr;
    if (!path) return;
    const size_t header = size_t(ip[0] & 0x0F) * 4;
    path->arrivalNs.push_back(now);
    for (const uint8_t* p = ip + header + 8; p + 188 <= f + length; p += 188) {
      if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != kStampPid) continue;
      uint32_t sequence = 0;
      uint64_t sent = 0;
      std::memcpy(&sequence, p + 4, 4);
      std::memcpy(&sent, p + 8, 8);
      if (sequence < path->latencyNs.size() && path->latencyNs[sequence] < 0)
        path->latencyNs[sequence] = int64_t(now - sent);
    }
  }
};

// A socket made on the wire's side, sending from eth0's wire.
int WireSocket(const SimNet::UnitNetwork& network) {
  int fd = -1;
  network.OnWire([&] { fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
  in_addr from{};
  inet_pton(AF_INET, SimNet::kWireEth0, &from);
  const unsigned char ttl = 1;
  const int buffer = 8 << 20;
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &from, sizeof from);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  return fd;
}

sockaddr_in Address(const char* group, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, group, &a.sin_addr);
  return a;
}

// Sends `count` datagrams at `bps`, each to both groups, in batches every millisecond; the
// input's inter-departure times go to `departures`.
void Send(int fd, unsigned bps, uint32_t count, std::vector<uint64_t>& departures) {
  pthread_setname_np(pthread_self(), "bench-send");
  sockaddr_in to[2] = {Address(kServerGroup, kServerPort), Address(kSocatGroup, kSocatPort)};
  std::vector<uint8_t> datagram(kDatagram, 0xFF);
  for (size_t p = 0; p < 7; ++p) {
    uint8_t* packet = &datagram[p * 188];
    packet[0] = 0x47;
    packet[1] = p == 0 ? kStampPid >> 8 : 0x02;
    packet[2] = p == 0 ? kStampPid & 0xFF : 0x00;
    packet[3] = 0x10;
  }
  constexpr uint32_t kBatch = 64;
  std::vector<std::vector<uint8_t>> batch(kBatch, datagram);
  mmsghdr messages[kBatch * 2];
  iovec vectors[kBatch];
  const double perSecond = double(bps) / (kDatagram * 8);
  const uint64_t start = NowNs();
  uint32_t sent = 0;
  while (sent < count) {
    const uint64_t now = NowNs();
    uint32_t due = uint32_t(std::min<double>(count, double(now - start) / 1e9 * perSecond));
    if (due > sent + kBatch) due = sent + kBatch;
    const uint32_t n = due - sent;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* stamp = &batch[i][0];
      const uint32_t sequence = sent + i;
      stamp[3] = uint8_t(0x10 | (sequence & 0x0F));
      std::memcpy(stamp + 4, &sequence, 4);
      std::memcpy(stamp + 8, &now, 8);
      vectors[i] = {stamp, kDatagram};
      for (int g = 0; g < 2; ++g) {
        mmsghdr& m = messages[i * 2 + g];
        std::memset(&m, 0, sizeof m);
        m.msg_hdr.msg_name = &to[g];
        m.msg_hdr.msg_namelen = sizeof to[g];
        m.msg_hdr.msg_iov = &vectors[i];
        m.msg_hdr.msg_iovlen = 1;
      }
      departures.push_back(now);
    }
    for (uint32_t done = 0; done < n * 2;) {
      const int r = sendmmsg(fd, messages + done, n * 2 - done, 0);
      if (r <= 0) break;
      done += uint32_t(r);
    }
    sent = due;
    if (n == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

double Percentile(std::vector<int64_t> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return double(v[std::min(v.size() - 1, size_t(q * double(v.size())))]) / 1000.0;
}

double JitterUs(const std::vector<uint64_t>& times) {
  if (times.size() < 3) return 0;
  double sum = 0, squares = 0;
  const size_t n = times.size() - 1;
  for (size_t i = 1; i < times.size(); ++i) {
    const double d = double(times[i] - times[i - 1]) / 1000.0;
    sum += d;
    squares += d * d;
  }
  const double mean = sum / double(n);
  return std::sqrt(std::max(0.0, squares / double(n) - mean * mean));
}

// The receiver's packets into the server's real-time timestamper.
struct TimestamperFeed {
  Vireo::TsRtTimestamper timestamper;
  std::vector<int64_t> probe;  // input datagram -> hand-over (ns), reserved before the run
  void Packet(const Vireo::TsPacket& packet) {
    const uint8_t* p = packet.GetBytes();
    if (p && (((p[1] & 0x1F) << 8) | p[2]) == kStampPid && probe.size() < 1000000) {
      uint64_t sent;
      std::memcpy(&sent, p + 8, 8);
      probe.push_back(int64_t(NowNs() - sent));
    }
    timestamper.PutPacket(packet);
  }
  MpegIpReceive::PacketFunctor_t Functor() {
    return XP::INTERNAL::GetFunctorFactory(&TimestamperFeed::Packet).Bind<&TimestamperFeed::Packet>(this);
  }
};

int Run(const std::string& root, const std::vector<unsigned>& rates, unsigned seconds) {
  SimNet::UnitNetwork network(root);
  if (!network.IsReady()) {
    std::printf("internal_transport_bench: sim/net refused (%s); nothing measured\n", network.Why().c_str());
    return 0;
  }
  SysEnv::SetRoot(root);
  SysEnv::SetSimulated(true);
  Vireo::Plugin::Instance().SetModules("pcap", {});
  static Vireo::PluginRegistrar<Vireo::NetOutputIf, PcapNetOutputIf> registrar("pcap");

  // The server's road, as kestreld builds it.
  Talon::CServerDataEngine engine("");
  XP::CSchedule schedule;
  engine.CreateList("NetworkAdapter", COid(0), nullptr, nullptr, CParam(), CParam());
  engine.CreateList("NetworkConnector", COid(0), nullptr, nullptr, CParam(), CParam());
  engine.CreateList("NetworkAdapterOutput", COid(0), nullptr, nullptr, CParam(), CParam());
  const struct {
    const char* instance;
    const char* name;
    int index;
    const char* address;
  } adapters[] = {{".1", "eth0", 0, SimNet::kUnitEth0}, {".2", "eth1", 1, SimNet::kUnitEth1}};
  for (const auto& a : adapters) {
    CParam row(Talon::PARAM_OBJECT);
    row["networkadapterName"] = a.name;
    row["networkadapterIndex"] = a.index;
    row["networkadapterIpAddress"] = a.address;
    engine.InsertRow("NetworkAdapter", COid(0), COid(a.instance), row, CParam(), CParam());
    CParam link(Talon::PARAM_OBJECT);
    link["networkconnectorLinkStatus"] = "2";
    engine.InsertRow("NetworkConnector", COid(0), COid(a.instance), link, CParam(), CParam());
  }
  auto set = [&](const char* label, const char* instance, const std::string& value) {
    engine.UpdateVar(label, COid(instance), value, false, CParam(Talon::PARAM_OBJECT), true);
  };
  set("inputPrimarySrc", ".0", ".2");
  set("inputBackupSrc", ".0", ".11");
  set("inputInputActive", ".0", "1");
  MpegIpTransmit::AdapterOutputs_t outputs;
  for (const auto& a : adapters)
    outputs[a.instance] = std::make_shared<NetworkAdapterOutput>(engine, COid(a.instance), schedule);
  std::unique_ptr<MpegIpReceive> receiver(new MpegIpReceive(engine, schedule));
  set("inputsrcState", ".2", "1");
  set("mpegiprxDestinationIp", ".2", kServerGroup);
  set("mpegiprxDestinationPort", ".2", std::to_string(kServerPort));
  receiver->Initialize();
  set("inputsrcSync", ".2", "1");
  TimestamperFeed feed;
  feed.probe.reserve(1000000);
  MpegIpTransmit transmit(engine, schedule, outputs);
  transmit.Initialize();
  const auto toTransmit = XP::INTERNAL::GetFunctorFactory(&MpegIpTransmit::SendMpegIpPacketTs)
                              .Bind<&MpegIpTransmit::SendMpegIpPacketTs>(&transmit);
  feed.timestamper.Subscribe(toTransmit);
  receiver->Subscribe(feed.Functor());

  // The peer: socat from eth0's group to a group on eth1.
  const std::string socatIn = std::string("UDP4-RECV:") + std::to_string(kSocatPort) +
                              ",ip-add-membership=" + kSocatGroup + ":" + SimNet::kUnitEth0 + ",so-rcvbuf=4194304";
  const std::string socatOut = std::string("UDP4-SENDTO:227.11.22.34:1234,ip-multicast-if=") + SimNet::kUnitEth1 +
                               ",ip-multicast-ttl=1,so-sndbuf=4194304";
  std::vector<char*> argv;
  std::vector<std::string> words = {"socat", "-u", "-b", "2048", socatIn, socatOut};
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const pid_t socat = fork();
  if (socat == 0) {
    execvp("socat", argv.data());
    _exit(127);
  }

  Capture capture;
  network.OnWire([&] {
    capture.fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(0x0800));
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(0x0800);
    at.sll_ifindex = int(if_nametoindex(SimNet::kWireEth1Name));
    const int buffer = 16 << 20;
    setsockopt(capture.fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    timeval wait{0, 100000};
    setsockopt(capture.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    bind(capture.fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  });
  std::thread capturer(&Capture::Loop, &capture);
  const int sender = WireSocket(network);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // joins, the output configured

  std::printf("internal transport: eth0's wire -> kestreld's receiver -> timestamper -> transmitter -> eth1's wire, "
              "against socat eth0 -> eth1 (plain UDP), %u s per rate\n",
              seconds);
  std::printf("%8s  %-8s %10s %10s %12s %12s %8s %14s\n", "Mbit/s", "path", "p50 µs", "p99 µs", "jitter µs",
              "in jitter µs", "drops", "CPU s/Mbit/s");
  bool goals = true;
  const std::vector<std::string> notRoad = {"bench-send", "bench-cap", "internal_transp"};
  for (unsigned rate : rates) {
    const uint32_t count = uint32_t(double(rate) * 1e6 * seconds / (kDatagram * 8));
    capture.Reset(count);
    std::vector<uint64_t> departures;
    departures.reserve(count);
    const double roadBefore = ThreadsCpu(notRoad), socatBefore = ProcessCpu(socat);
    std::thread send(Send, sender, rate * 1000000u, count, std::ref(departures));
    send.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double road = ThreadsCpu(notRoad) - roadBefore, peer = ProcessCpu(socat) - socatBefore;
    std::lock_guard<std::mutex> hold(capture.lock);
    const double inJitter = JitterUs(departures);
    // Where the added latency lies: up to the receiver's hand-over to the timestamper.
    std::printf("%8u  of which input datagram -> the receiver's hand-over: p50 %.0f µs, p99 %.0f µs\n", rate,
                Percentile(feed.probe, 0.5), Percentile(feed.probe, 0.99));
    feed.probe.clear();
    struct Figures {
      double p50, p99, jitter;
      size_t drops;
      double cpu;
    } f[2];
    const Path* paths[2] = {&capture.server, &capture.socat};
    for (int i = 0; i < 2; ++i) {
      std::vector<int64_t> seen;
      for (int64_t l : paths[i]->latencyNs)
        if (l >= 0) seen.push_back(l);
      f[i] = {Percentile(seen, 0.5), Percentile(seen, 0.99), JitterUs(paths[i]->arrivalNs), count - seen.size(),
              (i == 0 ? road : peer) / (double(rate) * seconds)};
      std::printf("%8u  %-8s %10.0f %10.0f %12.1f %12.1f %8zu %14.6f\n", rate, i == 0 ? "kestreld" : "socat", f[i].p50,
                  f[i].p99, f[i].jitter, inJitter, f[i].drops, f[i].cpu);
    }
    const double cpuRatio = f[1].cpu > 0 ? f[0].cpu / f[1].cpu : 0;
    const bool ok = f[0].drops <= f[1].drops && (rate != 60 || f[0].drops == 0) && f[0].p99 <= f[1].p99 + 1000 &&
                    (f[1].cpu <= 0 || cpuRatio <= 2.0);
    std::printf("%8u  goals %s: drops %zu <= %zu, p99 %.0f <= %.0f + 1000 µs, CPU ratio %.2f <= 2\n", rate,
                ok ? "met" : "missed", f[0].drops, f[1].drops, f[0].p99, f[1].p99, cpuRatio);
    goals = goals && ok;
  }
  std::printf("internal transport: goals %s; eth1's raw output dropped %llu frames\n", goals ? "met" : "missed",
              static_cast<unsigned long long>(outputs[".2"]->GetDroppedPackets()));
  std::fflush(stdout);

  receiver->Unsubscribe(feed.Functor());
  feed.timestamper.Unsubscribe(toTransmit);
  receiver.reset();
  capture.stop = true;
  capturer.join();
  close(capture.fd);
  close(sender);
  kill(socat, SIGTERM);
  int status;
  waitpid(socat, &status, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
  if (std::system("command -v socat >/dev/null 2>&1") != 0) {
    std::printf("internal_transport_bench: socat is not installed; nothing measured\n");
    return 0;
  }
  char dir[] = "/tmp/kitbXXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string root = dir;
  const int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    return full ? Run(root, {20, 60, 200}, 10) : Run(root, {20}, 2);
  });
  std::system(("rm -rf " + root).c_str());
  if (rc == SysEnv::Testing::kNetNamespaceRefused) {
    std::printf("internal_transport_bench: no network namespace here; nothing measured\n");
    return 0;
  }
  return rc;
}
