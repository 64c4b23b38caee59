// The RTMP run of the launcher (see RtmpRun.h).
#include "RtmpRun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "RunSupport.h"
#include "StreamTables.h"
#include "sysenv/testing/LoopbackPort.h"
#include "talon/CTalonClient.h"

namespace Launcher {

namespace {

// Writes to the unit go out under this user name.
const char* const kUser = "talon.uigate";
const char* const kAddress = "127.0.0.1";

const char* const kStatus[] = {"rtmpinputUrl", "rtmpinputNic", "rtmpinputNetwork", "rtmpinputTsBitrate",
                               "rtmpinputTsSync", "rtmpinputRateExceedStatus", "rtmpinputRateExceedErrCond",
                               "inputsrcBitrate", "inputsrcSync", "inputsrcMonitored"};

// A failed read gives an empty string, which equals neither "1" nor "2", so the polls in Show take
// it as not there yet and go on.
std::string Read(Talon::CTalonClient& client, const std::string& label, const std::string& inst = ".9") {
  Talon::CRet r = client.ReadValue(label, inst);
  return r.Success() ? r.Val().ToString() : std::string();
}

uint64_t ReadNumber(Talon::CTalonClient& client, const std::string& label) {
  return std::strtoull(Read(client, label).c_str(), nullptr, 10);
}

// A TCP connection to 127.0.0.1:port is accepted.
bool Accepts(uint16_t port) {
  // Each try needs a new socket. The connection is closed at once without a byte sent, as only the
  // listening matters here.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Standard output of a command line of ours (fixed words and a path the launcher chose).
std::string Output(const std::string& command) {
  // The command's exit status is not passed on: callers judge by the text or by the file the
  // command leaves. Its standard error is not part of the result.
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// The run stream's first program as FLV, once: published straight from the transport
// stream, the H.264 header reaches the RTMP server after the first pictures and nginx's
// module then relays no video at all.
bool MakeFlv(const std::string& ts, const std::string& flv) {
  // Working under another name keeps a launcher stopped halfway from leaving a file that
  // StartPublisher would take as finished. The name no longer ends in .flv, so -f flv has to state
  // the format, and -y replaces a leftover of an earlier try.
  const std::string making = flv + ".new";
  Output("ffmpeg -hide_banner -nostdin -loglevel error -y -i '" + ts + "' -map 0:p:1 -c copy -f flv '" + making + "'");
  std::error_code ec;
  // The rename also fails when ffmpeg left no file at all, which is how that case is reported.
  std::filesystem::rename(making, flv, ec);
  return !ec;
}

// The rate the publisher sends: the FLV file's bytes over its duration (it is played in real
// time, in a loop).
uint64_t PublisherRate(const std::string& flv) {
  std::error_code ec;
  const uintmax_t bytes = std::filesystem::file_size(flv, ec);
  const double seconds =
      std::atof(Output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + flv + "'").c_str());
  // Zero stands for an unknown rate, from a missing file or a duration ffprobe could not tell;
  // Show then fails its rate check. For example, 1500000 bytes over 10 s give 1200000 bit/s.
  if (ec || seconds <= 0) return 0;
  return static_cast<uint64_t>(bytes * 8 / seconds);
}

}  // namespace

// The port is the one StartServer drew, so StartServer must run before StartPublisher and
// Configure, which both use this address.
std::string RtmpRun::Url() const {
  return "rtmp://" + std::string(kAddress) + ":" + std::to_string(m_Port) + "/live/kestrel";
}

bool RtmpRun::StartServer(const std::string& root, std::string& error) {
  // Looking for the module first gives a reason that names it, instead of an nginx that merely
  // does not listen.
  if (access(kModule, R_OK) != 0) {
    error = std::string("no RTMP module for nginx (") + kModule + ", libnginx-mod-rtmp)";
    return false;
  }
  const std::string dir = root + "/var/rtmp";
  std::error_code ec;
  std::filesystem::create_directories(dir + "/logs", ec);
  // The port must be known before the configuration is written, since the listen line, the wait
  // below and Url() share it.
  m_Port = SysEnv::Testing::FreeLoopbackPort();
  std::ofstream conf(dir + "/nginx.conf");
  // With the daemon and the master process off, nginx stays the very process that was spawned, so
  // m_Nginx is the pid End has to signal and reap.
  conf << "load_module " << kModule << ";\n"
       << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
       << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/logs/error.log warn;\n"
       << "events { worker_connections 64; }\n"
       << "rtmp { access_log off;\n  server { listen " << kAddress << ":" << m_Port << ";\n"
       << "  application live { live on; record off; } } }\n";
  // Closing flushes the configuration to disk before nginx reads it.
  conf.close();
  m_Nginx = SpawnWith({"nginx", "-p", dir, "-e", dir + "/logs/error.log", "-c", dir + "/nginx.conf"}, -1, -1);
  // A failed spawn skips the 10 s wait. An nginx that started but does not listen keeps its pid in
  // m_Nginx, and StopAll ends it at the latest from the destructor.
  if (m_Nginx <= 0 || !WaitFor([&] { return Accepts(m_Port); }, 10000)) {
    error = "nginx with the RTMP module did not listen (see " + dir + "/logs/error.log)";
    return false;
  }
  std::printf("kestrel-sim: nginx's RTMP module listens on %s:%u\n", kAddress, m_Port);
  return true;
}

bool RtmpRun::StartPublisher(const std::string& file, std::string& error) {
  // A publisher still running is ended first, so a second call replaces it and m_Publisher never
  // loses a live process.
  StopPublisher();
  if (file.empty() || access(file.c_str(), R_OK) != 0) {
    error = "no stream file to publish";
    return false;
  }
  // Show needs the name later, to find the FLV for the rate and to start the publisher again.
  m_File = file;
  const std::string flv = file + ".p1.flv";
  // An FLV beside the stream is used again as it is; a changed stream file under the same name
  // needs the old FLV removed.
  if (!std::filesystem::exists(flv) && !MakeFlv(file, flv)) {
    error = "ffmpeg could not make the FLV of " + file;
    return false;
  }
  // -re paces the sending at the stream's own speed and -stream_loop -1 repeats it without end.
  // Success here means only that ffmpeg was started; whether the stream arrives shows in the
  // input's sync.
  m_Publisher = SpawnWith({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1",
                           "-i", flv, "-c", "copy", "-f", "flv", Url()},
                          -1, -1);
  if (m_Publisher <= 0) {
    error = "ffmpeg did not start";
    return false;
  }
  std::printf("kestrel-sim: ffmpeg publishes %s (program 1 of %s) to %s\n", flv.c_str(), file.c_str(), Url().c_str());
  return true;
}

void RtmpRun::StopPublisher() { End(m_Publisher); }

// The publisher ends before the server it sends to. End sets each pid to -1, so calling this
// again, as the destructor does, has no effect.
void RtmpRun::StopAll() {
  StopPublisher();
  End(m_Nginx);
}

bool RtmpRun::Configure(Talon::CTalonClient& client, std::string& error) {
  // The writes go out in this order, the state after the network and the address. A refused write
  // ends the call and leaves the earlier ones in place.
  const std::pair<std::string, std::string> input[] = {
      {"rtmpinputNetwork", "1"}, {"rtmpinputUrl", Url()}, {"inputsrcState", "1"}};
  for (const auto& op : input) {
    Talon::CRet r = client.SendOp(kUser, op.first, Talon::COid(9), op.second);
    if (!r.Success()) {
      error = "cannot write " + op.first + ": " + r.Msg();
      return false;
    }
  }
  // The value is the instance of the input set up above, so this comes after its settings have
  // been accepted.
  Talon::CRet r = client.SendOp(kUser, "inputPrimarySrc", Talon::COid(0), ".9");
  if (!r.Success()) {
    error = "cannot make RTMP the primary source: " + r.Msg();
    return false;
  }
  std::printf("kestrel-sim: the RTMP input plays %s (eth0)\n", Url().c_str());
  return true;
}

// Without check this only prints and returns true. With check a failed step is noted and the later
// ones still run, so one run shows all that is wrong.
bool RtmpRun::Show(Talon::CTalonClient& client, const std::string& root, bool check,
                   const std::function<std::string()>& socGroup) {
  bool ok = true;
  auto inSync = [&] { return Read(client, "rtmpinputTsSync") == "1"; };
  if (check) {
    const bool synced = WaitFor(inSync, 15000);
    if (!synced) std::printf("kestrel-sim: the RTMP input is not in sync within 15 s\n");
    // Two windows of the rate measurement after the sync.
    m_PublisherRate = PublisherRate(m_File + ".p1.flv");
    std::this_thread::sleep_for(std::chrono::seconds(8));
    const uint64_t rate = ReadNumber(client, "rtmpinputTsBitrate");
    // The 20 % limits in whole numbers: for a publisher at 1000000 bit/s, rates from 800000 to
    // 1200000 pass, both ends included. The first test is needed because an unknown publisher rate
    // of 0 would otherwise match a measured 0.
    const bool rateOk = m_PublisherRate && rate * 5 >= m_PublisherRate * 4 && rate * 5 <= m_PublisherRate * 6;
    std::printf("kestrel-sim: the RTMP input measures %llu bit/s, the publisher sends %llu%s\n",
                static_cast<unsigned long long>(rate), static_cast<unsigned long long>(m_PublisherRate),
                rateOk ? "" : ": more than 20 % apart");
    ok = synced && rateOk;
  }
  std::printf("kestrel-sim: RTMP input (instance .9)\n");
  for (const char* label : kStatus) std::printf("  %s.9 = %s\n", label, Read(client, label).c_str());
  const bool tables = ShowExpectedProgram(4096, 0x1000, {256, 257}, "Service01", "norwick", check);
  const std::string atSoc = socGroup();
  std::printf("kestrel-sim: the SoC's group receives %s\n", atSoc.c_str());
  // 0x0100 and 0x0101 are PIDs 256 and 257 as the summary writes them.
  const bool soc = atSoc.find("0x0100") != std::string::npos && atSoc.find("0x0101") != std::string::npos;
  if (check && !soc) std::printf("kestrel-sim: the SoC's group does not receive PIDs 256 and 257\n");
  if (!check) return ok;
  ok = ok && tables && soc;

  // The publisher goes: sync 2, rate 0, the not-present condition raised and logged.
  const std::string eventLog = root + "/var/config/talon/eventlog.txt";
  // The log may hold such lines from before, so they are counted before the publisher stops and
  // only a higher count is taken as this loss.
  const size_t before = CountInFile(eventLog, "Transport Stream Not Present");
  StopPublisher();
  const bool gone = WaitFor(
      [&] {
        // The rate is compared as text because ReadNumber would turn a failed read into 0 as well.
        // The log is read last, only once the three values fit.
        return Read(client, "rtmpinputTsSync") == "2" && Read(client, "rtmpinputTsBitrate") == "0" &&
               Read(client, "inputNotPresentCond", ".0") == "2" &&
               CountInFile(eventLog, "Transport Stream Not Present") > before;
      },
      30000);
  std::printf("kestrel-sim: publisher stopped: rtmpinputTsSync.9 = %s, rtmpinputTsBitrate.9 = %s, "
              "inputNotPresentCond.0 = %s\n",
              Read(client, "rtmpinputTsSync").c_str(), Read(client, "rtmpinputTsBitrate").c_str(),
              Read(client, "inputNotPresentCond", ".0").c_str());
  if (!gone) std::printf("kestrel-sim: the RTMP input's loss was not shown, raised and logged\n");
  std::string error;
  // When the publisher does not start, the wait is skipped and error holds the reason; after a
  // mere timeout error is empty.
  const bool back = StartPublisher(m_File, error) && WaitFor(inSync, 15000);
  std::printf("kestrel-sim: publisher back: rtmpinputTsSync.9 = %s\n", Read(client, "rtmpinputTsSync").c_str());
  if (!back) std::printf("kestrel-sim: the RTMP input is not in sync again within 15 s %s\n", error.c_str());
  return ok && gone && back;
}

}  // namespace Launcher
