// Cost of a subsystem software load, each figure beside a peer measured in the same run:
//   Crc32:  the loader's CRC-32/MPEG-2 over 52,428,800 bytes against python3-crcmod's
//           "crc-32-mpeg" over the same bytes (the call alone, timed inside python), and the
//           bit-by-bit loop of the format's description for reference;
//   Load:   a whole 52,428,800-byte image into the simulated DDR window (read, CRC, one
//           32-bit write and read-back per word, CRC again) against dd bs=4M of the image
//           into the DDR file followed by cmp of the two.
// The image and the simulated board live in a temporary root of the bench's own.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CIoCommunicator.h"
#include "CSpiVixsSw.h"
#include "NullMemAdapter.h"
#include "simboard/Layout.h"
#include "sysenv/SysPath.h"

extern char** environ;

namespace {

const size_t kBytes = 52428800;  // the whole DDR window
const unsigned kDdrBase = 0x80000000u;

struct Root {
  Root() {
    char dir[] = "/tmp/flbXXXXXX";
    if (!mkdtemp(dir)) std::abort();
    path = dir;
    SysEnv::SetRoot(path);
    SysEnv::SetSimulated(true);
    std::string error;
    if (!SimBoard::CreateLayout(SimBoard::LayoutOptions(), &error)) std::abort();
    data.resize(kBytes);
    uint32_t x = 0x12345678u;
    for (uint8_t& b : data) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(x >> 24);
    }
    image = path + "/image.bin";
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), kBytes);
  }
  ~Root() {
    SysEnv::SetRoot("");
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path, image;
  std::vector<uint8_t> data;
};

Root& TheRoot() {
  static Root root;
  return root;
}

// Runs a command; its standard output (when asked) and whether it ended with status 0.
bool RunCommand(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string outFile = TheRoot().path + "/cmd.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid) return false;
  if (out) {
    std::ifstream in(outFile);
    std::getline(in, *out);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}


void BM_Crc32(benchmark::State& state) {
  const std::vector<uint8_t>& data = TheRoot().data;
  for (auto _ : state) {
    uint32_t crc = 0;
    CSpiVixsSw::Crc32CalculateValue(data.data(), data.size(), crc);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);

// The description's loop: one bit per step.
void BM_Crc32BitLoop(benchmark::State& state) {
  const std::vector<uint8_t>& data = TheRoot().data;
  for (auto _ : state) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : data) {
      crc ^= static_cast<uint32_t>(byte) << 24;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Crc32BitLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Crc32PeerCrcmod(benchmark::State& state) {
  const std::string script =
      "import sys, time, crcmod.predefined as p\n"
      "f = p.mkCrcFun('crc-32-mpeg'); d = open(sys.argv[1], 'rb').read()\n"
      "t = time.perf_counter(); c = f(d); e = time.perf_counter() - t\n"
      "print('%.9f %08x' % (e, c))\n";
  uint32_t ours = 0;
  CSpiVixsSw::Crc32CalculateValue(TheRoot().data.data(), kBytes, ours);
  for (auto _ : state) {
    std::string out;
    if (!RunCommand({"/usr/bin/python3", "-c", script, TheRoot().image}, &out)) {
      state.SkipWithError("python3-crcmod is not installed");
      break;
    }
    unsigned crc = 0;
    double seconds = 0;
    if (std::sscanf(out.c_str(), "%lf %x", &seconds, &crc) != 2 || crc != ours) {
      state.SkipWithError("crcmod's value differs");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Crc32PeerCrcmod)->UseManualTime()->Unit(benchmark::kMillisecond);

// One whole load of the image through a new loader; whether it verified.
bool LoadOnce(IMemAdapter& registers, CIoCommunicator& window) {
  CSpiVixsSw loader(registers);
  loader.SetPause([](unsigned) {});
  loader.SetBinFile("/image.bin");  // resolved under the bench's root
  loader.SetCommunicator(&window);
  loader.Initialize();
  bool done = false;
  return loader.WriteMaxDataChunk(done, false) == kBytes && done;
}

void BM_Load(benchmark::State& state) {
  TheRoot();  // the simulated board, also when this figure runs alone
  NullMemAdapter registers;  // the register device is not part of the figure
  CIoCommunicator window;
  if (!window.Initialize(kDdrBase, kBytes)) {
    state.SkipWithError("the simulated DDR window did not map");
    return;
  }
  // The loader's verdict line goes to standard output, which carries the figures: aside.
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null, 1);
  // The first load places the simulated DDR file's pages (a unit's window is there from the
  // start): untimed, so that the figure compares with dd writing the same, placed file.
  bool ok = LoadOnce(registers, window);
  for (auto _ : state) {
    if (!ok || !(ok = LoadOnce(registers, window))) {
      state.SkipWithError("the load failed");
      break;
    }
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null);
  if (!ok) return;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadPeerDdCmp(benchmark::State& state) {
  Root& root = TheRoot();
  const std::string ddr = SysEnv::Path("/sim/board/ddr");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = RunCommand({"dd", "if=" + root.image, "of=" + ddr, "bs=4M", "conv=notrunc", "status=none"}) &&
                    RunCommand({"cmp", root.image, ddr});
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!ok) {
      state.SkipWithError("dd or cmp failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_LoadPeerDdCmp)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
