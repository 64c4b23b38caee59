// The SRT run of the launcher (see SrtRun.h).
#include "SrtRun.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "AdapterRow.h"
#include "RunTools.h"
#include "talon/CTalonClient.h"
#include "sysenv/testing/LoopbackPort.h"

namespace Launcher {

namespace {

const char* const kUser = "talon.uigate";

const char* const kStatistics[] = {
    "srtinputConnectionState", "srtinputConnectionError", "srtinputReconnections", "srtinputRemoteIpAddressStatus",
    "srtinputRemotePortStatus", "srtinputLocalPortStatus", "srtinputEncryptionModeStatus", "srtinputDecryptionState",
    "srtinputRoundTripTime",   "srtinputLatencyStatus",   "srtinputBufferSize",    "srtinputTsPacketsPerSrtPacket",
    "srtinputReceivedPackets", "srtinputReceivedBytes",   "srtinputLostPackets",   "srtinputUncorrectedPackets",
    "srtinputRecoveredPackets", "srtinputNaks",           "srtinputLinkBandwidth", "srtinputRateExceedStatus",
    "inputsrcBitrate",         "inputsrcSync",            "srtinputConnectionErrCond"};

std::string Read(Talon::CTalonClient& client, const std::string& label) { return RunTools::Read(client, label, ".6"); }

// Numbers and text are read from the same fixed instance, .6, which is also the one Configure
// writes to as COid(6).
uint64_t ReadNumber(Talon::CTalonClient& client, const std::string& label) {
  return RunTools::ReadNumber(client, label, ".6");
}

using RunTools::CountInFile;
using RunTools::End;
using RunTools::SpawnWith;
using RunTools::WaitFor;

// 24 letters and digits from the system's random source.
std::string RandomPassphrase() {
  static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string out;
  while (out.size() < 24 && random) out += kAlphabet[static_cast<unsigned char>(random.get()) % (sizeof kAlphabet - 1)];
  return out;
}

}  // namespace

bool SrtRun::Configure(Talon::CTalonClient& client, std::string& error) {
  m_Port = SysEnv::Testing::FreeUdpPort();
  m_Passphrase = RandomPassphrase();
  const std::string eth0 = RunTools::SetAdapterAddress(client, "eth0", kAddress, "255.0.0.0", error);
  // An empty adapter value is the failure sign; on success it is what srtinputNic must hold.
  if (eth0.empty()) return false;
  // The order matters because the values are sent one at a time: inputsrcState comes last, so the
  // input is switched on with its port, mode and pass phrase already in place.
  const std::pair<std::string, std::string> input[] = {{"srtinputNic", eth0},
                                                       {"srtinputLocalPortMode", "2"},
                                                       {"srtinputLocalPort", std::to_string(m_Port)},
                                                       {"srtinputCallMode", "2"},
                                                       {"srtinputPassphrase", m_Passphrase},
                                                       {"inputsrcState", "1"}};
  for (const auto& op : input) {
    Talon::CRet r = client.SendOp(kUser, op.first, Talon::COid(6), op.second);
    if (!r.Success()) {
      error = "cannot write " + op.first + ": " + r.Msg();
      // The writes are separate operations, so those accepted before a refusal stay in effect.
      return false;
    }
  }
  // The primary source is named by its instance text, so the ".6" here must agree with the COid(6)
  // used above.
  Talon::CRet r = client.SendOp(kUser, "inputPrimarySrc", Talon::COid(0), ".6");
  if (!r.Success()) {
    error = "cannot make SRT the primary source: " + r.Msg();
    return false;
  }
  std::printf("kestrel-sim: the SRT input listens on %s:%u (eth0)\n", kAddress, m_Port);
  return true;
}

bool SrtRun::StartSender(const std::string& file, std::string& error) {
  // A repeated call replaces the running sender, so two never feed the same port.
  StopSender();
  if (file.empty() || access(file.c_str(), R_OK) != 0) {
    error = "no stream file for the SRT sender";
    return false;
  }
  int pipeFds[2];
  // Close-on-exec keeps the children from inheriting spare pipe ends. A leftover write end in
  // srt-live-transmit would stop it from ever seeing the end of its input.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = "cannot make a pipe";
    return false;
  }
  // "-re" paces reading at the stream's own speed, "-stream_loop -1" repeats the file without end,
  // and "-map 0" with "-c copy" passes all its streams on without encoding them again. The output
  // goes to the pipe's write end.
  m_Ffmpeg = SpawnWith({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i",
                        file, "-map", "0", "-c", "copy", "-f", "mpegts", "-"},
                       -1, pipeFds[1]);
  // A chunk of 1316 bytes is seven 188-byte transport packets, which keeps packets whole in each
  // SRT payload.
  m_Transmit = SpawnWith({"srt-live-transmit", "-q", "-chunk", "1316", "file://con",
                          "srt://" + std::string(kAddress) + ":" + std::to_string(m_Port) +
                              "?mode=caller&passphrase=" + m_Passphrase},
                         pipeFds[0], -1);
  // The parent gives up both ends once the children have theirs; otherwise ffmpeg would not get a
  // broken pipe when the reader ends, nor the reader an end of file when ffmpeg does.
  close(pipeFds[0]);
  close(pipeFds[1]);
  // One half alone is useless, so if either process is missing the other is ended as well.
  if (m_Ffmpeg <= 0 || m_Transmit <= 0) {
    StopSender();
    error = "the SRT sender did not start (ffmpeg, srt-live-transmit of srt-tools)";
    return false;
  }
  std::printf("kestrel-sim: sending %s with ffmpeg | srt-live-transmit to srt://%s:%u\n", file.c_str(), kAddress,
              m_Port);
  return true;
}

void SrtRun::StopSender() {
  // The reading side goes first, so the connection is cut at once rather than after the data left
  // in the pipe has been sent.
  End(m_Transmit);
  End(m_Ffmpeg);
}

bool SrtRun::Show(Talon::CTalonClient& client, const std::string& root, bool check) {
  bool ok = true;
  if (check) {
    const bool connected = WaitFor([&] { return Read(client, "srtinputConnectionState") == "3"; }, 60000);
    // Sampled after the connection wait, this is the mark the counter must pass; a count that
    // stands still fails however high it is.
    const uint64_t first = ReadNumber(client, "srtinputReceivedPackets");
    const bool growing = connected && WaitFor([&] { return ReadNumber(client, "srtinputReceivedPackets") > first; }, 10000);
    if (!connected) std::printf("kestrel-sim: the SRT input did not connect\n");
    if (connected && !growing) std::printf("kestrel-sim: the SRT input receives nothing\n");
    // Unlike the connection state, this is read just once, after the wait for packets has given
    // the link time to settle.
    const bool secured = Read(client, "srtinputDecryptionState") == "3";
    if (connected && !secured) std::printf("kestrel-sim: the SRT link is not secured\n");
    bool secret = false;
    // The logs are looked up below the run's root, and the loop does not stop at the first find,
    // so each log that holds the pass phrase is named.
    for (const char* log : {"/var/log/kestreld.log", "/var/log/syslog", "/var/config/talon/eventlog.txt"})
      if (CountInFile(root + log, m_Passphrase) > 0) {
        std::printf("kestrel-sim: %s%s holds the SRT pass phrase\n", root.c_str(), log);
        secret = true;
      }
    ok = connected && growing && secured && !secret;
  }
  std::printf("kestrel-sim: SRT input (instance .6)\n");
  for (const char* label : kStatistics) std::printf("  %s.6 = %s\n", label, Read(client, label).c_str());
  if (!check) return ok;

  // The peer goes: the connection condition is raised and logged.
  const std::string eventLog = root + "/var/config/talon/eventlog.txt";
  // The event log may hold the same message from earlier, so the count is taken before the sender
  // stops: with 2 entries now, only a third proves that this loss was logged.
  const size_t before = CountInFile(eventLog, "SRT Receive Connection Error");
  StopSender();
  // Both the raised condition and the new log entry must be seen in the same poll, within 30
  // seconds.
  const bool raised = WaitFor(
      [&] {
        return Read(client, "srtinputConnectionErrCond") == "2" &&
               CountInFile(eventLog, "SRT Receive Connection Error") > before;
      },
      30000);
  std::printf("kestrel-sim: sender stopped: srtinputConnectionErrCond.6 = %s, srtinputConnectionError.6 = %s\n",
              Read(client, "srtinputConnectionErrCond").c_str(), Read(client, "srtinputConnectionError").c_str());
  if (!raised) std::printf("kestrel-sim: the SRT connection condition was not raised and logged\n");
  // The sender is not started again here, so after a checked run the input is left without a
  // source.
  return ok && raised;
}

}  // namespace Launcher
