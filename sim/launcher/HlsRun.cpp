// The HLS run of the launcher (see HlsRun.h).
#include "HlsRun.h"

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "RunSupport.h"
#include "sysenv/testing/LoopbackPort.h"
#include "talon/CTalonClient.h"

namespace Launcher {

namespace {

const char* const kUser = "talon.uigate";
// The input row the whole run works on. The printed labels and the push folder's name spell out
// ".7" themselves, so a change here has to be made there too.
const char* const kInst = ".7";
// What ffmpeg's HLS muxer gives the first program's video and audio.
const char* const kOriginPids[] = {"0x0100", "0x0101"};
const char* const kStatus[] = {"hlsrxConnectionState", "hlsrxEncryptionMode", "hlsrxRateExceedStatus",
                               "inputsrcBitrate",      "inputsrcSync",        "hlsrxConnectionErrCond",
                               "hlsrxRateExceedErrCond", "hlsrxTsSyncLossErrCond"};

std::string Read(Talon::CTalonClient& client, const std::string& label) { return ReadVar(client, label, kInst); }

// Sets error only on failure, so callers can chain writes with && and end up with the message of
// the write that stopped the chain.
bool Write(Talon::CTalonClient& client, const std::string& label, const std::string& inst, const std::string& value,
           std::string& error) {
  Talon::CRet r = client.SendOp(kUser, label, Talon::COid(inst), value);
  if (!r.Success()) error = "cannot write " + label + ": " + r.Msg();
  return r.Success();
}

// The variant rows, in order: row instance and program.
std::vector<std::pair<std::string, std::string>> Rows(Talon::CTalonClient& client) {
  // The % stands for whatever follows the input's own instance: only rows under
  // hlsrxprofileProgram.7 are asked for. Each key that comes back then serves as the instance for
  // the other columns of that row.
  Talon::CParam filter(Talon::PARAM_LIST);
  filter.AddParam(Talon::CParam(std::string("hlsrxprofileProgram") + kInst + ".%", false));
  Talon::CRet r = client.ReadVars(kUser, filter);
  std::vector<std::pair<std::string, std::string>> rows;
  const Talon::CParam& programs = r.Val()["hlsrxprofileProgram"];
  for (size_t i = 0; i < programs.Length(); ++i) rows.emplace_back(programs.GetKey(i), programs[i].ToString());
  return rows;
}

void PrintRows(Talon::CTalonClient& client) {
  for (const auto& row : Rows(client)) {
    std::printf("  row %s: %s, %s bit/s, %s, %s\n", row.first.c_str(), row.second.c_str(),
                ReadVar(client, "hlsrxprofileBandwidth", row.first).c_str(),
                ReadVar(client, "hlsrxprofileResolution", row.first).c_str(),
                ReadVar(client, "hlsrxprofileCodecs", row.first).c_str());
  }
}

// The check while the input plays: reading, in sync, the stream's PIDs at the SoC's group,
// no HLS condition; what fails is printed.
bool PlaysClean(Talon::CTalonClient& client, bool reading, bool synced, const std::string& atSoc) {
  // A failed test does not end the others, so one run can print several failures. The PIDs are
  // looked for as text in the group's summary, so their spelling must match its format, four hex
  // digits after 0x.
  bool pids = true;
  for (const char* pid : kOriginPids) pids = pids && atSoc.find(pid) != std::string::npos;
  bool quiet = true;
  for (const char* cond : {"hlsrxConnectionErrCond", "hlsrxRateExceedErrCond", "hlsrxTsSyncLossErrCond"})
    quiet = quiet && Read(client, cond) != "2";
  if (!reading) std::printf("kestrel-sim: the HLS input does not read\n");
  if (reading && !synced) std::printf("kestrel-sim: the HLS input's row is not in sync\n");
  if (!pids) std::printf("kestrel-sim: the stream's PIDs do not reach the SoC's group\n");
  if (!quiet) std::printf("kestrel-sim: an HLS condition is raised\n");
  return reading && synced && pids && quiet;
}

}  // namespace

std::string HlsRun::MasterUrl() const { return "http://127.0.0.1:" + std::to_string(m_Port) + "/live/master.m3u8"; }

// Brings up the live origin in a fixed order: old processes ended, folder emptied, nginx
// configured and started, ffmpeg started, then a wait until the master playlist can be read. On a
// failure after the spawns, StopOrigin ends whichever process did start.
bool HlsRun::StartOrigin(const std::string& file, const std::string& root, std::string& error) {
  StopOrigin();
  if (file.empty() || access(file.c_str(), R_OK) != 0) {
    error = "no stream file for the HLS origin";
    return false;
  }
  m_Folder = root + "/tmp/hls-origin";
  std::error_code ec;
  // A master playlist left from an earlier run would satisfy the wait below at once, before the
  // new ffmpeg has written anything.
  std::filesystem::remove_all(m_Folder, ec);
  std::filesystem::create_directories(m_Folder + "/www/live", ec);
  std::filesystem::create_directories(m_Folder + "/tmp", ec);
  m_Port = SysEnv::Testing::FreeLoopbackPort();
  const std::string& d = m_Folder;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // nginx reads it. With daemon and master process off, nginx stays the very process that was
  // spawned, so m_Nginx is the one to end.
  std::ofstream(d + "/nginx.conf")
      << "daemon off; master_process off; worker_processes 1; pid " << d << "/nginx.pid;\nerror_log " << d
      << "/error.log;\nevents { worker_connections 64; }\nhttp {\n access_log " << d << "/access.log;\n"
      << " client_body_temp_path " << d << "/tmp; proxy_temp_path " << d << "/tmp; fastcgi_temp_path " << d
      << "/tmp; uwsgi_temp_path " << d << "/tmp; scgi_temp_path " << d << "/tmp;\n"
      << " types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }\n"
      << " server { listen 127.0.0.1:" << m_Port << "; root " << d << "/www; location / { } }\n}\n";
  m_Nginx = SpawnWith({"nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"}, -1, -1);
  // The first video and audio are mapped twice and copied, not encoded, so both variants carry the
  // same content: v:0,a:0 goes to folder v0 and v:1,a:1 to v1. Six segments of about 2 s keep some
  // 12 s in each playlist, and delete_segments removes the older files.
  m_Ffmpeg = SpawnWith(
      {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i", file, "-map",
       "0:v:0", "-map", "0:a:0", "-map", "0:v:0", "-map", "0:a:0", "-c", "copy", "-f", "hls", "-hls_time", "2",
       "-hls_list_size", "6", "-hls_flags", "delete_segments+split_by_time", "-master_pl_name", "master.m3u8", "-var_stream_map",
       "v:0,a:0 v:1,a:1", d + "/www/live/v%v/index.m3u8"},
      -1, -1);
  if (m_Nginx <= 0 || m_Ffmpeg <= 0) {
    StopOrigin();
    error = "the HLS origin did not start (nginx, ffmpeg)";
    return false;
  }
  if (!WaitFor([&] { return access((d + "/www/live/master.m3u8").c_str(), R_OK) == 0; }, 20000)) {
    StopOrigin();
    error = "ffmpeg wrote no master playlist";
    return false;
  }
  std::printf("kestrel-sim: nginx serves %s, written live by ffmpeg from %s\n", MasterUrl().c_str(), file.c_str());
  return true;
}

// Ends the pusher as well, since StartPusher keeps its pid in m_Ffmpeg too. It also runs when
// nothing was started, from StartOrigin and the destructor, with both pids at -1.
void HlsRun::StopOrigin() {
  End(m_Ffmpeg);
  End(m_Nginx);
}

// Needs StartOrigin first, as the URL carries its port. Network, mode and URL are written before
// the input is enabled and made primary. The first refused write ends the chain, and those already
// made stay.
bool HlsRun::Configure(Talon::CTalonClient& client, std::string& error) {
  return Write(client, "hlsrxNetwork", kInst, "1", error) && Write(client, "hlsrxMode", kInst, "1", error) &&
         Write(client, "hlsrxUrl", kInst, MasterUrl(), error) && Write(client, "inputsrcState", kInst, "1", error) &&
         Write(client, "inputPrimarySrc", ".0", kInst, error);
}

std::string HlsRun::PushServerExtra(const std::string& templateFile, const std::string& address,
                                    const std::string& media) {
  std::ifstream in(templateFile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto replace = [&](const std::string& name, const std::string& value) {
    // Each search starts again at the beginning of the text, so every occurrence is replaced; a
    // value must not contain its own placeholder, or the loop would not end.
    for (size_t p; (p = text.find(name)) != std::string::npos;) text.replace(p, name.size(), value);
  };
  replace("@PUSH_LISTEN@", address + ":80");
  replace("@MEDIA@", media);
  return text;
}

bool HlsRun::ConfigurePush(Talon::CTalonClient& client, const std::string& address, std::string& error) {
  if (SetAdapterAddress(client, "eth0", address, "255.255.255.0", error).empty()) return false;
  // The mode is written last: its push URL (the live form) is then the one in force.
  if (!(Write(client, "hlsrxNetwork", kInst, "1", error) && Write(client, "inputsrcState", kInst, "1", error) &&
        Write(client, "inputPrimarySrc", ".0", kInst, error) && Write(client, "hlsrxMode", kInst, "2", error)))
    return false;
  // The wait's own result is not used: the URL is read once more and that stored value is judged,
  // so the test and StartPusher work on the same string.
  WaitFor([&] { return Read(client, "hlsrxProfile").find("/hls/") != std::string::npos; }, 10000);
  m_PushUrl = Read(client, "hlsrxProfile");
  if (m_PushUrl.find("/hls/") == std::string::npos) {
    error = "the HLS input published no push URL";
    return false;
  }
  std::printf("kestrel-sim: the HLS input reads pushes at %s\n", m_PushUrl.c_str());
  return true;
}

// Needs ConfigurePush first, which stores the URL pushed to. The pid goes into m_Ffmpeg, so the
// StopOrigin below ends an earlier pusher or origin, and ShowPush can wait for this one.
bool HlsRun::StartPusher(const std::string& file,
                         const std::function<pid_t(const std::vector<std::string>&)>& spawnOnWire, std::string& error) {
  StopOrigin();
  if (file.empty() || access(file.c_str(), R_OK) != 0) {
    error = "no stream file for the HLS pusher";
    return false;
  }
  // A pusher of its own end: six loops of the run's stream, then the playlist's ENDLIST.
  m_Ffmpeg = spawnOnWire({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "5",
                          "-i", file, "-map", "0:v:0", "-map", "0:a:0", "-c", "copy", "-f", "hls", "-hls_time", "2",
                          "-hls_list_size", "6", "-hls_flags", "delete_segments+split_by_time", "-method", "PUT",
                          m_PushUrl});
  if (m_Ffmpeg <= 0) {
    error = "ffmpeg did not start on eth0's wire";
    return false;
  }
  std::printf("kestrel-sim: ffmpeg on eth0's wire pushes %s to %s\n", file.c_str(), m_PushUrl.c_str());
  return true;
}

bool HlsRun::ShowPush(Talon::CTalonClient& client, const std::string& root,
                      const std::function<std::string()>& socGroup, bool check) {
  const std::string folder = root + "/var/config/media/.hls/live.7";
  // Counts regular files at any depth. The error_code forms keep a missing folder from throwing:
  // it counts as 0, the same as an empty one.
  auto files = [&] {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      n += it->is_regular_file(ec) ? 1 : 0;
    return n;
  };
  const bool reading = WaitFor([&] { return Read(client, "hlsrxConnectionState") == "7"; }, 60000);
  const bool synced = reading && WaitFor([&] { return Read(client, "inputsrcSync") == "1"; }, 30000);
  const std::string atSoc = socGroup();
  std::printf("kestrel-sim: HLS input (instance .7), push mode:\n");
  for (const char* label : kStatus) std::printf("  %s.7 = %s\n", label, Read(client, label).c_str());
  std::printf("kestrel-sim: the SoC's group receives %s; the push folder holds %zu files\n", atSoc.c_str(), files());
  if (!check) return true;
  // Has to run before the pusher's end is awaited: it reads the conditions as they stand now, and
  // the end of the stream may change them.
  const bool playing = PlaysClean(client, reading, synced, atSoc);
  // The pusher ends its playlist: the input plays it out, publishes 8 and empties the folder.
  int status = 0;
  // waitpid both notices the pusher's exit and reaps it; a pusher that outlasts the wait is ended.
  if (!WaitFor([&] { return waitpid(m_Ffmpeg, &status, WNOHANG) == m_Ffmpeg; }, 90000))
    End(m_Ffmpeg);
  // The pid is given up once the process is gone, or the destructor's StopOrigin could signal an
  // unrelated process that got the same number.
  m_Ffmpeg = -1;
  const bool ended = WaitFor(
      [&] { return Read(client, "hlsrxConnectionState") == "8" || files() == 0; }, 60000);
  const bool emptied = WaitFor([&] { return files() == 0; }, 20000);
  std::printf("kestrel-sim: pusher ended: hlsrxConnectionState.7 went to 8: %s, the push folder holds %zu files\n",
              ended ? "yes" : "no", files());
  if (!emptied) std::printf("kestrel-sim: the push folder was not emptied\n");
  return playing && ended && emptied;
}

// Takes the input from state 5, variants listed, to state 7 by choosing the first row. Without
// check it then prints the status and returns true with the origin still running; with check the
// origin is stopped at the end, and a further run needs StartOrigin again.
bool HlsRun::Show(Talon::CTalonClient& client, const std::string& root, const std::function<std::string()>& socGroup,
                  bool check) {
  bool ok = true;
  // No variant chosen yet: the master's variants as rows, nothing played.
  const bool listed = WaitFor([&] { return Read(client, "hlsrxConnectionState") == "5" && !Rows(client).empty(); },
                                        30000);
  std::printf("kestrel-sim: HLS input (instance .7): hlsrxConnectionState.7 = %s, variants:\n",
              Read(client, "hlsrxConnectionState").c_str());
  PrintRows(client);
  const auto rows = Rows(client);
  if (!listed || rows.empty()) {
    std::printf("kestrel-sim: the HLS input listed no variants\n");
    return false;
  }
  std::string error;
  // The choice is made by the row's program, the second of the pair, not by its instance.
  if (!Write(client, "hlsrxProfile", kInst, rows.front().second, error)) {
    std::printf("kestrel-sim: %s\n", error.c_str());
    return false;
  }
  std::printf("kestrel-sim: row %s chosen\n", rows.front().first.c_str());
  const bool reading = WaitFor([&] { return Read(client, "hlsrxConnectionState") == "7"; }, 30000);
  const bool synced = reading && WaitFor(
                                     [&] {
                                       // The bitrate is waited for as well, so that, unless the
                                       // wait runs out, the status printed below does not show 0
                                       // for a stream that is just starting.
                                       return Read(client, "inputsrcSync") == "1" &&
                                              ReadVarNumber(client, "inputsrcBitrate", kInst) > 0;
                                     },
                                     30000);
  const std::string atSoc = socGroup();
  for (const char* label : kStatus) std::printf("  %s.7 = %s\n", label, Read(client, label).c_str());
  std::printf("kestrel-sim: the SoC's group receives %s\n", atSoc.c_str());
  if (!check) return ok;
  ok = PlaysClean(client, reading, synced, atSoc);

  // The origin goes: the sync-loss condition is raised and logged.
  const std::string eventLog = root + "/var/config/talon/eventlog.txt";
  // The log may hold lines from earlier runs, so only growth counts: with 3 matches before the
  // stop, a 4th is needed. The count is taken before StopOrigin, or a quick entry would be counted
  // as old.
  const size_t before = CountInFile(eventLog, "TS Sync Loss Error");
  StopOrigin();
  const bool raised = WaitFor(
      [&] {
        return Read(client, "hlsrxTsSyncLossErrCond") == "2" &&
               CountInFile(eventLog, "TS Sync Loss Error") > before;
      },
      30000);
  std::printf("kestrel-sim: origin stopped: hlsrxTsSyncLossErrCond.7 = %s, inputsrcSync.7 = %s\n",
              Read(client, "hlsrxTsSyncLossErrCond").c_str(), Read(client, "inputsrcSync").c_str());
  if (!raised) std::printf("kestrel-sim: the HLS sync-loss condition was not raised and logged\n");
  return ok && raised;
}

}  // namespace Launcher
