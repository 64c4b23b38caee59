// Transport-stream tables: our container against ffmpeg and ffprobe reading the same file.
//
//   vireo_table_bench [--full] [--core=N] [benchmark flags]
//
// Always (and briefly under CTest): Google Benchmark runs of a whole small file through a
// TsContainer with every access, reader and the program map (TS MB/s, sections/s), a
// section-dense stream of tables only (sections/s), and the PES header parser on the PES
// starts of video (ns per packet).
// With --full: one timed pass over a multi-program file of about 300 MB (made once by
// ffmpeg, bench-streams/big.ts in the build), page cache warm, each contender pinned to one
// core: ours, "ffmpeg -threads 1 -i big.ts -map 0 -c copy -f null -" and "ffprobe
// -count_packets -show_streams big.ts", with the ratios. It first checks that our program
// list equals ffprobe's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CSchedule.h"
#include "PesParser.h"
#include "TableWalk.h"
#include "TsTestUtil.h"
#include "vireo/TsContainer.h"

extern char** environ;

namespace {

using VireoTest::Slice;

// A file's packets as views of one buffer.
struct Stream {
  Slice bytes;
  std::vector<Vireo::TsPacket> packets;
};

Stream Load(const std::string& path) {
  Stream s;
  s.packets = VireoTest::ReadTsFile(path);
  return s;
}

// Tables only: the PSI, SDT and TVCT of eight programs, each repetition a packet run of its
// own, versions moving every tenth cycle so that changes are decided too.
Stream SectionDense() {
  Stream s;
  std::map<uint16_t, uint8_t> counters;
  auto add = [&](uint16_t pid, const Slice& section) {
    for (const Vireo::TsPacket& p : VireoTest::Packets(pid, {section}, counters[pid]++))
      s.packets.push_back(p);
    counters[pid] = s.packets.back().GetContinuityCounter() + 1;
  };
  for (int cycle = 0; cycle < 500; ++cycle) {
    const uint8_t version = static_cast<uint8_t>(cycle / 10);
    std::vector<std::pair<uint16_t, uint16_t>> programs;
    std::vector<VireoTest::Service> services;
    std::vector<VireoTest::Channel> channels;
    for (uint16_t p = 1; p <= 8; ++p) {
      programs.push_back(std::make_pair(p, static_cast<uint16_t>(0x1000 + p)));
      VireoTest::Bytes name, provider;
      VireoTest::Append(name, "Program " + std::to_string(p));
      VireoTest::Append(provider, "Kestrel");
      services.push_back({p, 1, provider, name});
      channels.push_back({u"KSTR", 7, p, p});
    }
    add(0, VireoTest::PatSection(1, version, programs));
    for (uint16_t p = 1; p <= 8; ++p)
      add(0x1000 + p, VireoTest::PmtSection(p, version, 0x100 + p,
                                            {{0x1B, static_cast<uint16_t>(0x100 + p), {}},
                                             {0x0F, static_cast<uint16_t>(0x200 + p), {0x0A, 0x04, 'e', 'n', 'g', 0}}}));
    add(0x11, VireoTest::SdtSection(1, version, services));
    add(0x1FFB, VireoTest::TvctSection(1, version, channels));
  }
  return s;
}

std::string g_SmallFile;

// Feeds a stream through a fresh container with every reader at work; the sections taken.
uint64_t RunContainer(const std::vector<Vireo::TsPacket>& packets, VireoTest::TableWalk& walk) {
  XP::CSchedule schedule;
  Vireo::TsContainer container(schedule, Vireo::TsContainer::PacketHook_t(), true, true, true);
  walk.SubscribeAll(container);
  Vireo::Demultiplexer* demux = container.GetDemultiplexer();
  for (const Vireo::TsPacket& p : packets)
    demux->PutTsPacket(p);
  return container.GetDemultiplexer()->GetCounters()[Vireo::Demultiplexer::COUNT_SECTIONS];
}

void BM_ContainerFile(benchmark::State& state) {
  static const Stream stream = g_SmallFile.empty() ? SectionDense() : Load(g_SmallFile);
  uint64_t sections = 0;
  for (auto _ : state) {
    VireoTest::TableWalk walk;
    sections += RunContainer(stream.packets, walk);
    benchmark::DoNotOptimize(walk.GetSum());
  }
  state.SetBytesProcessed(state.iterations() * stream.packets.size() * 188);
  state.counters["sections/s"] = benchmark::Counter(static_cast<double>(sections), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ContainerFile)->Unit(benchmark::kMillisecond);

void BM_SectionDense(benchmark::State& state) {
  static const Stream stream = SectionDense();
  uint64_t sections = 0;
  for (auto _ : state) {
    VireoTest::TableWalk walk;
    sections += RunContainer(stream.packets, walk);
    benchmark::DoNotOptimize(walk.GetSum());
  }
  state.SetItemsProcessed(static_cast<int64_t>(sections));
  state.counters["sections/s"] = benchmark::Counter(static_cast<double>(sections), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SectionDense)->Unit(benchmark::kMillisecond);

// A fresh parser per PES start, as the HLS input paces.
void BM_PesParser(benchmark::State& state) {
  static const std::vector<Vireo::TsPacket> starts = [] {
    std::vector<Vireo::TsPacket> out;
    if (!g_SmallFile.empty())
      for (const Vireo::TsPacket& p : VireoTest::ReadTsFile(g_SmallFile))
        if (p.GetPayloadUnitStartIndicator() && p.GetPid() >= 0x100 && p.GetPid() < 0x1000)
          out.push_back(p);
    if (out.empty()) {
      const uint8_t header[] = {0x47, 0x41, 0x00, 0x10, 0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0xC0, 0x0A,
                                0x31, 0x00, 0x05, 0xBF, 0x21, 0x11, 0x00, 0x03, 0x5F, 0x91};
      VireoTest::Bytes b(header, header + sizeof header);
      out.push_back(VireoTest::RawPacket(b));
    }
    return out;
  }();
  int64_t sum = 0;
  for (auto _ : state) {
    for (const Vireo::TsPacket& p : starts) {
      PesParser parser;
      parser.PutTsPacket(p);
      sum += parser.HasDts() ? parser.GetDts() : parser.GetPts();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * starts.size());
  state.counters["ns/packet"] = benchmark::Counter(static_cast<double>(state.iterations() * starts.size()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PesParser);

// ---- the full comparison ----

struct Run_t {
  bool ok = false;
  double wall = 0, cpu = 0;  // s
  std::string out;
};

Run_t Spawn(const std::vector<std::string>& argv) {
  Run_t run;
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipeFd[2];
  if (pipe(pipeFd))
    return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFd[1]);
  if (rc != 0) {
    close(pipeFd[0]);
    return run;
  }
  char buffer[65536];
  for (ssize_t n; (n = read(pipeFd[0], buffer, sizeof buffer)) > 0;)
    run.out.append(buffer, n);
  close(pipeFd[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

double ThreadCpu() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One pass as a reader of the file would make it: read() in runs of whole packets into one
// reused buffer, packets as views of it, every access, reader and the program map at work.
Run_t RunOurs(const std::string& path, uint64_t& sections, VireoTest::TableWalk& walk) {
  Run_t run;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return run;
  XP::CSchedule schedule;
  Vireo::TsContainer container(schedule, Vireo::TsContainer::PacketHook_t(), true, true, true);
  walk.SubscribeAll(container);
  Vireo::Demultiplexer* demux = container.GetDemultiplexer();
  const unsigned int chunk = 188 * 5000;
  Slice buffer(chunk);
  const double cpu0 = ThreadCpu();
  const auto start = std::chrono::steady_clock::now();
  unsigned int have = 0;
  for (ssize_t n; (n = read(fd, buffer.GetBegin() + have, chunk - have)) > 0;) {
    have += static_cast<unsigned int>(n);
    const unsigned int whole = have - have % 188;
    for (unsigned int at = 0; at < whole; at += 188)
      demux->PutTsPacket(Vireo::TsPacket(buffer.Subslice(at, 188)));
    std::memmove(buffer.GetBegin(), buffer.GetBegin() + whole, have - whole);
    have -= whole;
  }
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = ThreadCpu() - cpu0;
  close(fd);
  sections = demux->GetCounters()[Vireo::Demultiplexer::COUNT_SECTIONS];
  run.ok = true;
  return run;
}

bool SameProgramsAsFfprobe(const std::string& path, const Vireo::TsContainer::ProgramMap_t& ours) {
  Run_t probe = Spawn({"ffprobe", "-v", "error", "-show_programs", "-of", "json", path});
  if (!probe.ok)
    return false;
  const nlohmann::json j = nlohmann::json::parse(probe.out, nullptr, false);
  if (j.is_discarded() || j["programs"].size() != ours.size())
    return false;
  for (const nlohmann::json& program : j["programs"]) {
    auto it = ours.find(program["program_num"].get<unsigned int>());
    if (it == ours.end() || it->second.pmtPid != program["pmt_pid"].get<unsigned int>() ||
        it->second.pcrPid != program["pcr_pid"].get<unsigned int>() ||
        it->second.streams.size() != program["streams"].size())
      return false;
    for (size_t i = 0; i < it->second.streams.size(); ++i)
      if (it->second.streams[i].pid != std::stoul(program["streams"][i]["id"].get<std::string>(), nullptr, 16))
        return false;
  }
  return true;
}

int FullComparison(int core) {
  const std::string big = std::string(VIREO_BENCH_STREAMS_DIR) + "/big.ts";
  if (Spawn({"bash", VIREO_BENCH_MAKE_BIG, big, "300"}).ok == false) {
    std::printf("could not make %s (ffmpeg missing?)\n", big.c_str());
    return 1;
  }
  struct stat st{};
  stat(big.c_str(), &st);
  const double mb = st.st_size / 1e6;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  sched_setaffinity(0, sizeof set, &set);
  const std::string pin = std::to_string(core);

  // Warm the page cache and check the program list.
  uint64_t sections = 0;
  VireoTest::TableWalk warm;
  RunOurs(big, sections, warm);
  if (!SameProgramsAsFfprobe(big, warm.GetLastMap())) {
    std::printf("our program list differs from ffprobe's for %s\n", big.c_str());
    return 1;
  }
  VireoTest::TableWalk walk;
  const Run_t ours = RunOurs(big, sections, walk);
  const Run_t ffmpeg = Spawn({"taskset", "-c", pin, "ffmpeg", "-nostdin", "-threads", "1", "-i", big, "-map", "0",
                              "-c", "copy", "-f", "null", "-"});
  const Run_t ffprobe = Spawn({"taskset", "-c", pin, "ffprobe", "-v", "error", "-count_packets", "-show_streams", big});

  std::printf("\n%s: %.0f MB, %zu programs, page cache warm, core %d\n", big.c_str(), mb, walk.GetLastMap().size(), core);
  std::printf("%-34s %10s %10s %12s\n", "contender", "wall s", "cpu s", "MB/s (wall)");
  std::printf("%-34s %10.3f %10.3f %12.1f   %.0f sections/s\n", "TsContainer (all accesses, readers)", ours.wall,
              ours.cpu, mb / ours.wall, sections / ours.wall);
  if (ffmpeg.ok)
    std::printf("%-34s %10.3f %10.3f %12.1f\n", "ffmpeg -c copy -f null", ffmpeg.wall, ffmpeg.cpu, mb / ffmpeg.wall);
  if (ffprobe.ok)
    std::printf("%-34s %10.3f %10.3f %12.1f\n", "ffprobe -count_packets", ffprobe.wall, ffprobe.cpu, mb / ffprobe.wall);
  if (ffmpeg.ok)
    std::printf("ratio ours/ffmpeg throughput: %.1fx (goal >= 3x)\n", ffmpeg.wall / ours.wall);
  if (ffprobe.ok)
    std::printf("ratio ours/ffprobe throughput: %.1fx\n", ffprobe.wall / ours.wall);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false;
  int core = 1;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0)
      full = true;
    else if (std::strncmp(argv[i], "--core=", 7) == 0)
      core = std::atoi(argv[i] + 7);
    else
      rest.push_back(argv[i]);
  }
  const std::string small = std::string(VIREO_TEST_STREAMS_DIR) + "/eight.ts";
  if (std::ifstream(small))
    g_SmallFile = small;
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return full ? FullComparison(core) : 0;
}
