// The input selection's failover time with real streams (software/server/main/tests/stream/
// FailoverRig.h): kestreld's server in process, ffmpeg into the MPEG-over-IP primary and into
// the input stage's ASI port. For each switchover interval the primary's sender is killed
// and the gap on air measured, from the last packet of the primary to the first of the
// backup at the stage's output; the primary then comes back and is restored before the next
// kill. No outside program switches these inputs, so the figure is compared with the budget
// the design allows beyond the interval: one status period (2000 ms), the bitrate window
// of the receiver (2000 ms) and the switch's pulse (100 ms); goal max(gap - interval) /
// budget <= 1. Then both senders die (triggers 2/3, so each side's loss could switch): the
// stage may toggle at most once per re-arm (5000 ms) plus interval.
//
//   failover_bench           one kill at 1000 ms (the CTest smoke run)
//   failover_bench --full    0, 500, 1000 and 3000 ms, 10 kills each, then both dead 30 s
// Exit status 0 when every kill was followed by a failover and a restore (the goals are
// reported, not enforced: a loaded machine delays the shared schedule), or when ffmpeg is
// missing (nothing measured).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FailoverRig.h"

using namespace FailoverTest;

namespace {

constexpr long kBudgetMs = 2000 + 2000 + 100;
constexpr long kRearmMs = 5000;

bool Measure(const std::string& streams, unsigned interval, int kills) {
  FailoverRig rig(streams);
  const std::string error = rig.Start(interval);
  if (!error.empty()) {
    std::printf("interval %u ms: %s\n", interval, error.c_str());
    return false;
  }
  std::vector<long> excess;
  for (int k = 0; k < kills; ++k) {
    // On the primary, past the re-arm of the last switch.
    std::this_thread::sleep_for(std::chrono::milliseconds(kRearmMs + 1500));
    rig.ForgetOnAir();
    if (!WaitUntil([&] { return rig.Last(0) != 0; }, 10000)) {
      std::printf("interval %u ms: the primary is not on air before kill %d\n", interval, k + 1);
      return false;
    }
    rig.StopPrimary();
    const uint64_t last = rig.Last(0);
    const uint64_t first = rig.WaitOnAir(1, last, 60000);
    if (!first) {
      std::printf("interval %u ms: no failover after kill %d\n", interval, k + 1);
      return false;
    }
    excess.push_back(static_cast<long>(first - last) - static_cast<long>(interval));
    rig.StartPrimary();
    if (!rig.WaitOnAir(0, first, 60000)) {
      std::printf("interval %u ms: no restore after kill %d\n", interval, k + 1);
      return false;
    }
  }
  std::sort(excess.begin(), excess.end());
  const long p50 = excess[excess.size() / 2], worst = excess.back();
  const double ratio = double(worst) / double(kBudgetMs);
  std::printf("interval %5u ms: %2d kills, gap - interval p50 %5ld ms, max %5ld ms; budget %ld ms, ratio %.2f (goal <= 1: %s)\n",
              interval, kills, p50, worst, kBudgetMs, ratio, ratio <= 1.0 ? "met" : "missed");
  std::fflush(stdout);
  return true;
}

bool BothDead(const std::string& streams, unsigned interval, unsigned seconds) {
  FailoverRig rig(streams);
  const std::string error = rig.Start(interval, 2, 3);
  if (!error.empty()) {
    std::printf("both dead: %s\n", error.c_str());
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kRearmMs + 1500));
  const size_t before = rig.Switches().size();
  rig.StopPrimary();
  rig.StopBackup();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const size_t toggles = rig.Switches().size() - before;
  const size_t allowed = 1 + seconds * 1000 / (kRearmMs + interval);
  std::printf("both dead %u s, interval %u ms: %zu toggles (allowed %zu: %s)\n", seconds, interval, toggles, allowed,
              toggles <= allowed ? "met" : "missed");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
  if (!HaveFfmpeg()) {
    std::printf("failover_bench: ffmpeg is not installed; nothing measured\n");
    return 0;
  }
  char dir[] = "/tmp/kfbXXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string streams = dir;
  bool ok = MakeStream(streams + "/primary.ts", false) && MakeStream(streams + "/backup.ts", true);
  if (!ok) std::printf("failover_bench: ffmpeg cannot make the streams\n");
  if (ok && !full) ok = Measure(streams, 1000, 1);
  if (ok && full) {
    for (unsigned interval : {0u, 500u, 1000u, 3000u}) ok = Measure(streams, interval, 10) && ok;
    ok = BothDead(streams, 1000, 30) && ok;
  }
  std::error_code ec;
  std::filesystem::remove_all(streams, ec);
  return ok ? 0 : 1;
}
