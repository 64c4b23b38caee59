// The "pcap" plug-in beside the tools users replay and capture with, on one veth pair
// (eth0 -> eth1) in a network namespace of the bench's own, in one run:
//   OutputRate / TcpreplayTopspeed: frames/s of 1358-byte frames (7 x 188 bytes of TS in
//     IPv4/UDP/RTP-sized framing) through PcapNetOutputIf, scheduled as due, against
//     `tcpreplay --topspeed` of the same frames; goal: ratio >= 0.8.
//   OutputJitter / TcpreplayJitter: frames stamped for 100 Mbit/s; the gaps tcpdump
//     (nanosecond stamps) sees on eth1 against the scheduled gap, p50 and p99 of the error,
//     against `tcpreplay -M 100` measured the same way; goal: p99 ratio <= 1.5.
//   InputLossFree / TcpdumpLossFree: the highest tcpreplay rate (Mbit/s, doubling) that
//     PcapNetInputIf captures without loss, against `tcpdump -w /dev/null`; goal: >= 0.8.
// NETCAP_BENCH_FULL=1 gives the full figures; otherwise short runs, as CTest's smoke run wants.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "PcapNetInputIf.h"
#include "PcapNetOutputIf.h"
#include "Time.h"
#include "sysenv/testing/NetNamespace.h"

// The child processes started by Spawn inherit this environment. It is declared at global scope
// because inside the unnamed namespace it would name a different variable.
extern char** environ;

namespace {

// Ethernet, IPv4 and UDP headers plus seven TS packets: 14 + 20 + 8 + 1316 = 1358. MakeFrame
// writes the IP and UDP lengths as literals, so a new payload size has to be changed there too.
const unsigned int kFrameSize = 14 + 20 + 8 + 1316;

// State shared by Prepare and the benchmarks. full must stay the first member, since members
// initialise in declaration order and the frame counts read it. The result pairs at the end carry
// a plug-in figure to the benchmark of the tool it is compared with; 0 means not measured.
struct Setup {
  bool full = std::getenv("NETCAP_BENCH_FULL") != nullptr;
  unsigned int rateFrames = full ? 200000 : 2000;
  unsigned int jitterFrames = full ? 20000 : 500;
  unsigned int inputFrames = full ? 100000 : 2000;
  bool netns = false;
  std::string dir;
  std::string framesFile;
  std::vector<std::vector<uint8_t>> frames;
  double outputRate = 0, tcpreplayRate = 0;
  double jitterP99 = 0, tcpreplayP99 = 0;
  double inputMbps = 0, tcpdumpMbps = 0;
};

// Built on the first call, which main makes through Prepare, so the environment is read once at
// that point.
Setup& S() {
  static Setup setup;
  return setup;
}

// Starts a program found through PATH, with stdout and stderr both going to out. The argv pointers
// refer to the strings in args, which outlive the spawn call. Gives -1 when the program can't be
// started; otherwise the caller has to reap the child with Wait.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they were added: stdout must be opened before stderr is
  // duplicated from it. O_TRUNC empties the log for each run, so the parsers find no figures of an
  // earlier one.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Exit code of the child, or -1 when a signal ended it. A wait interrupted by a signal is taken up
// again.
int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that can't be opened reads as an empty string, which StartCapture relies on while tcpdump
// has not created its file yet.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The destination address and port in head must agree with what InputLossFree configures and with
// TcpdumpLossFree's filter, and the source MAC with the filter in StartCapture; otherwise the
// frames are sent but not counted.
std::vector<uint8_t> MakeFrame(uint32_t seq) {
  std::vector<uint8_t> f(kFrameSize, 0x47);
  const uint8_t head[] = {0x01, 0x00, 0x5e, 0x0b, 0x16, 0x21, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00,
                          0x45, 0, 0x05, 0x40, 0, 0, 0, 0, 1, 17, 0, 0, 10, 9, 0, 1, 227, 11, 22, 33,
                          0x04, 0xd2, 0x04, 0xd2, 0x05, 0x2c, 0, 0};
  std::copy(std::begin(head), std::end(head), f.begin());
  // The sequence number goes, high byte first, into the first four payload bytes, at 14 + 20 + 8 =
  // 42.
  f[42] = static_cast<uint8_t>(seq >> 24);
  f[43] = static_cast<uint8_t>(seq >> 16);
  f[44] = static_cast<uint8_t>(seq >> 8);
  f[45] = static_cast<uint8_t>(seq);
  return f;
}

// Builds a classic pcap file in memory and writes it in one go. put32 emits the low byte first
// whatever the host's order, so the magic tells readers that the file is little-endian with
// microsecond stamps.
bool WriteFrames(const std::string& path, const std::vector<std::vector<uint8_t>>& frames, double gapUs) {
  std::vector<uint8_t> out;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(0xa1b2c3d4);
  put32(0x00040002);
  put32(0);
  put32(0);
  put32(65535);
  put32(1);
  for (size_t i = 0; i < frames.size(); ++i) {
    // Each stamp is computed from the index, not by adding up rounded gaps, so rounding errors
    // don't accumulate. With a gap of 108.64 µs, frame 3 is at 325.92, rounded to 326, and gets
    // the stamp 1 s + 326 µs.
    uint64_t t = 1000000 + static_cast<uint64_t>(std::llround(gapUs * static_cast<double>(i)));
    put32(static_cast<uint32_t>(t / 1000000));
    put32(static_cast<uint32_t>(t % 1000000));
    put32(static_cast<uint32_t>(frames[i].size()));
    put32(static_cast<uint32_t>(frames[i].size()));
    out.insert(out.end(), frames[i].begin(), frames[i].end());
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(f);
}

// Capture times (ns) of a nanosecond capture file.
std::vector<uint64_t> CaptureTimes(const std::string& path) {
  std::string bytes = ReadAll(path);
  std::vector<uint64_t> times;
  auto get32 = [&](size_t at) {
    // Through uint8_t first: a plain char may be signed, and a byte above 0x7F would then spread
    // its sign over the higher bits.
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
  };
  // Without a complete 24-byte file header there is nothing to read, and the result stays empty.
  if (bytes.size() < 24) return times;
  // The magic tells whether the fraction field counts nanoseconds or microseconds; the latter are
  // multiplied by 1000 below.
  bool nano = get32(0) == 0xa1b23c4d;
  // A record is a 16-byte header followed by caplen bytes, so a whole 1358-byte frame moves the
  // position on by 1374. A record header cut off at the end of the file ends the loop.
  for (size_t at = 24; at + 16 <= bytes.size();) {
    uint32_t caplen = get32(at + 8);
    times.push_back(static_cast<uint64_t>(get32(at)) * 1000000000ull + get32(at + 4) * (nano ? 1ull : 1000ull));
    at += 16 + caplen;
  }
  return times;
}

// tcpdump on eth1 writing nanosecond stamps of our frames to path; ready when it listens.
pid_t StartCapture(const std::string& path, const std::string& log) {
  ::unlink(path.c_str());
  // The filter on the source MAC keeps the kernel's own traffic on the link out of the gaps. -U
  // and immediate mode pass packets on without buffering them up.
  pid_t pid = Spawn({"tcpdump", "-i", "eth1", "-U", "--immediate-mode", "--time-stamp-precision=nano", "-B", "8192",
                     "-w", path, "-Z", "root", "ether src 02:00:00:00:00:01"}, log);
  // The 24-byte file header shows that tcpdump has opened its capture. The old file was unlinked
  // first, or its header would end this wait at once. Gives up after about 3 s (300 x 10 ms) and
  // returns the pid all the same.
  for (int i = 0; i < 300; ++i) {
    if (ReadAll(path).size() >= 24) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return pid;
}

// The pause lets the last frames reach tcpdump before SIGINT makes it finish. Waiting for its exit
// means that the file is complete when CaptureTimes reads it.
void StopCapture(pid_t pid) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(pid, SIGINT);
  Wait(pid);
}

// p50 and p99 of |gap - scheduled| in µs.
std::pair<double, double> GapErrors(const std::vector<uint64_t>& times, double gapUs) {
  std::vector<double> errors;
  // n stamps give n - 1 gaps. Stamps 110640 ns apart are 110.64 µs, an error of 2 µs against
  // 108.64. A lost frame shows up as one gap of about double length.
  for (size_t i = 1; i < times.size(); ++i) errors.push_back(std::fabs((times[i] - times[i - 1]) / 1000.0 - gapUs));
  if (errors.empty()) return {0, 0};
  std::sort(errors.begin(), errors.end());
  // Indices into the sorted errors: 500 frames give 499 errors, so p50 is element 249 and p99
  // element 494.
  return {errors[errors.size() / 2], errors[std::min(errors.size() - 1, errors.size() * 99 / 100)]};
}

// Takes the number in front of " pps" after "Rated:" in tcpreplay's summary, by going back from "
// pps" to the space before it. Gives 0 when either text is absent.
double TcpreplayPps(const std::string& log) {
  std::string text = ReadAll(log);
  size_t rated = text.find("Rated:");
  if (rated == std::string::npos) return 0;
  size_t pps = text.find(" pps", rated);
  if (pps == std::string::npos) return 0;
  size_t start = text.rfind(' ', pps - 1);
  return std::atof(text.substr(start + 1, pps - start - 1).c_str());
}

// Queues the frames with their due times and returns only when the output has none pending, so a
// caller can time the whole run around it. slices must not be empty, as it is indexed modulo its
// size.
void Send(PcapNetOutputIf& output, const std::vector<std::vector<uint8_t>>& frames, uint64_t start, double gapUs,
          std::vector<XP::CSlice<unsigned char>>& slices) {
  for (size_t i = 0; i < frames.size(); ++i) {
    while (output.GetPendingFrames() > 8000) std::this_thread::yield();
    // A gap of 0 gives all frames the same stamp, which makes them due at once. Otherwise the
    // offset is taken from the index: at 108.64 µs, frame 2 is due 217 µs after start.
    uint64_t stamp = start + static_cast<uint64_t>(gapUs * static_cast<double>(i));
    // The slices are used in rotation: frame 1024 carries the bytes of frame 0 again. The sequence
    // numbers therefore repeat, which the output benchmarks don't notice, as they look at times
    // only.
    output.SendFrame(Vireo::EthFrame(slices[i % slices.size()], stamp));
  }
  while (output.GetPendingFrames() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Clones at most 1024 frames before the clock starts, so that copying payload is not part of the
// measured run.
std::vector<XP::CSlice<unsigned char>> Slices(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<XP::CSlice<unsigned char>> slices;
  for (size_t i = 0; i < std::min<size_t>(frames.size(), 1024); ++i)
    slices.push_back(XP::CSlice<unsigned char>::Clone(frames[i].data(), static_cast<unsigned int>(frames[i].size())));
  return slices;
}

void OutputRate(benchmark::State& state) {
  if (!S().netns) return state.SkipWithError("no network namespace");
  std::vector<std::vector<uint8_t>> frames(S().frames.begin(), S().frames.begin() + S().rateFrames);
  std::vector<XP::CSlice<unsigned char>> slices = Slices(frames);
  PcapNetOutputIf output;
  output.SetTimeout(10000000);
  output.ConfigureIf("eth0");
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // Stamped with the current time and no gap, so the schedule doesn't hold frames back and the
    // rate is the output's own. Send returns after the queue has drained, so queued frames don't
    // count as sent too early.
    Send(output, frames, XP::Time::GetTicks1M(), 0, slices);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    S().outputRate = frames.size() / s;
  }
  state.counters["frames_per_s"] = S().outputRate;
}

void TcpreplayTopspeed(benchmark::State& state) {
  if (!S().netns) return state.SkipWithError("no network namespace");
  std::string file = S().dir + "/rate.pcap";
  // The gap of 100 µs has no effect on the result, since --topspeed ignores the stamps.
  WriteFrames(file, std::vector<std::vector<uint8_t>>(S().frames.begin(), S().frames.begin() + S().rateFrames), 100);
  for (auto _ : state) {
    std::string log = S().dir + "/tcpreplay.log";
    pid_t pid = Spawn({"tcpreplay", "-i", "eth0", "--topspeed", file}, log);
    if (pid < 0 || Wait(pid) != 0) return state.SkipWithError("tcpreplay failed");
    S().tcpreplayRate = TcpreplayPps(log);
  }
  state.counters["frames_per_s"] = S().tcpreplayRate;
  // Uses the figure OutputRate left in S(), so that benchmark has to run first. The ratio is 0
  // when no rate could be read from the log.
  state.counters["ratio_vs_tcpreplay"] = S().tcpreplayRate > 0 ? S().outputRate / S().tcpreplayRate : 0;
}

// 1358 x 8 = 10864 bits at 100 bits per µs is 108.64 µs.
const double kGap100M = kFrameSize * 8 / 100.0;  // µs between frames at 100 Mbit/s

void OutputJitter(benchmark::State& state) {
  if (!S().netns) return state.SkipWithError("no network namespace");
  std::vector<std::vector<uint8_t>> frames(S().frames.begin(), S().frames.begin() + S().jitterFrames);
  std::vector<XP::CSlice<unsigned char>> slices = Slices(frames);
  PcapNetOutputIf output;
  output.ConfigureIf("eth0");
  std::pair<double, double> errors;
  for (auto _ : state) {
    std::string capture = S().dir + "/jitter.pcap";
    pid_t dump = StartCapture(capture, S().dir + "/tcpdump.log");
    // The first frame is due 20 ms from now, so that the schedule isn't already late while the
    // queue is being filled.
    Send(output, frames, XP::Time::GetTicks1M() + 20000, kGap100M, slices);
    StopCapture(dump);
    errors = GapErrors(CaptureTimes(capture), kGap100M);
  }
  // Kept for TcpreplayJitter, which divides it by its own p99.
  S().jitterP99 = errors.second;
  state.counters["gap_error_p50_us"] = errors.first;
  state.counters["gap_error_p99_us"] = errors.second;
}

void TcpreplayJitter(benchmark::State& state) {
  if (!S().netns) return state.SkipWithError("no network namespace");
  std::string file = S().dir + "/jitter-source.pcap";
  WriteFrames(file, std::vector<std::vector<uint8_t>>(S().frames.begin(), S().frames.begin() + S().jitterFrames), kGap100M);
  std::pair<double, double> errors;
  for (auto _ : state) {
    std::string capture = S().dir + "/jitter-tcpreplay.pcap";
    pid_t dump = StartCapture(capture, S().dir + "/tcpdump.log");
    // Paced by -M 100, which works out to the gap that OutputJitter schedules, so both errors are
    // taken against the same kGap100M.
    pid_t pid = Spawn({"tcpreplay", "-i", "eth0", "-M", "100", file}, S().dir + "/tcpreplay.log");
    if (pid < 0 || Wait(pid) != 0) return state.SkipWithError("tcpreplay failed");
    StopCapture(dump);
    errors = GapErrors(CaptureTimes(capture), kGap100M);
  }
  S().tcpreplayP99 = errors.second;
  state.counters["gap_error_p50_us"] = errors.first;
  state.counters["gap_error_p99_us"] = errors.second;
  state.counters["p99_ratio_vs_tcpreplay"] = errors.second > 0 ? S().jitterP99 / errors.second : 0;
}

// Replays the input file at mbps; false when tcpreplay failed.
bool Replay(unsigned int mbps) {
  // input.pcap is written once by Prepare and holds inputFrames frames; only the rate differs
  // between calls.
  pid_t pid = Spawn({"tcpreplay", "-i", "eth0", "-M", std::to_string(mbps), S().dir + "/input.pcap"},
                    S().dir + "/tcpreplay.log");
  bool ok = pid >= 0 && Wait(pid) == 0;
  // Gives the receiver time to take the last frames before the caller reads its count or stops it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return ok;
}

// Must stay ascending: both searches stop at the first rate with loss and report the one before
// it. Loss at 1600 gives 800, and loss at 100 gives 0.
const unsigned int kRates[] = {100, 200, 400, 800, 1600, 3200, 6400};

void InputLossFree(benchmark::State& state) {
  if (!S().netns) return state.SkipWithError("no network namespace");
  unsigned int best = 0;
  for (auto _ : state) {
    for (unsigned int mbps : kRates) {
      // A fresh count for each rate. It is atomic because it can be raised while this thread is
      // busy in Replay; relaxed order is enough, as no other data depends on it.
      std::atomic<unsigned int> got{0};
      struct Counter {
        std::atomic<unsigned int>* got;
        void On(const Vireo::EthFrame&) { got->fetch_add(1, std::memory_order_relaxed); }
      } counter{&got};
      PcapNetInputIf input;
      input.Configure("eth1", XP::CIpAddress("227.11.22.33"), 1234);
      // Subscribed before Start so that the first frames are counted too. counter is declared
      // before input and so outlives it.
      input.Subscribe(XP::INTERNAL::GetFunctorFactory(&Counter::On).Bind<&Counter::On>(&counter));
      input.Start();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Replay has to come first: the count is meaningful only after the frames were sent and its
      // pause has passed.
      bool whole = Replay(mbps) && got.load() >= S().inputFrames;
      input.Stop();
      if (!whole) break;
      best = mbps;
    }
  }
  S().inputMbps = best;
  state.counters["loss_free_mbps"] = best;
}

void TcpdumpLossFree(benchmark::State& state) {
  if (!S().netns) return state.SkipWithError("no network namespace");
  unsigned int best = 0;
  for (auto _ : state) {
    for (unsigned int mbps : kRates) {
      std::string log = S().dir + "/tcpdump-null.log";
      pid_t dump = Spawn({"tcpdump", "-i", "eth1", "-w", "/dev/null", "-Z", "root", "dst host 227.11.22.33 and dst port 1234"}, log);
      // With /dev/null as the output there is no file header to poll for as in StartCapture, so a
      // fixed time is allowed for tcpdump to start listening.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      bool replayed = Replay(mbps);
      ::kill(dump, SIGINT);
      Wait(dump);
      // tcpdump's own account: everything reached its filter and the kernel dropped nothing
      // (what it had not written yet when stopped is no loss).
      std::string text = ReadAll(log);
      // Finds the summary line with this text and reads the number at its start: "2000 packets
      // received by filter" gives 2000. A missing line gives -1, which fails both checks below, so
      // a tcpdump without a summary doesn't pass as loss-free.
      auto number = [&](const char* tail) -> long {
        size_t at = text.find(tail);
        if (at == std::string::npos) return -1;
        size_t start = text.rfind('\n', at);
        return std::atol(text.c_str() + (start == std::string::npos ? 0 : start + 1));
      };
      bool whole = replayed && number(" packets received by filter") >= static_cast<long>(S().inputFrames) &&
                   number(" packets dropped by kernel") == 0;
      if (!whole) break;
      best = mbps;
    }
  }
  S().tcpdumpMbps = best;
  state.counters["loss_free_mbps"] = best;
  // inputMbps comes from InputLossFree, which has to run earlier in the same process.
  state.counters["ratio_vs_tcpdump"] = best > 0 ? S().inputMbps / best : 0;
}

// The order matters: each plug-in benchmark is registered ahead of the tool it is compared with,
// which reads its result from S(). One iteration each, since a single pass is already a complete
// measurement and a further one would overwrite its figures.
BENCHMARK(OutputRate)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TcpreplayTopspeed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OutputJitter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TcpreplayJitter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(InputLossFree)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TcpdumpLossFree)->Iterations(1)->Unit(benchmark::kMillisecond);

// Sets up the namespace, the link, the scratch directory and the frames, in that order, as each
// step needs those before it. The tools are probed here too, so if one is absent the benchmarks
// skip with an error instead of failing midway.
bool Prepare() {
  using namespace SysEnv::Testing;
  if (!EnterFreshNetNamespace()) return false;
  if (RunCommand({"ip", "link", "add", "eth0", "type", "veth", "peer", "name", "eth1"}) != 0) return false;
  if (!BringInterfaceUp("eth0") || !BringInterfaceUp("eth1")) return false;
  if (RunCommand({"tcpreplay", "-V"}) != 0 || RunCommand({"tcpdump", "--version"}) != 0) return false;
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/netcap-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return false;
  S().dir = tmpl;
  // Enough frames for the largest user, as the benchmarks each take a prefix of this list: 2000 in
  // a short run, 200000 in a full one.
  unsigned int n = std::max({S().rateFrames, S().jitterFrames, S().inputFrames});
  for (unsigned int i = 0; i < n; ++i) S().frames.push_back(MakeFrame(i));
  return WriteFrames(S().dir + "/input.pcap",
                     std::vector<std::vector<uint8_t>>(S().frames.begin(), S().frames.begin() + S().inputFrames), 100);
}

}  // namespace

int main(int argc, char** argv) {
  // The namespace first: a user namespace needs a process without threads.
  S().netns = Prepare();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // dir is empty when Prepare failed before creating it. Setting NETCAP_BENCH_KEEP leaves the
  // captures and logs in place for inspection.
  if (!S().dir.empty() && !std::getenv("NETCAP_BENCH_KEEP")) SysEnv::Testing::RunCommand({"rm", "-rf", S().dir});
  return 0;
}
