// The SRT output run of the launcher (see SrtOutRun.h).
#include "SrtOutRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "RunSupport.h"
#include "sysenv/testing/LoopbackPort.h"
#include "talon/CTalonClient.h"
#include "talon/CTxn.h"

namespace Launcher {

namespace {

const char* const kStatistics[] = {
    "srtoutputConnectionState", "srtoutputReconnections",  "srtoutputRemoteIpAddressStatus",
    "srtoutputRemotePortStatus", "srtoutputLocalPortStatus", "srtoutputEncryptionModeStatus",
    "srtoutputUpTime",          "srtoutputRoundTripTime",  "srtoutputBufferSize",
    "srtoutputLatencyStatus",   "srtoutputConnectionError", "srtoutputRemoteDecryptionState",
    "srtoutputSentPackets",     "srtoutputSentBytes",      "srtoutputResentPackets",
    "srtoutputResentBytes",     "srtoutputMaximumBandwidth", "srtoutputPathMaximumBandwidth"};

std::string Read(Talon::CTalonClient& client, const std::string& label) { return ReadVar(client, label, ".0"); }
uint64_t Number(Talon::CTalonClient& client, const std::string& label) { return ReadVarNumber(client, label, ".0"); }

// What ffprobe answers for one entry of a file, words joined by one blank.
std::string Probe(const std::string& path, const std::string& entries) {
  const std::string command = "ffprobe -v error -show_entries " + entries + " -of csv=p=0 '" + path + "' 2>/dev/null";
  // The pointer's deleter is pclose, so the pipe is closed and the child reaped on each way out.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return std::string();
  std::string out;
  char line[256];
  while (std::fgets(line, sizeof line, pipe.get())) out += line;
  std::istringstream in(out);
  // Reading word by word folds line ends into single blanks, so "1\n2\n" becomes "1 2" and two
  // answers can be compared as plain strings.
  std::string word, joined;
  while (in >> word) joined += (joined.empty() ? "" : " ") + word;
  return joined;
}

uint64_t FileSize(const std::string& path) {
  struct stat st;
  // A file that cannot be examined counts as 0 bytes, so a wait for a size simply goes on until
  // the file appears.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

// Show calls this again after stopping the listener. Port and pass phrase come from the members
// Configure has set, so the restarted listener is found by the unit's unchanged settings. Each
// start empties the output file.
bool SrtOutRun::StartListener(std::string& error) {
  const int out = ::open(m_Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    error = "cannot write " + m_Output;
    return false;
  }
  m_Listener = SpawnWith({"srt-live-transmit", "-q",
                          "srt://:" + std::to_string(m_Port) + "?mode=listener&passphrase=" + m_Passphrase +
                              "&pbkeylen=16",
                          "file://con"},
                         -1, out);
  ::close(out);
  if (m_Listener <= 0) {
    error = "srt-live-transmit (srt-tools) did not start";
    return false;
  }
  return true;
}

// The qualified name is needed: inside the class, plain End means this member and hides the helper
// that takes a process id.
void SrtOutRun::End() { Launcher::End(m_Listener); }

bool SrtOutRun::Configure(Talon::CTalonClient& client, const std::string& root, std::string& error) {
  std::string eth0;
  // This comes first because it also fills eth0 with the value written to srtoutputNic below.
  if (!SetEth0Loopback(client, eth0, error)) return false;
  std::error_code ec;
  std::filesystem::create_directories(root + "/sim/streams", ec);
  m_Output = root + "/sim/streams/srt-out.ts";
  m_Port = SysEnv::Testing::FreeUdpPort();
  m_Passphrase = RandomSecret(24);
  // The listener is up before the transaction goes out, so the unit's first call can already find
  // someone to answer.
  if (!StartListener(error)) return false;
  // All of these go in a single transaction, so the address, port, pass phrase and encryption mode
  // are sent together with the state that turns the output on.
  const std::pair<std::string, std::string> settings[] = {{"srtoutputNic", eth0},
                                                          {"srtoutputCallMode", "1"},
                                                          {"srtoutputRemoteIpAddress", "127.0.0.1"},
                                                          {"srtoutputRemotePort", std::to_string(m_Port)},
                                                          {"srtoutputPassphrase", m_Passphrase},
                                                          {"srtoutputEncryptionMode", "2"},
                                                          {"outputTransmitType", "2"},
                                                          {"outputState", "1"}};
  Talon::CTxn txn;
  for (const auto& s : settings) txn.AddOp(Talon::COp(s.first, Talon::COid(0), Talon::CParam(s.second)));
  Talon::CRet r = client.SendTxn(kRunUser, txn);
  if (!r.Success()) {
    error = "the transaction was refused: " + r.Msg();
    return false;
  }
  std::printf("kestrel-sim: the SRT output calls srt-live-transmit on 127.0.0.1:%u (AES-128), into %s\n", m_Port,
              m_Output.c_str());
  return true;
}

bool SrtOutRun::Show(Talon::CTalonClient& client, const std::string& root, const std::string& file, bool check) {
  bool ok = true;
  if (check) {
    const bool connected = WaitFor([&] { return Read(client, "srtoutputConnectionState") == "3"; }, 60000);
    // The count is sampled after the wait for the connection, so only packets sent from here on
    // count as growth, not a figure left from before.
    const uint64_t first = Number(client, "srtoutputSentPackets");
    const bool growing = connected && WaitFor([&] { return Number(client, "srtoutputSentPackets") > first; }, 10000);
    if (!connected) std::printf("kestrel-sim: the SRT output did not connect\n");
    if (connected && !growing) std::printf("kestrel-sim: the SRT output sends nothing\n");
    const bool present = connected && WaitFor([&] { return Read(client, "outputPresence") == "1"; }, 5000);
    // The rate calculator is stable after one window (4 s).
    const double rate = std::atof(Probe(file, "format=bit_rate").c_str());
    // Both limits are exclusive: for a stream of 10000000 bit/s the output must report more than
    // 9000000 and less than 11000000. The value is read anew on each poll, so an early figure may
    // still settle.
    const auto withinTenPercent = [&] {
      const double measured = static_cast<double>(Number(client, "outputBitrate"));
      return rate > 0 && measured > 0.9 * rate && measured < 1.1 * rate;
    };
    const bool rateOk = connected && WaitFor(withinTenPercent, 15000);
    std::printf("kestrel-sim: SRT output bit rate %s bit/s, the stream's %.0f bit/s\n",
                Read(client, "outputBitrate").c_str(), rate);
    // This only gives ffprobe enough data to find the programs, so its result is not kept; after a
    // timeout the comparison is made on what has arrived.
    WaitFor([&] { return FileSize(m_Output) > 2000000; }, 10000);
    const std::string want = Probe(file, "program=program_id"), got = Probe(m_Output, "program=program_id");
    std::printf("kestrel-sim: programs of the stream: %s; received by srt-live-transmit: %s\n", want.c_str(),
                got.c_str());
    // An empty answer must not pass, since two failed probes would be equal. The comparison covers
    // order as well: "1 2" does not match "2 1".
    const bool programs = !want.empty() && want == got;
    // True here means the pass phrase was found in a log, hence the negation in the result.
    const bool secret = LogsHold(root, m_Passphrase, "SRT output's pass phrase");
    ok = connected && growing && present && rateOk && programs && !secret;
  }
  std::printf("kestrel-sim: SRT output (instance .0)\n");
  for (const char* label : kStatistics) std::printf("  %s.0 = %s\n", label, Read(client, label).c_str());
  for (const char* label : {"outputBitrate", "outputPresence"})
    std::printf("  %s.0 = %s\n", label, Read(client, label).c_str());
  // Without check, ok has not been touched and is still true. The restart test below interrupts
  // the output, so a plain display run ends here.
  if (!check) return ok;

  // The receiver goes and comes back: the output calls again.
  End();
  // A state that never becomes 2 fails the run only at the end; the listener is started again
  // either way, so both halves are reported.
  const bool lost = WaitFor([&] { return Read(client, "srtoutputConnectionState") == "2"; }, 30000);
  std::string error;
  // The steps run in order and stop at the first failure. The new start truncates the received
  // file, which is why its programs have to be probed before this point.
  const bool again = StartListener(error) &&
                     WaitFor([&] { return Read(client, "srtoutputConnectionState") == "3"; }, 60000) &&
                     WaitFor([&] { return Number(client, "srtoutputReconnections") >= 1; }, 5000);
  std::printf("kestrel-sim: SRT receiver stopped: state %s; started again: %s, reconnections %s\n",
              lost ? "2" : "not 2", again ? "connected" : "not connected",
              Read(client, "srtoutputReconnections").c_str());
  // Every part must hold: the checks of the first connection, the loss being noticed and the
  // return with a counted reconnection.
  return ok && lost && again;
}

}  // namespace Launcher
