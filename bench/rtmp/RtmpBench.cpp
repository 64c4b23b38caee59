// rtmp_bench: the pieces of the RTMP benchmark (run-rtmp-bench.sh runs them side by side on
// the same live stream):
//   rtmp_bench ours --url URL --seconds S [--out FILE]
//        the "ffmpeg" plug-in's URL container (from VIREO_PLUGIN_DIR) and RtmpRxInterface on
//        an in-process data engine; its packets into the check (and FILE)
//   rtmp_bench peer --url URL --seconds S [--out FILE]
//        ffmpeg -nostdin -i URL -c copy -f mpegts pipe:1 into the same check
// Each prints one line of JSON when it ends: output bytes, continuity errors, the widest PCR
// step (ms of its value) and spacing (packets), the PCR's lag behind the wall clock, ms to the first packet and the
// reader's CPU seconds (user + system: ours this process, the peer ffmpeg); ours adds the FLV bytes read, the CPU
// seconds of its set-up (loading the plug-ins, building the input), the seconds to the rate lock and the generator's
// late, overflowing and clockless units after the lock. Loopback only.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "ReceiverRig.h"
#include "RtmpRxInterface.h"
#include "RtmpTsCheck.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/ScheduleThread.h"
#include "sysenv/testing/TempRoot.h"

extern char** environ;

namespace {

typedef std::chrono::steady_clock Clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Cpu(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// The check, the first packet's time and an optional copy to a file.
struct Sink {
  Sink(Clock::time_point s, const std::string& path)
      : start(s), file(path.empty() ? nullptr : std::fopen(path.c_str(), "wb")) {}
  ~Sink() {
    if (file) std::fclose(file);
  }
  void Put(const unsigned char* p) {
    if (firstMs < 0) firstMs = Since(start) * 1000;
    check.Put(p);
    // The copy starts at a key frame (the output opens mid-picture-group) and ends on whole
    // pictures, so that a decoder reads it without errors.
    if (file && window.Keep(p)) std::fwrite(p, 1, 188, file);
  }
  void Packet(const Vireo::TsPacket& packet) { Put(packet.GetBytes()); }
  void Print(const char* who, double cpu, const std::string& more) const {
    std::printf(
        "{\"reader\": \"%s\", \"bytes\": %llu, \"cc_errors\": %llu, \"pcr_gap_ms\": %.1f, \"pcr_spacing\": %llu, "
        "\"pcr_lag_s\": %.3f, "
        "\"first_ms\": %.1f, \"cpu_s\": %.3f, \"seconds\": %.2f%s}\n",
        who, static_cast<unsigned long long>(check.Bytes()), static_cast<unsigned long long>(check.CcErrors()),
        check.WidestPcrGapMs(), static_cast<unsigned long long>(check.WidestPcrSpacing()), check.PcrLagSeconds(),
        firstMs, cpu, Since(start), more.c_str());
  }

  Clock::time_point start;
  FILE* file;
  RtmpTsCheck check;
  double firstMs = -1;
  RtmpTsWindow window;  // its video PID set from the map (never read from the input here: its lock)
};

int Ours(const std::string& url, double seconds, const std::string& out) {
  SysEnv::SetSimulated(true);  // eth0 is the loopback
  SysEnv::Testing::TempRoot root("rtmpbench");
  ReceiverRig rig(".9");
  rig.AddAdapter(".1", "eth0", "127.0.0.1", 0);
  rig.Select(".9", ".11", "1");
  Talon::CServerDataEngine& engine = rig.m_Engine;
  auto set = [&](const char* label, const char* inst, const std::string& value) { rig.Set(label, inst, value); };

  XP::CSchedule schedule;
  SysEnv::Testing::ScheduleThread scheduleThread(schedule);
  scheduleThread.Start();
  const Clock::time_point start = Clock::now();
  const double cpu0 = Cpu(RUSAGE_SELF);
  Sink sink(start, out);
  const auto functor = XP::INTERNAL::GetFunctorFactory(&Sink::Packet).Bind<&Sink::Packet>(&sink);
  uint64_t flvBytes = 0;
  double lockSeconds = -1;
  double setupCpu = 0;  // loading the plug-ins and building the input
  Vireo::TsTransportGenerator::Counters_t atLock, end;
  {
    RtmpRxInterface input(engine, schedule);
    if (!input.GetUrlContainer()) {
      std::fprintf(stderr, "rtmp_bench: no \"ffmpeg\" URL container (VIREO_PLUGIN_DIR?)\n");
      return 1;
    }
    input.Subscribe(functor);
    set("rtmpinputUrl", ".9", url);
    set("inputsrcState", ".9", "1");
    input.Initialize();
    setupCpu = Cpu(RUSAGE_SELF) - cpu0;
    while (Since(start) < seconds) {
      // Seldom: each wake-up is CPU of ours.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const uint32_t video = input.GetVideoPid();
      if (video != RtmpRxInterface::NO_PID) sink.window.SetVideoPid(static_cast<int>(video) + 256);
      if (lockSeconds < 0 && input.IsBitrateLocked()) {
        lockSeconds = Since(start);
        atLock = input.Generator().GetCounters();
      }
    }
    sink.window.Close();
    for (int i = 0; i < 100 && !sink.window.Closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    end = input.Generator().GetCounters();
    flvBytes = input.GetUrlContainer()->GetTotalBytes();
    input.Unsubscribe(functor);
  }
  scheduleThread.Stop();
  if (lockSeconds < 0) atLock = end;
  char more[512];
  std::snprintf(more, sizeof more,
                ", \"flv_bytes\": %llu, \"setup_cpu_s\": %.3f, \"lock_s\": %.2f, \"late\": %llu, \"overflow\": %llu, "
                "\"without_clock\": %llu",
                static_cast<unsigned long long>(flvBytes), setupCpu, lockSeconds,
                static_cast<unsigned long long>(end.lateUnits - atLock.lateUnits),
                static_cast<unsigned long long>(end.unitsOverflow - atLock.unitsOverflow),
                static_cast<unsigned long long>(end.unitsWithoutClock - atLock.unitsWithoutClock));
  sink.Print("ours", Cpu(RUSAGE_SELF) - cpu0, more);
  return 0;
}

int Peer(const std::string& url, double seconds, const std::string& out) {
  int fds[2];
  if (pipe(fds) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const char* argv[] = {"ffmpeg", "-nostdin", "-loglevel", "fatal", "-i",     url.c_str(), "-map",
                        "0",      "-c",       "copy",      "-f",    "mpegts", "pipe:1",    nullptr};
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, const_cast<char**>(argv), environ) != 0) return 1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  Sink sink(start, out);
  unsigned char buffer[188 * 64];
  size_t have = 0;
  for (;;) {
    if (Since(start) >= seconds) {
      kill(pid, SIGTERM);
      break;
    }
    const ssize_t n = read(fds[0], buffer + have, sizeof buffer - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    size_t at = 0;
    for (; at + 188 <= have; at += 188) sink.Put(buffer + at);
    std::memmove(buffer, buffer + at, have - at);
    have -= at;
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  sink.Print("ffmpeg", Cpu(RUSAGE_CHILDREN), "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::map<std::string, std::string> o;
  for (int i = 2; i + 1 < argc; i += 2) o[argv[i]] = argv[i + 1];
  const double seconds = std::atof(o.count("--seconds") ? o["--seconds"].c_str() : "10");
  const std::string mode = argv[1];
  if (mode == "ours") return Ours(o["--url"], seconds, o["--out"]);
  if (mode == "peer") return Peer(o["--url"], seconds, o["--out"]);
  return 2;
}
