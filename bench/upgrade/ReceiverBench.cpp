// The SoC's package receiver against socat, 64 MiB on loopback, one run each: socat sends
// the package to the receiver, which has it in place (written, synced, renamed) at the end;
// the peer is socat receiving the same stream into a file and then syncing it. The ratio
// is the receiver's rate over socat's (goal at least 0.5).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "HisiReceiveUpgradeFile.h"
#include "UpgradeBenchSupport.h"
#include "sysenv/SysPath.h"

using namespace UpgradeBench;

namespace {

// socat into a file, then the file synced: seconds.
double SocatToFile(const Workspace& w) {
  const unsigned short port = FreePort();
  const std::string out = w.Dir() + "/socat.out";
  const pid_t listener = SocatListen(port, out);
  const auto sent = std::chrono::steady_clock::now();
  Wait(SocatSend(w.Package(), port));
  Wait(listener);
  const int fd = open(out.c_str(), O_RDONLY | O_CLOEXEC);
  fsync(fd);
  close(fd);
  return Seconds(std::chrono::steady_clock::now() - sent);
}

// The receiver: seconds from the sender's start until the package is in place.
double Receiver(const Workspace& w) {
  SysEnv::SetRoot(w.Dir());
  std::filesystem::create_directories(w.Dir() + "/cache");
  HisiReceiveUpgradeFile::Settings_t s;
  s.controllerAddress = "127.0.0.1";
  s.listenAddress = "127.0.0.1";
  s.port = 0;
  HisiReceiveUpgradeFile receiver(s);
  WaitUntil([&] { return receiver.GetPort() != 0; }, 10000);
  const std::string target = w.Dir() + "/cache/update.zip";
  const auto start = std::chrono::steady_clock::now();
  const pid_t sender = SocatSend(w.Package(), receiver.GetPort());
  WaitUntil([&] {
    struct stat st;
    return stat(target.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == kPackageBytes;
  });
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  Wait(sender);
  return seconds;
}

void BM_ReceiverAgainstSocat(benchmark::State& state) {
  Workspace w;
  for (auto _ : state) {
    const double socat = SocatToFile(w);
    const double receiver = Receiver(w);
    state.SetIterationTime(receiver);
    state.counters["socat_MBps"] = MBps(socat);
    state.counters["receiver_MBps"] = MBps(receiver);
    state.counters["ratio"] = socat / receiver;
  }
}
BENCHMARK(BM_ReceiverAgainstSocat)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
