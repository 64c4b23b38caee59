// The controller's package sender (HisiUpgradeControl::SendFile) against socat, 64 MiB on
// loopback into socat writing to /dev/null, one run each: unpaced against socat sending the
// same file (goal at least 0.5), and paced (a 100 ms pause after every 1025 chunks of
// 1 KiB) against that pacing's bound of 1025 KiB per 100 ms (goal at least 0.9).
#include <benchmark/benchmark.h>

#include "HisiUpgradeControl.h"
#include "UpgradeBenchSupport.h"
#include "sysenv/SysPath.h"
#include "talon/CServerDataEngine.h"

using namespace UpgradeBench;

namespace {

class NoWindow : public IMemAdapter {
 public:
  using IMemAdapter::Read;
  using IMemAdapter::Write;
  unsigned Read(unsigned) override { return 0; }
  void Write(unsigned, unsigned) override {}
  bool IsValid() const override { return true; }
};

// Pauses that take no time: the sender unpaced.
class NoPause : public HisiSleeper {
 public:
  bool Sleep(unsigned) override { return true; }
};

double SocatSending(const Workspace& w) {
  const unsigned short port = FreePort();
  const pid_t listener = SocatListen(port, "/dev/null");
  const auto start = std::chrono::steady_clock::now();
  Wait(SocatSend(w.Package(), port));
  Wait(listener);
  return Seconds(std::chrono::steady_clock::now() - start);
}

double SendFile(HisiUpgradeControl& control, const Workspace& w) {
  const unsigned short port = FreePort();
  const pid_t listener = SocatListen(port, "/dev/null");
  const auto start = std::chrono::steady_clock::now();
  const int rc = control.SendFile("127.0.0.1", std::to_string(port).c_str(), w.Package().c_str());
  Wait(listener);
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  return rc == 0 ? seconds : 1e9;
}

struct Rig_t {
  Workspace w;
  Talon::CServerDataEngine engine{""};
  XP::CSchedule schedule;  // never processed
  NoWindow fpga;
};

void BM_SendFileUnpacedAgainstSocat(benchmark::State& state) {
  Rig_t rig;
  SysEnv::SetRoot(rig.w.Dir());
  NoPause noPause;
  HisiUpgradeControl control(rig.engine, rig.schedule, rig.fpga, &noPause);
  for (auto _ : state) {
    const double socat = SocatSending(rig.w);
    const double sender = SendFile(control, rig.w);
    state.SetIterationTime(sender);
    state.counters["socat_MBps"] = MBps(socat);
    state.counters["sendfile_MBps"] = MBps(sender);
    state.counters["ratio"] = socat / sender;
  }
}
BENCHMARK(BM_SendFileUnpacedAgainstSocat)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SendFilePacedAgainstItsBound(benchmark::State& state) {
  Rig_t rig;
  SysEnv::SetRoot(rig.w.Dir());
  HisiUpgradeControl control(rig.engine, rig.schedule, rig.fpga);
  const double chunks = static_cast<double>(kPackageBytes) / HisiUpgradeControl::kChunk;
  const double bound = (chunks / (HisiUpgradeControl::kChunksPerPause + 1)) * HisiUpgradeControl::kPauseMs / 1000.0;
  for (auto _ : state) {
    const double sender = SendFile(control, rig.w);
    state.SetIterationTime(sender);
    state.counters["bound_MBps"] = MBps(bound);
    state.counters["sendfile_MBps"] = MBps(sender);
    state.counters["ratio"] = bound / sender;
  }
}
BENCHMARK(BM_SendFilePacedAgainstItsBound)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
