// The A/V library layer against ffmpeg's own tools, in one run:
//   ReadFromMemory / FfprobeSameFile: the layer's stream reading (tables, PES, headers,
//     frames of every stream) over a three-program file held in memory, beside
//     `ffprobe -count_packets -show_streams` on the same file: MB/s of each; goal: ratio >= 1.
//   ReceiveMulticast / FfmpegSameGroup: a steady 80 Mbit/s of that file to a multicast group
//     on loopback, received by a player of the layer, then by `ffmpeg -i udp://... -c copy
//     -f null -`: datagrams lost, and CPU seconds per stream second; goal: no loss, CPU no
//     higher than ffmpeg's. Runs in a network namespace of its own (skipped without one).
// DECBRIDGE_BENCH_FULL=1: a 60 s file (about 20 Mbit/s) and 20 s of multicast; otherwise a
// short file and 1 s, as CTest's smoke run wants.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "decbridge/decbridge.h"
#include "player/Internal.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/NetNamespace.h"
#include "ts/TsAnalyzer.h"

extern char** environ;

namespace {

const char* const kGroup = "227.11.22.33";
const uint16_t kPort = 1234;
const double kMulticastBitsPerSecond = 80e6;

struct Setup {
  bool full = std::getenv("DECBRIDGE_BENCH_FULL") != nullptr;
  int fileSeconds = full ? 60 : 2;
  int multicastSeconds = full ? 20 : 1;
  bool netns = false;
  std::string file;
  std::vector<uint8_t> bytes;
  double layerMBps = 0, ffprobeMBps = 0;
  double layerCpu = 0, ffmpegCpu = 0;
};

Setup& S() {
  static Setup setup;
  return setup;
}

int Run(const std::vector<std::string>& args, pid_t* child = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return -1;
  if (child) {
    *child = pid;
    return 0;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Three programs (MPEG-2 1080i + AC-3, H.264 720p + AAC, MPEG-2 576i + MP2), about
// 20 Mbit/s: ten seconds encoded, looped to the length wanted.
bool MakeFile() {
  Setup& s = S();
  std::string dir = DECBRIDGE_BENCH_DIR;
  std::filesystem::create_directories(dir);
  s.file = dir + "/three-programs-" + std::to_string(s.fileSeconds) + "s.ts";
  if (!std::filesystem::exists(s.file)) {
    int piece = std::min(10, s.fileSeconds);
    std::string segment = dir + "/three-programs-segment-" + std::to_string(piece) + "s.ts";
    const std::string tone = "sine=frequency=440:sample_rate=48000";
    std::vector<std::string> encode = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
        "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=50",
        "-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-f", "lavfi", "-i", tone,
        "-t", std::to_string(piece),
        "-map", "0:v", "-map", "3:a", "-map", "1:v", "-map", "3:a", "-map", "2:v", "-map", "3:a",
        "-c:v:0", "mpeg2video", "-b:v:0", "8M", "-maxrate:v:0", "8M", "-bufsize:v:0", "4M",
        "-c:v:1", "libx264", "-preset:v:1", "ultrafast", "-b:v:1", "6M", "-pix_fmt:v:1", "yuv420p",
        "-c:v:2", "mpeg2video", "-b:v:2", "4M", "-maxrate:v:2", "4M", "-bufsize:v:2", "2M",
        "-c:a:0", "ac3", "-b:a:0", "384k", "-c:a:1", "aac", "-b:a:1", "128k", "-c:a:2", "mp2", "-b:a:2", "192k",
        "-program", "program_num=1:title=One:st=0:st=1", "-program", "program_num=2:title=Two:st=2:st=3",
        "-program", "program_num=3:title=Three:st=4:st=5", "-f", "mpegts", segment};
    if (!std::filesystem::exists(segment) && Run(encode) != 0)
      return false;
    int loops = (s.fileSeconds + piece - 1) / piece - 1;
    std::vector<std::string> loop = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                     "-stream_loop", std::to_string(loops), "-i", segment, "-map", "0",
                                     "-c", "copy", "-f", "mpegts", s.file};
    if (Run(loop) != 0)
      return false;
  }
  std::ifstream in(s.file, std::ios::binary);
  s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return s.bytes.size() > 188 * 1000;
}

class Frames : public DecBridge::TsAnalyzer::IListener {
 public:
  void OnVideoFrame(uint16_t, const DecBridge::FrameDone&, const DecBridge::VideoEsParser&) override { ++count; }
  void OnAudioFrame(uint16_t, const DecBridge::FrameDone&, const DecBridge::AudioEsParser&) override { ++count; }
  uint64_t count = 0;
};

void BM_ReadFromMemory(benchmark::State& state) {
  Setup& s = S();
  if (s.bytes.empty()) {
    state.SkipWithError("no stream (ffmpeg missing?)");
    return;
  }
  uint64_t frames = 0;
  for (auto _ : state) {
    Frames counter;
    DecBridge::TsAnalyzer analyzer(&counter);
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < s.bytes.size(); i += 1316)
      analyzer.FeedPackets(s.bytes.data() + i, std::min<size_t>(1316, s.bytes.size() - i));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    s.layerMBps = s.bytes.size() / seconds / 1e6;
    frames = counter.count;
  }
  state.counters["MB/s"] = s.layerMBps;
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["file MB"] = s.bytes.size() / 1e6;
}
BENCHMARK(BM_ReadFromMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FfprobeSameFile(benchmark::State& state) {
  Setup& s = S();
  if (s.bytes.empty()) {
    state.SkipWithError("no stream (ffmpeg missing?)");
    return;
  }
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int rc = Run({"ffprobe", "-v", "error", "-count_packets", "-show_streams", "-of", "json", s.file});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (rc != 0)
      state.SkipWithError("ffprobe failed");
    s.ffprobeMBps = s.bytes.size() / seconds / 1e6;
  }
  state.counters["MB/s"] = s.ffprobeMBps;
  state.counters["layer/ffprobe"] = s.layerMBps / s.ffprobeMBps;
}
BENCHMARK(BM_FfprobeSameFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A child that sends the file's packets to the group at a steady rate for the seconds
// given (looping the file); its exit status is 0, and the number of datagrams sent goes
// to the pipe.
pid_t StartSender(int seconds, int report) {
  pid_t pid = fork();
  if (pid != 0)
    return pid;
  const std::vector<uint8_t>& bytes = S().bytes;
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  in_addr local;
  inet_pton(AF_INET, "127.0.0.1", &local);
  setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
  int size = 8 << 20;
  setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  inet_pton(AF_INET, kGroup, &to.sin_addr);
  const size_t datagram = 1316;
  const double perSecond = kMulticastBitsPerSecond / 8 / datagram;
  const uint64_t total = static_cast<uint64_t>(perSecond * seconds);
  uint64_t sent = 0;
  size_t at = 0;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  mmsghdr messages[16];
  iovec vectors[16];
  while (sent < total) {
    // Every millisecond, what is due by then.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double elapsed = (now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
    uint64_t due = std::min<uint64_t>(total, static_cast<uint64_t>(elapsed * perSecond));
    while (sent < due) {
      unsigned n = static_cast<unsigned>(std::min<uint64_t>(16, due - sent));
      for (unsigned k = 0; k < n; ++k) {
        if (at + datagram > bytes.size())
          at = 0;
        vectors[k].iov_base = const_cast<uint8_t*>(bytes.data() + at);
        vectors[k].iov_len = datagram;
        at += datagram;
        std::memset(&messages[k], 0, sizeof messages[k]);
        messages[k].msg_hdr.msg_name = &to;
        messages[k].msg_hdr.msg_namelen = sizeof to;
        messages[k].msg_hdr.msg_iov = &vectors[k];
        messages[k].msg_hdr.msg_iovlen = 1;
      }
      int done = sendmmsg(sock, messages, n, 0);
      if (done <= 0)
        break;
      sent += static_cast<uint64_t>(done);
    }
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  if (write(report, &sent, sizeof sent) < 0)
    _exit(1);
  _exit(0);
}

uint64_t WaitSender(pid_t pid, int report) {
  int status = 0;
  waitpid(pid, &status, 0);
  uint64_t sent = 0;
  if (read(report, &sent, sizeof sent) != sizeof sent)
    return 0;
  return sent;
}

double CpuSeconds(const rusage& u) {
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

void BM_ReceiveMulticast(benchmark::State& state) {
  Setup& s = S();
  if (!s.netns || s.bytes.empty()) {
    state.SkipWithError(s.netns ? "no stream (ffmpeg missing?)" : "no network namespace");
    return;
  }
  for (auto _ : state) {
    AV_INIT_ATTR_S attr;
    const AV_CREATE_ATTR_S create = {AV_SOURCE_NETWORK_TS, 0};
    uint32_t player = 0;
    system_init();
    av_init(&attr);
    av_create(&player, &create);
    AV_IP_INPUT_S input;
    std::memset(&input, 0, sizeof input);
    std::strcpy(input.szIpAddress, kGroup);
    input.u16Port = kPort;
    av_prepare(&input);
    AV_SETTING_S config;
    av_get_config(player, &config);
    config.u16VideoPid = 0x100;
    config.u32VideoCodec = DB_VCODEC_MPEG2;
    config.u16AudioPid = 0x101;
    config.u32AudioCodec = DB_ACODEC_AC3;
    av_set_config(player, &config);
    av_start_video(player);
    av_start_audio(player);

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
      std::abort();
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    pid_t sender = StartSender(s.multicastSeconds, pipeFds[1]);
    uint64_t sent = WaitSender(sender, pipeFds[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last datagrams read
    getrusage(RUSAGE_SELF, &after);
    close(pipeFds[0]);
    close(pipeFds[1]);

    DecBridge::InputCounters c = DecBridge::Internal::Counters(player);
    AV_STATUS_INFO_S status;
    av_get_status_info(player, &status);
    uint64_t taken = c.datagrams - c.badDatagrams - c.overflows;
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["lost"] = static_cast<double>(sent > taken ? sent - taken : 0);
    state.counters["video frames"] = status.u32VideoFrameCount;
    s.layerCpu = (CpuSeconds(after) - CpuSeconds(before)) / s.multicastSeconds;
    state.counters["CPU s/s"] = s.layerCpu;
    state.SetIterationTime(s.multicastSeconds);
    av_destory(player);
    av_deinit();
    system_deinit();
  }
}
BENCHMARK(BM_ReceiveMulticast)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The last frame count of ffmpeg's progress file (its first video stream), or 0.
double ProgressFrames(const std::string& progress) {
  std::ifstream in(progress);
  std::string line;
  double frames = 0;
  while (std::getline(in, line))
    if (line.compare(0, 6, "frame=") == 0)
      frames = std::atof(line.c_str() + 6);
  return frames;
}

void BM_FfmpegSameGroup(benchmark::State& state) {
  Setup& s = S();
  if (!s.netns || s.bytes.empty()) {
    state.SkipWithError(s.netns ? "no stream (ffmpeg missing?)" : "no network namespace");
    return;
  }
  for (auto _ : state) {
    std::string url = std::string("udp://") + kGroup + ":" + std::to_string(kPort) +
                      "?localaddr=127.0.0.1&fifo_size=1000000&overrun_nonfatal=1";
    // Its progress says how much it read (a peer that joined nothing would cost nothing):
    // frames of its first video stream, the one the layer's player counts.
    const std::string progress =
        (std::filesystem::temp_directory_path() / ("decbridge-bench-ffmpeg-" + std::to_string(getpid()))).string();
    pid_t ffmpeg = 0;
    if (Run({"ffmpeg", "-hide_banner", "-loglevel", "fatal", "-nostdin", "-progress", progress, "-i", url, "-map",
             "0", "-c", "copy", "-f", "null", "-"},
            &ffmpeg) != 0) {
      state.SkipWithError("ffmpeg did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // joined
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
      std::abort();
    pid_t sender = StartSender(s.multicastSeconds, pipeFds[1]);
    uint64_t sent = WaitSender(sender, pipeFds[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // ffmpeg stops on SIGINT; one still waiting for input after 3 s is killed.
    kill(ffmpeg, SIGINT);
    int status = 0;
    rusage usage{};
    pid_t done = 0;
    for (int i = 0; i < 300 && (done = wait4(ffmpeg, &status, WNOHANG, &usage)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
      kill(ffmpeg, SIGKILL);
      wait4(ffmpeg, &status, 0, &usage);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
    s.ffmpegCpu = CpuSeconds(usage) / s.multicastSeconds;
    const double frames = ProgressFrames(progress);
    std::remove(progress.c_str());
    if (frames <= 0)
      state.SkipWithError("ffmpeg read nothing from the group");
    state.counters["video frames"] = frames;
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["CPU s/s"] = s.ffmpegCpu;
    state.counters["layer/ffmpeg CPU"] = s.ffmpegCpu > 0 ? s.layerCpu / s.ffmpegCpu : 0;
    state.SetIterationTime(s.multicastSeconds);
  }
}
BENCHMARK(BM_FfmpegSameGroup)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The namespace first, while the process has one thread.
  S().netns = SysEnv::Testing::EnterFreshNetNamespace();
  // The library's files go to a root of the run's own.
  std::string root = (std::filesystem::temp_directory_path() / "decbridge-bench-XXXXXX").string();
  if (!mkdtemp(&root[0]))
    return 1;
  SysEnv::SetRoot(root);
  MakeFile();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(root);
  return 0;
}
