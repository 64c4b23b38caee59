// MPEG-over-IP receive benchmark: the unit's receiver against the programs users receive
// with, side by side on one multicast group in one run.
//
// In a network namespace of its own (skipped without one) a paced RTP sender of ours
// (1316-byte payloads of seven packets, the first of a private PID carrying a 32-bit
// counter, sendmmsg) sends to 239.5.5.5:5500 on loopback, received at once by:
//   ours    MpegIpReceive (its socket input, RTP) with a subscriber counting the private PID;
//   ffmpeg  ffmpeg -i rtp://239.5.5.5:5500 -c copy -f null - (CPU only: it reports no count);
//   socat   socat -u UDP4-RECV:...,ip-add-membership OPEN:/dev/null (bytes it wrote).
// Per rate: loss (share of datagrams not received) and CPU (utime + stime over the sending
// time; ours is the receive thread's) per Mbit/s, and the ratios the goals name.
//
//   mpegip_bench           one second at 50 Mbit/s: what CTest runs
//   mpegip_bench --full    50, 100, 200 and 1000 Mbit/s, 60 s each (--seconds N to change)
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MpegIpReceive.h"
#include "PacedRtp.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/NetNamespace.h"
#include "talon/CServerDataEngine.h"

namespace {

const char* const kGroup = "239.5.5.5";
const uint16_t kPort = 5500;
using PacedRtp::Cpu;
using PacedRtp::Have;
using PacedRtp::kPayload;
using PacedRtp::kRtpHeader;
using PacedRtp::NowNs;
using PacedRtp::Spawn;
using PacedRtp::Stop;
using PacedRtp::ThreadStat;
using PacedRtp::WrittenBytes;
constexpr uint16_t kCounterPid = 0x1FF0;

// Counts the counter PID's packets.
class CountingSubscriber {
 public:
  void Packet(const Vireo::TsPacket& packet) {
    if (packet.GetPid() == kCounterPid) m_Count.fetch_add(1, std::memory_order_relaxed);
  }
  MpegIpReceive::PacketFunctor_t Functor() {
    return XP::INTERNAL::GetFunctorFactory(&CountingSubscriber::Packet).Bind<&CountingSubscriber::Packet>(this);
  }
  uint64_t Count() const { return m_Count.load(); }

 private:
  std::atomic<uint64_t> m_Count{0};
};

uint64_t Send(double mbps, double seconds) { return PacedRtp::Send(kGroup, kPort, kCounterPid, mbps, seconds); }

struct Row_t {
  double mbps = 0;
  double oursLoss = 0, socatLoss = -1;
  double oursCpu = 0, ffmpegCpu = -1, socatCpu = -1;  // CPU seconds per second per Mbit/s
};

Row_t RunRate(MpegIpReceive& receiver, CountingSubscriber& counter, double mbps, double seconds, bool ffmpeg,
              bool socat) {
  Row_t row;
  row.mbps = mbps;
  const std::string group = std::string(kGroup) + ":" + std::to_string(kPort);
  pid_t ff = ffmpeg ? Spawn({"ffmpeg", "-nostdin", "-loglevel", "quiet", "-i",
                             "rtp://" + group + "?buffer_size=8388608&fifo_size=1000000&overrun_nonfatal=1", "-c",
                             "copy", "-f", "null", "-"})
                    : -1;
  pid_t so = socat ? Spawn({"socat", "-u",
                            "UDP4-RECV:" + std::to_string(kPort) + ",reuseaddr,rcvbuf=8388608,ip-add-membership=" +
                                kGroup + ":127.0.0.1",
                            "OPEN:/dev/null"})
                   : -1;
  // Warm-up: everyone joined and ffmpeg past its probing.
  Send(mbps, 2.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const std::string ours = ThreadStat("Vireo-IpRx");
  const std::string ffStat = "/proc/" + std::to_string(ff) + "/stat";
  const std::string soStat = "/proc/" + std::to_string(so) + "/stat";
  const double oursCpu0 = Cpu(ours), ffCpu0 = ff > 0 ? Cpu(ffStat) : 0, soCpu0 = so > 0 ? Cpu(soStat) : 0;
  const uint64_t count0 = counter.Count(), written0 = so > 0 ? WrittenBytes(so) : 0;
  const uint64_t t0 = NowNs();
  const uint64_t sent = Send(mbps, seconds);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // what is in flight arrives
  const double elapsed = static_cast<double>(NowNs() - t0) / 1e9;
  const double rate = sent * kPayload * 8.0 / 1e6 / seconds;  // Mbit/s actually sent
  row.mbps = rate;
  row.oursCpu = (Cpu(ours) - oursCpu0) / elapsed / rate;
  row.oursLoss = sent ? 1.0 - static_cast<double>(counter.Count() - count0) / static_cast<double>(sent) : 0;
  if (ff > 0) row.ffmpegCpu = (Cpu(ffStat) - ffCpu0) / elapsed / rate;
  if (so > 0) {
    row.socatCpu = (Cpu(soStat) - soCpu0) / elapsed / rate;
    const double got = static_cast<double>(WrittenBytes(so) - written0) / (kRtpHeader + kPayload);
    row.socatLoss = sent ? 1.0 - got / static_cast<double>(sent) : 0;
  }
  Stop(ff);
  Stop(so);
  (void)receiver;
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false;
  double seconds = 1;
  PacedRtp::ParseArgs(argc, argv, full, seconds);
  if (!PacedRtp::EnterLoopbackNamespace("mpegip_bench")) return 0;

  char root[] = "/tmp/mipbenchXXXXXX";
  if (!::mkdtemp(root)) return 1;
  SysEnv::SetRoot(root);
  Talon::CServerDataEngine engine("");
  PacedRtp::AddLoopbackEth0(engine);
  auto set = [&](const char* label, const char* inst, const std::string& value) {
    engine.UpdateVar(label, Talon::COid(inst), value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
  };
  set("inputPrimarySrc", ".0", ".2");
  set("inputInputActive", ".0", "1");
  XP::CSchedule schedule;
  int status = 0;
  {
    MpegIpReceive receiver(engine, schedule);
    CountingSubscriber counter;
    receiver.Subscribe(counter.Functor());
    set("inputsrcState", ".2", "1");
    set("mpegiprxDestinationIp", ".2", kGroup);
    set("mpegiprxDestinationPort", ".2", std::to_string(kPort));
    receiver.Initialize();
    if (!receiver.IsRunning()) {
      std::printf("mpegip_bench: the receiver did not start\n");
      status = 1;
    }
    const bool ffmpeg = Have("ffmpeg"), socat = Have("socat");
    if (!ffmpeg) std::printf("ffmpeg is not installed: its column is empty\n");
    if (!socat) std::printf("socat is not installed: its column is empty\n");
    const std::vector<double> rates = full ? std::vector<double>{50, 100, 200, 1000} : std::vector<double>{50};
    std::printf("%8s %10s %10s %14s %14s %14s %10s %10s\n", "Mbit/s", "loss ours", "loss socat", "CPU/Mbps ours",
                "CPU/Mbps ffmpeg", "CPU/Mbps socat", "ffm/ours", "ours/socat");
    bool goals = true;
    for (double mbps : rates) {
      const Row_t r = RunRate(receiver, counter, mbps, seconds, ffmpeg, socat);
      const double vsFfmpeg = r.ffmpegCpu > 0 ? r.ffmpegCpu / r.oursCpu : 0;
      const double vsSocat = r.socatCpu > 0 ? r.oursCpu / r.socatCpu : 0;
      std::printf("%8.1f %9.4f%% %9.4f%% %14.3e %14.3e %14.3e %10.2f %10.2f\n", r.mbps, r.oursLoss * 100,
                  r.socatLoss * 100, r.oursCpu, r.ffmpegCpu, r.socatCpu, vsFfmpeg, vsSocat);
      if (r.socatLoss >= 0 && r.oursLoss > r.socatLoss + 1e-9) goals = false;
      if (mbps >= 100 && ((r.ffmpegCpu > 0 && r.oursCpu > 0.5 * r.ffmpegCpu) || (r.socatCpu > 0 && vsSocat > 1.5)))
        goals = false;
    }
    std::printf("goals (loss <= socat's; CPU/Mbps <= 0.5x ffmpeg's and <= 1.5x socat's from 100 Mbit/s): %s\n",
                goals ? "met" : "NOT met");
    receiver.Unsubscribe(counter.Functor());
  }
  SysEnv::Testing::RunCommand({"rm", "-rf", root});
  return status;
}
