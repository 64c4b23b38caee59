// The ZLTP run of the launcher (see ZltpRun.h).
#include "ZltpRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "RunSupport.h"
#include "sysenv/testing/LoopbackPort.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "talon/CTalonClient.h"

namespace Launcher {

namespace {

// The ZLTP input's row in the unit's tables. Show prints ".10" as literal text, so the two have to
// change together.
const char* const kInst = ".10";

const char* const kStatistics[] = {
    "zltpinputConnectionState", "zltpinputConnectionError", "zltpinputReconnections", "zltpinputRemoteIpAddressStatus",
    "zltpinputRemotePortStatus", "zltpinputUpTime", "zltpinputRoundTripTime", "zltpinputJitterTime",
    "zltpinputLinkBandwidth", "zltpinputMaxDelay", "zltpinputCurDelay", "zltpinputBufSize",
    "zltpinputTsPacketsPerZltpPacket", "zltpinputReceivedPackets", "zltpinputLostPackets", "zltpinputDroppedPackets",
    "zltpinputRecoveredPackets", "zltpinputRateExceedStatus", "inputsrcBitrate", "inputsrcSync",
    "zltpinputConnectionErrCond"};

std::string Read(Talon::CTalonClient& client, const std::string& label) { return ReadVar(client, label, kInst); }

}  // namespace

// The peer's port is learnt from its own output: the peer writes to a file, and this method polls
// the file for the "ports" line. ffmpeg starts only after that, so the peer is up before its feed
// begins. Needs m_Key set and the old peer stopped.
bool ZltpRun::StartPeer(const std::string& build, const std::string& root, const std::string& serial,
                        const std::string& file, std::string& error) {
  const uint16_t feed = SysEnv::Testing::FreeUdpPort();
  const std::string out = root + "/var/log/zltp-peer.out";
  // O_TRUNC matters on a restart: a "ports" line left by the earlier peer would otherwise be read
  // as the new one's answer.
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> argv = {build + "/transport/tests/zltp-peer", "server", "--bind", "127.0.0.1",
                                   "--from-udp", "127.0.0.1:" + std::to_string(feed), "--repeat", "--encryption",
                                   "1", "--passphrase", m_Key, "--id", serial};
  // Started again, the peer takes the port the unit already calls.
  if (m_PeerPort != 0) argv.insert(argv.end(), {"--port", std::to_string(m_PeerPort)});
  m_Peer = SpawnWith(argv, -1, fd);
  // The launcher needs its descriptor only for the spawn; the output is read back through the
  // path.
  if (fd >= 0) ::close(fd);
  unsigned port = 0;
  // sscanf returns 1 once a number follows "ports ", so "ports 40000" gives 40000. The wait's own
  // result is not needed: after 10 s without the line, port is still 0 and the test below fails.
  WaitFor([&] { return std::sscanf(SysEnv::Testing::Slurp(out).c_str(), "ports %u", &port) == 1; }, 10000);
  m_PeerPort = static_cast<uint16_t>(port);
  if (m_Peer <= 0 || m_PeerPort == 0) {
    error = "zltp-peer did not start (build it: transport/tests)";
    return false;
  }
  // The peer's feed: the stream in real time, looped, as 1316-byte datagrams.
  m_Ffmpeg = SpawnWith({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i",
                        file, "-map", "0", "-c", "copy", "-f", "mpegts",
                        "udp://127.0.0.1:" + std::to_string(feed) + "?pkt_size=1316"},
                       -1, -1);
  // The peer is left running on this path; StopPeer ends it, from the next Start, the destructor
  // or the launcher's shutdown.
  if (m_Ffmpeg <= 0) {
    error = "ffmpeg did not start";
    return false;
  }
  std::printf("kestrel-sim: zltp-peer serves %s on 127.0.0.1:%u (AES-128)\n", file.c_str(), m_PeerPort);
  return true;
}

// The order follows the data: the key and the unit's serial number go to the peer, the peer's port
// comes back, and only then can the unit's settings be written.
bool ZltpRun::Start(Talon::CTalonClient& client, const std::string& build, const std::string& root,
                    const std::string& file, std::string& error) {
  StopPeer();
  if (file.empty() || access(file.c_str(), R_OK) != 0) {
    error = "no stream file for the ZLTP peer";
    return false;
  }
  std::string eth0;
  if (!SetEth0Loopback(client, eth0, error)) return false;
  // Must be set before StartPeer, which passes it as the passphrase. The unit gets the same text
  // as zltpinputKey, and Show searches the logs for it.
  m_Key = RandomSecret(12);
  const std::string serial = ReadVar(client, "unitSerialNumber", ".0");
  // With zero, StartPeer gives no "--port" and takes the port the peer reports. RestartPeer keeps
  // the number, so the unit's setting stays right.
  m_PeerPort = 0;
  if (!StartPeer(build, root, serial, file, error)) return false;
  // Kept once the peer is up, so that RestartPeer can start it with the same arguments; the key
  // and the port are members already.
  m_Build = build;
  m_Root = root;
  m_Serial = serial;
  m_File = file;
  // The unit is the caller, so it gets the peer's address and the port read from the peer's
  // output. inputsrcState comes last in the list, after the settings it depends on.
  if (!WriteAll(client,
                {{"zltpinputNic", eth0},
                 {"zltpinputRemoteIpAddress", "127.0.0.1"},
                 {"zltpinputRemotePort", std::to_string(m_PeerPort)},
                 {"zltpinputConnectMode", "2"},
                 {"zltpinputAuthorization", "1"},
                 {"zltpinputEncryptionMode", "2"},
                 {"zltpinputKey", m_Key},
                 {"inputsrcState", "1"}},
                kInst, error))
    return false;
  // Sent only when all settings were accepted; a refusal makes Start fail, with the unit's message
  // in error.
  Talon::CRet r = client.SendOp(kRunUser, "inputPrimarySrc", Talon::COid(0), kInst);
  if (!r.Success()) {
    error = "cannot make ZLTP the primary source: " + r.Msg();
    return false;
  }
  return true;
}

bool ZltpRun::Run(Talon::CTalonClient& client, const std::string& build, const std::string& root,
                  const std::string& file, bool check, const std::function<std::string()>& socGroup, bool demo) {
  std::string error;
  if (!Start(client, build, root, file, error)) {
    std::printf("kestrel-sim: the ZLTP run did not start: %s\n", error.c_str());
    return false;
  }
  bool ok = Show(client, root, check);
  if (!check) return ok;
  const std::string atSoc = socGroup();
  std::printf("kestrel-sim: with ZLTP on air the SoC's group receives %s\n", atSoc.c_str());
  ok = atSoc != "nothing" && ok;
  // With demo the loss check is skipped, which leaves the peer running for the demonstration.
  // Without it the check runs even if ok is already false, because it stands on the left.
  return (demo || CheckPeerLoss(client, root)) && ok;
}

// Start calls this before the first peer exists, with both ids at -1, so End has to accept that.
void ZltpRun::StopPeer() {
  End(m_Ffmpeg);
  End(m_Peer);
}

bool ZltpRun::RestartPeer(std::string& error) {
  StopPeer();
  return StartPeer(m_Build, m_Root, m_Serial, m_File, error);
}

// Without check this only prints the statistics and returns true.
bool ZltpRun::Show(Talon::CTalonClient& client, const std::string& root, bool check) {
  bool ok = true;
  if (check) {
    const bool connected = WaitFor([&] { return Read(client, "zltpinputConnectionState") == "3"; }, 60000);
    // The baseline is read after the wait for the connection, so growing means packets that
    // arrived since then: from 200, a reading of 201 is enough.
    const uint64_t first = ReadVarNumber(client, "zltpinputReceivedPackets", kInst);
    const bool growing =
        connected && WaitFor([&] { return ReadVarNumber(client, "zltpinputReceivedPackets", kInst) > first; }, 10000);
    if (!connected) std::printf("kestrel-sim: the ZLTP input did not connect\n");
    if (connected && !growing) std::printf("kestrel-sim: the ZLTP input receives nothing\n");
    // Searched even when the input did not connect, since the key has been written to the unit by
    // then. A hit fails the check.
    const bool secret = LogsHold(root, m_Key, "ZLTP key");
    ok = connected && growing && !secret;
  }
  std::printf("kestrel-sim: ZLTP input (instance .10)\n");
  for (const char* label : kStatistics) std::printf("  %s.10 = %s\n", label, Read(client, label).c_str());
  return ok;
}

// The stop is passed as a function, so ConnectionConditionRaised runs it as part of its own check.
// The peer is gone afterwards, so nothing that needs the stream can follow.
bool ZltpRun::CheckPeerLoss(Talon::CTalonClient& client, const std::string& root) {
  return ConnectionConditionRaised(client, root, [this] { StopPeer(); }, "zltpinput", kInst,
                                   "ZLTP Receive Connection Error", "peer");
}

}  // namespace Launcher
