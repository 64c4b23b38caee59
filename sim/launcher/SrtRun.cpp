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

#include "ChildSpawn.h"
#include "RunSupport.h"
#include "talon/CTalonClient.h"
#include "sysenv/testing/LoopbackPort.h"

namespace Launcher {

namespace {

const char* const kStatistics[] = {
    "srtinputConnectionState", "srtinputConnectionError", "srtinputReconnections", "srtinputRemoteIpAddressStatus",
    "srtinputRemotePortStatus", "srtinputLocalPortStatus", "srtinputEncryptionModeStatus", "srtinputDecryptionState",
    "srtinputRoundTripTime",   "srtinputLatencyStatus",   "srtinputBufferSize",    "srtinputTsPacketsPerSrtPacket",
    "srtinputReceivedPackets", "srtinputReceivedBytes",   "srtinputLostPackets",   "srtinputUncorrectedPackets",
    "srtinputRecoveredPackets", "srtinputNaks",           "srtinputLinkBandwidth", "srtinputRateExceedStatus",
    "inputsrcBitrate",         "inputsrcSync",            "srtinputConnectionErrCond"};

std::string Read(Talon::CTalonClient& client, const std::string& label) { return ReadVar(client, label, ".6"); }

uint64_t ReadNumber(Talon::CTalonClient& client, const std::string& label) { return ReadVarNumber(client, label, ".6"); }

}  // namespace

bool SrtRun::Configure(Talon::CTalonClient& client, std::string& error) {
  std::string eth0;
  if (!SetEth0Loopback(client, eth0, error)) return false;
  m_Port = SysEnv::Testing::FreeUdpPort();
  m_Passphrase = RandomSecret(24);
  if (!WriteAll(client,
                {{"srtinputNic", eth0},
                 {"srtinputLocalPortMode", "2"},
                 {"srtinputLocalPort", std::to_string(m_Port)},
                 {"srtinputCallMode", "2"},
                 {"srtinputPassphrase", m_Passphrase},
                 {"inputsrcState", "1"}},
                ".6", error))
    return false;
  Talon::CRet r = client.SendOp(kRunUser, "inputPrimarySrc", Talon::COid(0), ".6");
  if (!r.Success()) {
    error = "cannot make SRT the primary source: " + r.Msg();
    return false;
  }
  std::printf("kestrel-sim: the SRT input listens on %s:%u (eth0)\n", kAddress, m_Port);
  return true;
}

bool SrtRun::StartSender(const std::string& file, std::string& error) {
  StopSender();
  if (file.empty() || access(file.c_str(), R_OK) != 0) {
    error = "no stream file for the SRT sender";
    return false;
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = "cannot make a pipe";
    return false;
  }
  m_Ffmpeg = SpawnWith({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i",
                        file, "-map", "0", "-c", "copy", "-f", "mpegts", "-"},
                       -1, pipeFds[1]);
  m_Transmit = SpawnWith({"srt-live-transmit", "-q", "-chunk", "1316", "file://con",
                          "srt://" + std::string(kAddress) + ":" + std::to_string(m_Port) +
                              "?mode=caller&passphrase=" + m_Passphrase},
                         pipeFds[0], -1);
  close(pipeFds[0]);
  close(pipeFds[1]);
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
  End(m_Transmit);
  End(m_Ffmpeg);
}

bool SrtRun::Show(Talon::CTalonClient& client, const std::string& root, bool check) {
  bool ok = true;
  if (check) {
    const bool connected = WaitFor([&] { return Read(client, "srtinputConnectionState") == "3"; }, 60000);
    const uint64_t first = ReadNumber(client, "srtinputReceivedPackets");
    const bool growing = connected && WaitFor([&] { return ReadNumber(client, "srtinputReceivedPackets") > first; }, 10000);
    if (!connected) std::printf("kestrel-sim: the SRT input did not connect\n");
    if (connected && !growing) std::printf("kestrel-sim: the SRT input receives nothing\n");
    const bool secured = Read(client, "srtinputDecryptionState") == "3";
    if (connected && !secured) std::printf("kestrel-sim: the SRT link is not secured\n");
    const bool secret = LogsHold(root, m_Passphrase, "SRT pass phrase");
    ok = connected && growing && secured && !secret;
  }
  std::printf("kestrel-sim: SRT input (instance .6)\n");
  for (const char* label : kStatistics) std::printf("  %s.6 = %s\n", label, Read(client, label).c_str());
  if (!check) return ok;

  // The peer goes: the connection condition is raised and logged.
  return ConnectionConditionRaised(client, root, [this] { StopSender(); }, "srtinput", ".6",
                                   "SRT Receive Connection Error", "sender") &&
         ok;
}

}  // namespace Launcher
