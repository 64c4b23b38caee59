// The FPGA MPEG-over-IP receiver's road beside the software receiver, in a network namespace
// of its own on loopback (skipped without one). The FPGA is the input stage's model of its
// receive port (SimInput::NetworkRxPort on a register window file, on a thread of its own,
// joining the group on lo as the loopback mapping does), programmed by IpRxInterface through
// that window; the peer is MpegIpReceive with its socket input on the same group. Senders:
// paced RTP of ours (bench/mpegip/PacedRtp.h).
//   CPU      per rate, the controller's CPU (the process less the sender and the model's
//            thread) per Mbit/s with the FPGA receiver, against the process less the sender
//            with MpegIpReceive: goal <= 0.05x. The model's CPU is reported apart.
//   loss     the model's share of datagrams not passed on, beside multicat receiving the same
//            group (multicat -u @G:P /dev/null: its CPU and the share of bytes it wrote);
//            the model must be loss-free at 60 Mbit/s.
//   program  moves between two groups, each sent at 10 Mbit/s: the write of the destination
//            to the first packet of the new group at the port model's output (ours) or the
//            receiver's subscriber (the peer); p50/p99, goal p99 <= 1.0x. Ours also gives the
//            controller's part alone: the write until the port's registers are programmed.
//
//   fpga_rx_road_bench          20 Mbit/s for 1 s per receiver, 4 moves: what CTest runs
//   fpga_rx_road_bench --full   20, 60 and 200 Mbit/s for 60 s each, 20 moves
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IMemAdapter.h"
#include "IpRxInterface.h"
#include "MpegIpReceive.h"
#include "PacedRtp.h"
#include "simboard/FpgaWindow.h"
#include "siminput/NetworkRxPort.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/NetNamespace.h"
#include "talon/CServerDataEngine.h"

namespace {

using PacedRtp::NowNs;

const char* const kGroups[2] = {"239.6.6.1", "239.6.6.2"};
const uint16_t kPort = 6000;
const uint16_t kPids[2] = {0x1FF0, 0x1FF1};

double ThreadCpu() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ProcessCpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The register window file as the controller's memory adapter.
class WindowMemory : public IMemAdapter {
 public:
  using IMemAdapter::Read;
  using IMemAdapter::Write;
  explicit WindowMemory(SimBoard::FpgaWindow& window) : m_Window(window) {}
  unsigned int Read(unsigned int reg) override {
    uint32_t value = 0;
    m_Window.Read(reg, value);
    return value;
  }
  void Write(unsigned int reg, unsigned int value) override { m_Window.Write(reg, value); }
  bool IsValid() const override { return m_Window.IsOpen(); }

 private:
  SimBoard::FpgaWindow& m_Window;
};

// Packets of the two groups' counter PIDs.
struct Counts {
  std::atomic<uint64_t> of[2] = {{0}, {0}};
  void Packets(const uint8_t* data, size_t size) {
    for (size_t p = 0; p + 188 <= size; p += 188) {
      const uint16_t pid = static_cast<uint16_t>(((data[p + 1] & 0x1F) << 8) | data[p + 2]);
      for (int g = 0; g < 2; ++g)
        if (pid == kPids[g]) of[g].fetch_add(1, std::memory_order_relaxed);
    }
  }
  void Packet(const Vireo::TsPacket& packet) { Packets(packet.GetBytes(), Vireo::TsPacket::SIZE); }
  MpegIpReceive::PacketFunctor_t Functor() {
    return XP::INTERNAL::GetFunctorFactory(&Counts::Packet).Bind<&Counts::Packet>(this);
  }
};

// The status pass every 2 s, as the server's status scheduling runs it (a schedule thread of
// the test kit's own would add its idle cost to both receivers alike).
class StatusThread {
 public:
  explicit StatusThread(const std::function<void()>& pass)
      : m_Thread([this, pass] {
          for (int tick = 1; !m_Stop; ++tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (tick % 40 == 0) pass();
          }
        }) {}
  ~StatusThread() {
    m_Stop = true;
    m_Thread.join();
  }

 private:
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
};

// The FPGA's receive port: the model on a thread of its own, as the input stage runs it.
class PortModel {
 public:
  PortModel(const std::string& root, SimBoard::FpgaWindow& window) : m_Port(0, root, ""), m_Window(window) {
    m_Thread = std::thread([this] { Loop(); });
  }
  ~PortModel() {
    m_Stop = true;
    m_Thread.join();
  }
  double Cpu() const { return m_Cpu.load(); }
  Counts counts;

 private:
  void Loop() {
    const SimInput::NetworkRxPort::Emit_t emit = [this](const uint8_t* p, size_t n) { counts.Packets(p, n); };
    while (!m_Stop) {
      const uint64_t nowMs = NowNs() / 1000000;
      std::string why;
      m_Port.Poll(m_Window, nowMs, emit, &why);
      pollfd fd = {m_Port.Fd(), POLLIN, 0};
      if (m_Port.Fd() >= 0 && ::poll(&fd, 1, 10) > 0)
        m_Port.Receive(NowNs() / 1000000, emit);
      else if (m_Port.Fd() < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      m_Cpu = ThreadCpu();
    }
  }
  SimInput::NetworkRxPort m_Port;
  SimBoard::FpgaWindow& m_Window;
  std::atomic<bool> m_Stop{false};
  std::atomic<double> m_Cpu{0};
  std::thread m_Thread;
};

// The unit: an engine with eth0 on loopback, ".2" on kGroups[0] and its source on.
struct Unit {
  Unit(const std::string& root) {
    PacedRtp::AddLoopbackEth0(engine);
    Set("inputPrimarySrc", ".0", ".2");
    Set("inputInputActive", ".0", "1");
    Set("inputsrcState", ".2", "1");
    Set("mpegiprxStreamMode", ".2", "1");
    Set("mpegiprxDestinationIp", ".2", kGroups[0]);
    Set("mpegiprxDestinationPort", ".2", std::to_string(kPort));
    SimBoard::FpgaWindow::Create(root + SimBoard::FpgaWindow::kSystemPath);
    window.Open(root + SimBoard::FpgaWindow::kSystemPath);
  }
  void Set(const char* label, const char* inst, const std::string& value) {
    engine.UpdateVar(label, Talon::COid(inst), value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
  }
  Talon::CServerDataEngine engine{""};
  XP::CSchedule schedule;
  SimBoard::FpgaWindow window;
};

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

struct Rate_t {
  double mbps = 0, controllerCpu = 0, modelCpu = 0, modelLoss = 0, multicatCpu = -1, multicatWritten = -1;
};

// One rate into kGroups[0]; cpuLess is the CPU of threads that are not the receiver's.
Rate_t RunRate(double mbps, double seconds, const std::function<uint64_t()>& received,
               const std::function<double()> modelCpu, bool multicat) {
  Rate_t r;
  const std::string group = std::string(kGroups[0]) + ":" + std::to_string(kPort);
  const pid_t mc = multicat ? PacedRtp::Spawn({"multicat", "-u", "@" + group, "/dev/null"}) : -1;
  PacedRtp::Send(kGroups[0], kPort, kPids[0], mbps, 0.5);  // warm-up
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string mcStat = "/proc/" + std::to_string(mc) + "/stat";
  const double process0 = ProcessCpu(), model0 = modelCpu(), mc0 = mc > 0 ? PacedRtp::Cpu(mcStat) : 0;
  const uint64_t got0 = received(), written0 = mc > 0 ? PacedRtp::WrittenBytes(mc) : 0;
  const uint64_t t0 = NowNs();
  const double sender0 = ThreadCpu();
  const uint64_t sent = PacedRtp::Send(kGroups[0], kPort, kPids[0], mbps, seconds);
  const double sender = ThreadCpu() - sender0;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // what is in flight arrives
  const double elapsed = static_cast<double>(NowNs() - t0) / 1e9;
  r.mbps = static_cast<double>(sent) * PacedRtp::kPayload * 8.0 / 1e6 / seconds;
  const double model = modelCpu() - model0;
  r.modelCpu = model / elapsed / r.mbps;
  r.controllerCpu = (ProcessCpu() - process0 - sender - model) / elapsed / r.mbps;
  r.modelLoss = sent ? 1.0 - static_cast<double>(received() - got0) / static_cast<double>(sent) : 0;
  if (mc > 0) {
    r.multicatCpu = (PacedRtp::Cpu(mcStat) - mc0) / elapsed / r.mbps;
    r.multicatWritten = static_cast<double>(PacedRtp::WrittenBytes(mc) - written0) /
                        static_cast<double>(sent * PacedRtp::kPayload);
  }
  PacedRtp::Stop(mc);
  return r;
}

// moves alternating between the groups while both are sent; ms from the write to the new
// group's first packet, and (programmed given) to the write's return with the port programmed.
std::vector<double> Moves(int moves, Counts& counts, const std::function<void(const char*)>& move,
                          std::vector<double>* programmed = nullptr) {
  std::atomic<bool> sending{true};
  std::vector<std::thread> senders;
  for (int g = 0; g < 2; ++g)
    senders.emplace_back([&, g] {
      while (sending) PacedRtp::Send(kGroups[g], kPort, kPids[g], 10, 0.5);
    });
  std::vector<double> out;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < moves; ++i) {
    const int to = (i + 1) % 2;
    const uint64_t before = counts.of[to].load();
    const uint64_t t0 = NowNs();
    move(kGroups[to]);
    if (programmed) programmed->push_back(static_cast<double>(NowNs() - t0) / 1e6);
    while (counts.of[to].load() == before && NowNs() - t0 < 5000000000ull)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    out.push_back(static_cast<double>(NowNs() - t0) / 1e6);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the old group's last packets
  }
  sending = false;
  for (std::thread& t : senders) t.join();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false;
  double seconds = 1;
  PacedRtp::ParseArgs(argc, argv, full, seconds);
  const int moves = full ? 20 : 4;
  if (!PacedRtp::EnterLoopbackNamespace("fpga_rx_road_bench")) return 0;
  char dir[] = "/tmp/fpgarxroadXXXXXX";
  if (!::mkdtemp(dir)) return 1;
  const std::string root = dir;
  SysEnv::SetRoot(root);
  SysEnv::Testing::RunCommand({"mkdir", "-p", root + "/dev", root + "/proc/net", root + "/sim/board"});
  SysEnv::Testing::RunCommand({"ln", "-s", "/proc/self/net/igmp", root + "/proc/net/igmp"});

  const std::vector<double> rates = full ? std::vector<double>{20, 60, 200} : std::vector<double>{20};
  const bool multicat = PacedRtp::Have("multicat");
  if (!multicat) std::printf("multicat is not installed: its columns are empty\n");
  std::vector<Rate_t> ours, peers;
  std::vector<double> oursMoves, oursProgrammed, peerMoves;
  {
    Unit unit(root);
    WindowMemory memory(unit.window);
    IpRxInterface receiver(unit.engine, memory, unit.schedule);
    receiver.Initialize();
    StatusThread status([&] { receiver.UpdateStatus(); });
    PortModel model(root, unit.window);
    for (double mbps : rates)
      ours.push_back(RunRate(mbps, seconds, [&] { return model.counts.of[0].load(); }, [&] { return model.Cpu(); },
                             multicat));
    oursMoves = Moves(
        moves, model.counts,
        [&](const char* group) {
          receiver.HandleVars("mpegiprxDestinationIp", Talon::COid(".2"), Talon::CParam(group));
          receiver.ApplySettings();
          receiver.UpdateRx();
        },
        &oursProgrammed);
  }
  {
    Unit unit(root);
    MpegIpReceive receiver(unit.engine, unit.schedule);
    Counts counts;
    receiver.Subscribe(counts.Functor());
    receiver.Initialize();
    StatusThread status([&] { receiver.UpdateStatus(); });
    for (double mbps : rates)
      peers.push_back(RunRate(mbps, seconds, [&] { return counts.of[0].load(); }, [] { return 0.0; }, false));
    peerMoves = Moves(moves, counts, [&](const char* group) {
      unit.engine.SendOp("talon.uigate", "mpegiprxDestinationIp", Talon::COid(".2"), Talon::CParam(group));
      receiver.ApplySettings();
    });
    receiver.Unsubscribe(counts.Functor());
  }

  bool goals = true;
  std::printf("%8s %16s %16s %8s %14s %11s %16s %12s\n", "Mbit/s", "ctl CPU/Mbps FPGA", "ctl CPU/Mbps sw", "ratio",
              "model CPU/Mbps", "model loss", "multicat CPU/Mbps", "multicat wrote");
  for (size_t i = 0; i < rates.size(); ++i) {
    const Rate_t& o = ours[i];
    const Rate_t& p = peers[i];
    const double ratio = p.controllerCpu > 0 ? o.controllerCpu / p.controllerCpu : 0;
    std::printf("%8.1f %16.3e %16.3e %8.3f %14.3e %10.4f%% %16.3e %11.2f%%\n", o.mbps, o.controllerCpu,
                p.controllerCpu, ratio, o.modelCpu, o.modelLoss * 100, o.multicatCpu, o.multicatWritten * 100);
    if (ratio > 0.05) goals = false;
    if (rates[i] <= 60 && o.modelLoss > 0) goals = false;
  }
  const double p50o = Percentile(oursMoves, 0.5), p99o = Percentile(oursMoves, 0.99);
  const double p50p = Percentile(peerMoves, 0.5), p99p = Percentile(peerMoves, 0.99);
  std::printf("programming to first packet over %d moves (ms): FPGA p50 %.1f p99 %.1f, software p50 %.1f p99 %.1f, "
              "p99 ratio %.2f\n",
              moves, p50o, p99o, p50p, p99p, p99p > 0 ? p99o / p99p : 0);
  std::printf("  of which the controller's programming (the write to the registers written): p50 %.2f p99 %.2f; the "
              "rest is the port model following its window\n",
              Percentile(oursProgrammed, 0.5), Percentile(oursProgrammed, 0.99));
  if (p99p > 0 && p99o > p99p) goals = false;
  std::printf("goals (controller CPU/Mbps <= 0.05x the software receiver's; the model loss-free to 60 Mbit/s; "
              "programming p99 <= 1.0x): %s\n",
              goals ? "met" : "NOT met");
  SysEnv::Testing::RunCommand({"rm", "-rf", root});
  return 0;
}
