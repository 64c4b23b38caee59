// hls_bench: the pieces of the HLS benchmark (run-hls-bench.sh runs them):
//   hls_bench ours --url URL --seconds S [--pace 0|1] [--first 1]
//        the HLS input (HlsRxInterface on an in-process data engine, the "ffmpeg" plug-in's
//        reader from VIREO_PLUGIN_DIR, the stream's PIDs written so the input paces by DTS)
//        into the counter. --pace 0: the DTS waits are skipped (VOD catch-up as fast as the
//        reader goes). --first 1: writes one byte to stdout at the first packet, then the ms
//        from the activation to it, and ends.
//   hls_bench peer --url URL --seconds S
//        ffmpeg -nostdin -i URL -c copy -f mpegts pipe:1 into the same counter
//   hls_bench port: a free loopback TCP port
//   hls_bench startup --url URL --runs N
//        N starts of each, alternating, at random moments: from spawning the process to the
//        first byte on its pipe (ours with --first 1, which also tells the ms from the input's
//        activation, as in a running unit); prints median and p90 of each.
// --tag FIELDS adds JSON fields to what each prints. Each of ours and peer prints one line of
// JSON when it ends: bytes, continuity errors, ms to
// the first packet, the CPU seconds (user + system) of the reader (ours: this process; the
// peer: ffmpeg) and the seconds from the first packet to the end. Loopback only.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HlsRxInterface.h"
#include "ReceiverFixture.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/LoopbackPort.h"
#include "vireo/PluginFactory.h"
#include "vireo/TsPacket.h"

extern char** environ;

namespace {

typedef std::chrono::steady_clock Clock;

// Fields the caller adds to each JSON line (--tag '"cell": "vod:5", "round": 1').
std::string g_Tag;

std::string Opening() { return g_Tag.empty() ? "{" : "{" + g_Tag + ", "; }

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Bytes, continuity errors per PID and the first packet's time.
class Counter {
 public:
  explicit Counter(Clock::time_point start, int signalFd = -1) : m_Start(start), m_SignalFd(signalFd) {}
  void Put(const unsigned char* p) {
    if (m_Bytes == 0) {
      m_First = Clock::now();
      m_FirstMs = MsSince(m_Start);
      if (m_SignalFd >= 0 && ::write(m_SignalFd, "!", 1) != 1) m_SignalFd = -1;
    }
    m_Bytes += 188;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid == 0x1FFF || !(p[3] & 0x10)) return;
    const int cc = p[3] & 0x0F;
    auto it = m_Cc.find(pid);
    if (it != m_Cc.end() && cc != ((it->second + 1) & 0x0F) && cc != it->second) ++m_Errors;
    m_Cc[pid] = cc;
    m_Seen.store(true);
  }
  void Packet(const Vireo::TsPacket& packet) { Put(packet.GetBytes()); }
  bool Seen() const { return m_Seen.load(); }
  double FirstMs() const { return m_FirstMs; }
  // cpu: the whole run's; running: without what a unit does once (ours: loading the plug-in,
  // making the input), -1 when not told apart.
  // schedule: of that, the input's status schedule thread's.
  void Print(const char* who, double cpu, double running = -1, double schedule = 0) const {
    const double reading = m_Bytes ? std::chrono::duration<double>(Clock::now() - m_First).count() : 0;
    std::printf("%s\"reader\": \"%s\", \"bytes\": %llu, \"cc_errors\": %llu, \"first_ms\": %.1f, \"cpu_s\": %.3f, "
                "\"cpu_running_s\": %.3f, \"cpu_schedule_s\": %.3f, \"reading_s\": %.2f}\n",
                Opening().c_str(), who, static_cast<unsigned long long>(m_Bytes),
                static_cast<unsigned long long>(m_Errors), m_FirstMs, cpu, running < 0 ? cpu : running, schedule,
                reading);
  }

 private:
  Clock::time_point m_Start, m_First;
  int m_SignalFd;
  uint64_t m_Bytes = 0, m_Errors = 0;
  double m_FirstMs = -1;
  std::map<int, int> m_Cc;
  std::atomic<bool> m_Seen{false};
};

// CPU seconds of this process's threads called name.
double ThreadCpu(const std::string& name) {
  double sum = 0;
  const long ticks = sysconf(_SC_CLK_TCK);
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // after "pid (comm) "
    std::string field;
    double utime = 0, stime = 0;
    for (int n = 3; fields >> field && n <= 15; ++n) {
      if (n == 14) utime = std::atof(field.c_str());
      if (n == 15) stime = std::atof(field.c_str());
    }
    sum += (utime + stime) / ticks;
  }
  return sum;
}

double Cpu(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// The CBR files' PIDs (ffmpeg's mpegts defaults).
const char* const kVideoPid = "256";
const char* const kAudioPid = "257";

int Ours(const std::string& url, double seconds, bool pace, bool first) {
  const Clock::time_point start = Clock::now();
  const double cpu0 = Cpu(RUSAGE_SELF);
  SysEnv::SetSimulated(true);  // eth0 is the loopback
  char root[] = "/tmp/khbrootXXXXXX";
  if (!::mkdtemp(root)) return 1;
  SysEnv::SetRoot(root);
  int status = 0;
  {
    ReceiverRig rig(".7");
    rig.AddAdapter(".1", "eth0", "127.0.0.1", 0);
    rig.Select(".7", ".11", "1");
    HlsRxInterface::Hooks_t hooks;
    if (!pace) hooks.sleep = [](uint64_t) {};
    HlsRxInterface input(rig.m_Engine, std::string(root) + "/media", hooks);
    // The plug-in loaded once, as a unit does at the input's first activation.
    delete Vireo::PluginFactory<Vireo::HlsTsInput>::Instance().GetPlugin("ffmpeg");
    const double cpuRunning = Cpu(RUSAGE_SELF);
    // first_ms: from the activation, as in a running unit.
    Counter counter(Clock::now(), first ? 1 : -1);
    input.Subscribe(XP::INTERNAL::GetFunctorFactory(&Counter::Packet).Bind<&Counter::Packet>(&counter));
    rig.Set("hlsrxNic", ".7", ".1");
    rig.Set("hlsrxMode", ".7", "1");
    rig.Set("hlsrxUrl", ".7", url);
    rig.Set("inputsrcState", ".7", "1");
    input.SetReceiveState(ENABLE_ENABLED);
    input.Initialize();  // starts the reader
    // As the unit's table reader does once the stream runs: the input paces by their DTS.
    rig.Set("sivideoPid", ".1.1", kVideoPid);
    rig.Set("siaudioPid", ".1.1", kAudioPid);
    if (!input.HasReader()) {
      std::fprintf(stderr, "hls_bench: no reader (VIREO_PLUGIN_DIR?)\n");
      status = 1;
    }
    while (status == 0 && std::chrono::duration<double>(Clock::now() - start).count() < seconds &&
           !(first && counter.Seen()) &&
           !(input.GetHlsStatus().connectionState == Vireo::HlsStatusEndOfReading && input.GetQueuedCount() == 0))
      std::this_thread::sleep_for(std::chrono::milliseconds(first ? 5 : 200));
    const double schedule = ThreadCpu("HLS-Schedule");
    // The counter leaves first: Stop drops a packet held in the pacing wait, by design.
    input.Unsubscribe(XP::INTERNAL::GetFunctorFactory(&Counter::Packet).Bind<&Counter::Packet>(&counter));
    input.Stop();
    if (first) {
      std::printf("%.1f\n", counter.FirstMs());  // after the byte that told the first packet
      std::fflush(stdout);
    } else {
      const double cpu = Cpu(RUSAGE_SELF);
      counter.Print("ours", cpu - cpu0, cpu - cpuRunning, schedule);
    }
  }
  std::filesystem::remove_all(root);
  return status;
}

// program (path, or found on PATH without a "/") with its stdout on the read end of a pipe
// (readFd); quiet: its stderr dropped. Its pid, or -1.
pid_t SpawnPiped(const char* program, const std::vector<std::string>& args, int& readFd, bool quiet) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = std::strchr(program, '/') ? posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ)
                                           : posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  readFd = fds[0];
  return pid;
}

// ffmpeg reading url, its TS on readFd; quiet: its complaints (a pipe closed under it) dropped.
pid_t SpawnFfmpeg(const std::string& url, int& readFd, bool quiet = false) {
  return SpawnPiped("ffmpeg", {"ffmpeg", "-nostdin", "-loglevel", "error", "-i", url, "-map", "0", "-c", "copy", "-f",
                               "mpegts", "pipe:1"},
                    readFd, quiet);
}

int Peer(const std::string& url, double seconds) {
  const Clock::time_point start = Clock::now();
  int fd = -1;
  const pid_t pid = SpawnFfmpeg(url, fd);
  if (pid < 0) return 1;
  Counter counter(start);
  unsigned char buffer[188 * 64];
  size_t have = 0;
  for (;;) {
    const double left = seconds * 1000 - MsSince(start);
    if (left <= 0) {
      // ffmpeg ends its output on the signal: read to its end, so it does not complain.
      kill(pid, SIGTERM);
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min(left, 100.0)) + 1) == 0) continue;
    const ssize_t n = read(fd, buffer + have, sizeof buffer - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    size_t at = 0;
    for (; at + 188 <= have; at += 188) counter.Put(buffer + at);
    std::memmove(buffer, buffer + at, have - at);
    have -= at;
  }
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  counter.Print("ffmpeg", Cpu(RUSAGE_CHILDREN));
  return 0;
}

// Spawn to the first byte on the child's stdout, in ms (-1: none within 30 s); the child ends.
// Ours also tells activationMs: from the input's activation (plug-in loaded, input made).
double TimeToFirstByte(const std::string& url, bool ours, double* activationMs = nullptr) {
  const Clock::time_point start = Clock::now();
  int fd = -1;
  pid_t pid = -1;
  if (ours) {
    pid = SpawnPiped("/proc/self/exe", {"hls_bench", "ours", "--url", url, "--seconds", "30", "--first", "1"}, fd,
                     false);
  } else {
    pid = SpawnFfmpeg(url, fd, true);
  }
  if (pid < 0) return -1;
  double ms = -1;
  pollfd p{fd, POLLIN, 0};
  char byte;
  if (poll(&p, 1, 30000) == 1 && read(fd, &byte, 1) == 1) ms = MsSince(start);
  if (ours) {  // it ends by itself after its first packet, telling the ms from its activation
    std::string rest;
    char text[64];
    for (ssize_t n; (n = read(fd, text, sizeof text)) > 0;) rest.append(text, static_cast<size_t>(n));
    if (activationMs) *activationMs = std::atof(rest.c_str());
  } else {
    kill(pid, SIGTERM);
  }
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  return ms;
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5));
  return v[at];
}

int Startup(const std::string& url, int runs) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pause(300, 2300);
  std::vector<double> ours, activation, peer;
  for (int i = 0; i < 2 * runs; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    const bool isOurs = (i % 2 == 0) == (i / 2 % 2 == 0);  // ours first in one pair, second in the next
    double activated = -1;
    const double ms = TimeToFirstByte(url, isOurs, &activated);
    if (ms < 0) {
      std::fprintf(stderr, "hls_bench: %s gave no packet within 30 s\n", isOurs ? "ours" : "ffmpeg");
      return 1;
    }
    (isOurs ? ours : peer).push_back(ms);
    if (isOurs) activation.push_back(activated);
  }
  std::printf("%s\"reader\": \"startup\", \"ours_median_ms\": %.1f, \"ours_p90_ms\": %.1f, "
              "\"ours_activation_median_ms\": %.1f, \"ours_activation_p90_ms\": %.1f, \"ffmpeg_median_ms\": %.1f, "
              "\"ffmpeg_p90_ms\": %.1f}\n",
              Opening().c_str(), Quantile(ours, 0.5), Quantile(ours, 0.9), Quantile(activation, 0.5),
              Quantile(activation, 0.9), Quantile(peer, 0.5), Quantile(peer, 0.9));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::map<std::string, std::string> o;
  for (int i = 2; i + 1 < argc; i += 2) o[argv[i]] = argv[i + 1];
  const double seconds = std::atof(o.count("--seconds") ? o["--seconds"].c_str() : "10");
  const std::string mode = argv[1];
  g_Tag = o["--tag"];
  if (mode == "ours") return Ours(o["--url"], seconds, o["--pace"] != "0", o["--first"] == "1");
  if (mode == "peer") return Peer(o["--url"], seconds);
  if (mode == "port") {  // a free loopback TCP port, for the origin
    const uint16_t port = SysEnv::Testing::FreeLoopbackPort();
    std::printf("%u\n", port);
    return port ? 0 : 1;
  }
  if (mode == "startup") return Startup(o["--url"], std::atoi(o.count("--runs") ? o["--runs"].c_str() : "10"));
  return 2;
}
