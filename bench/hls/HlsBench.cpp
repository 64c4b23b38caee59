// hls_bench: the pieces of the HLS benchmark (run-hls-bench.sh runs them):
//   hls_bench ours --url URL --seconds S [--pace 0|1]
//        the "ffmpeg" plug-in's reader (from VIREO_PLUGIN_DIR) into the counter
//   hls_bench peer --url URL --seconds S
//        ffmpeg -nostdin -i URL -c copy -f mpegts pipe:1 into the same counter
// Each prints one line of JSON when it ends: bytes, continuity errors, ms to the first
// packet, and the CPU seconds (user + system) of the reader (ours: this process; the peer:
// ffmpeg). Loopback only.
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
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sysenv/SysPath.h"
#include "vireo/HlsTsInput.h"
#include "vireo/PluginFactory.h"
#include "vireo/TsPacket.h"

extern char** environ;

namespace {

typedef std::chrono::steady_clock Clock;

// Bytes, continuity errors per PID and the first packet's time.
class Counter {
 public:
  explicit Counter(Clock::time_point start) : m_Start(start) {}
  void Put(const unsigned char* p) {
    if (m_Bytes == 0) m_FirstMs = std::chrono::duration<double, std::milli>(Clock::now() - m_Start).count();
    m_Bytes += 188;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid == 0x1FFF || !(p[3] & 0x10)) return;
    const int cc = p[3] & 0x0F;
    auto it = m_Cc.find(pid);
    if (it != m_Cc.end() && cc != ((it->second + 1) & 0x0F) && cc != it->second) ++m_Errors;
    m_Cc[pid] = cc;
  }
  void Packet(const Vireo::TsPacket& packet) { Put(packet.GetBytes()); }
  void Print(const char* who, double cpu, double seconds) const {
    std::printf("{\"reader\": \"%s\", \"bytes\": %llu, \"cc_errors\": %llu, \"first_ms\": %.1f, \"cpu_s\": %.3f, "
                "\"seconds\": %.2f}\n",
                who, static_cast<unsigned long long>(m_Bytes), static_cast<unsigned long long>(m_Errors), m_FirstMs,
                cpu, seconds);
  }

 private:
  Clock::time_point m_Start;
  uint64_t m_Bytes = 0, m_Errors = 0;
  double m_FirstMs = -1;
  std::map<int, int> m_Cc;
};

double Cpu(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

int Ours(const std::string& url, double seconds, bool pace) {
  SysEnv::SetSimulated(true);  // eth0 is the loopback
  const Clock::time_point start = Clock::now();
  const double cpu0 = Cpu(RUSAGE_SELF);
  std::unique_ptr<Vireo::HlsTsInput> input(Vireo::PluginFactory<Vireo::HlsTsInput>::Instance().GetPlugin("ffmpeg"));
  if (!input) return 1;
  Counter counter(start);
  input->Subscribe(XP::INTERNAL::GetFunctorFactory(&Counter::Packet).Bind<&Counter::Packet>(&counter));
  input->SetControlOutputRateByVireo(pace);
  Vireo::HlsInputConfig_t config;
  config.url = url;
  config.nic = "eth0";
  input->Configure(config);
  input->Start();
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds &&
         input->GetStatus(false).connectionState != Vireo::HlsStatusEndOfReading)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  input->Stop();
  counter.Print("ours", Cpu(RUSAGE_SELF) - cpu0, std::chrono::duration<double>(Clock::now() - start).count());
  return 0;
}

int Peer(const std::string& url, double seconds) {
  int fds[2];
  if (pipe(fds) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const char* argv[] = {"ffmpeg", "-nostdin", "-loglevel", "error", "-i", url.c_str(), "-map", "0", "-c", "copy",
                        "-f", "mpegts", "pipe:1", nullptr};
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, const_cast<char**>(argv), environ) != 0) return 1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  Counter counter(start);
  unsigned char buffer[188 * 64];
  size_t have = 0;
  for (;;) {
    if (std::chrono::duration<double>(Clock::now() - start).count() >= seconds) {
      kill(pid, SIGTERM);
      break;
    }
    const ssize_t n = read(fds[0], buffer + have, sizeof buffer - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    size_t at = 0;
    for (; at + 188 <= have; at += 188) counter.Put(buffer + at);
    std::memmove(buffer, buffer + at, have - at);
    have -= at;
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  counter.Print("ffmpeg", Cpu(RUSAGE_CHILDREN), std::chrono::duration<double>(Clock::now() - start).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::map<std::string, std::string> o;
  for (int i = 2; i + 1 < argc; i += 2) o[argv[i]] = argv[i + 1];
  const double seconds = std::atof(o.count("--seconds") ? o["--seconds"].c_str() : "10");
  const std::string mode = argv[1];
  if (mode == "ours") return Ours(o["--url"], seconds, o["--pace"] == "1");
  if (mode == "peer") return Peer(o["--url"], seconds);
  return 2;
}
