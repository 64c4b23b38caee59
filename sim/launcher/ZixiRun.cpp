// The Zixi run of the launcher (see ZixiRun.h).
#include "ZixiRun.h"

#include <unistd.h>

#include <cstdio>

#include "RunSupport.h"
#include "sysenv/testing/LoopbackPort.h"
#include "talon/CTalonClient.h"

namespace Launcher {

namespace {

// The Zixi input's row in the unit's tables. Start and Show also spell the row out, as ".8.1",
// ".8.2" and "%s.8", so a change here has to be made there too.
const char* const kInst = ".8";

const char* const kStatistics[] = {
    "zixiinputConnectionState", "zixiinputConnectionError", "zixiinputCurrentRemoteIndex", "zixiinputReconnections",
    "zixiinputDecryptionState", "zixiinputUpTime", "zixiinputRoundTripTime", "zixiinputJitter",
    "zixiinputReceivedPackets", "zixiinputReceivedBytes", "zixiinputDroppedPackets", "zixiinputNotRecoveredPackets",
    "zixiinputFecPackets", "zixiinputFecRecoveredPackets", "zixiinputArqPackets", "zixiinputArqRecoveredPackets",
    "zixiinputArqRequests", "zixiinputTsPacketsPerZixiPacket", "zixiinputRateExceedStatus", "inputsrcBitrate",
    "inputsrcSync", "zixiinputConnectionErrCond"};

std::string Read(Talon::CTalonClient& client, const std::string& label) { return ReadVar(client, label, kInst); }

// The count at the call is the baseline, so packets from before do not pass: with 5000 already
// received, the wait ends at 5001 or more. False when the count has not risen within ms.
bool Receiving(Talon::CTalonClient& client, int ms) {
  const uint64_t first = ReadVarNumber(client, "zixiinputReceivedPackets", kInst);
  return WaitFor([&] { return ReadVarNumber(client, "zixiinputReceivedPackets", kInst) > first; }, ms);
}

}  // namespace

// Builds two chains with one source: ffmpeg sends to two UDP feeds, and each feed has a listener
// that offers it over SRT. Callers run StopPeers first, because the process ids are overwritten
// here.
bool ZixiRun::StartPeers(const std::string& file, std::string& error) {
  std::string tee;
  for (int i = 0; i < 2; ++i) {
    // The feed port is drawn anew at each start. Only ffmpeg and this listener use it, while the
    // port in m_Ports is also written into the unit.
    const uint16_t feed = SysEnv::Testing::FreeUdpPort();
    // Started again, the listeners take the ports the unit already calls.
    if (m_Ports[i] == 0) m_Ports[i] = SysEnv::Testing::FreeUdpPort();
    // 1316 bytes are seven transport stream packets of 188, the same size ffmpeg puts into a
    // datagram below. pbkeylen=16 selects a 16-byte key, AES-128, which SRT derives from the
    // passphrase.
    m_Listeners[i] = SpawnWith({"srt-live-transmit", "-q", "-chunk", "1316", "udp://127.0.0.1:" + std::to_string(feed),
                                "srt://127.0.0.1:" + std::to_string(m_Ports[i]) + "?mode=listener&passphrase=" + m_Key +
                                    "&pbkeylen=16&packetfilter=fec"},
                               -1, -1);
    tee += std::string(i ? "|" : "") + "[f=mpegts]udp://127.0.0.1:" + std::to_string(feed) + "?pkt_size=1316";
  }
  // One ffmpeg feeds both listeners, so remote 2 is at the same place in the stream when remote 1
  // goes. The tee muxer picks no streams by itself, hence "-map 0".
  m_Ffmpeg = SpawnWith({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i",
                        file, "-map", "0", "-c", "copy", "-f", "tee", tee},
                       -1, -1);
  // Looks at the process ids only; whether the stream flows is seen in Show. Processes that did
  // start are left for StopPeers to end.
  if (m_Ffmpeg <= 0 || m_Listeners[0] <= 0 || m_Listeners[1] <= 0) {
    error = "the Zixi peers did not start (ffmpeg, srt-live-transmit of srt-tools)";
    return false;
  }
  return true;
}

bool ZixiRun::RestartPeers(std::string& error) {
  StopPeers();
  return StartPeers(m_File, error);
}

// The peers start before the unit is configured, because their ports are drawn in StartPeers and
// then written as the remotes' ports.
bool ZixiRun::Start(Talon::CTalonClient& client, const std::string& file, std::string& error) {
  StopPeers();
  if (file.empty() || access(file.c_str(), R_OK) != 0) {
    error = "no stream file for the Zixi peers";
    return false;
  }
  std::string eth0;
  if (!SetEth0Loopback(client, eth0, error)) return false;
  // Drawn before StartPeers, which puts the key into the listeners' URLs. The unit gets the same
  // text, and Show searches the logs for it.
  m_Key = RandomSecret(32);
  m_File = file;
  // Zero makes StartPeers draw new ports. RestartPeers leaves them alone, so the unit's remote
  // settings still hold after it.
  m_Ports[0] = m_Ports[1] = 0;
  if (!StartPeers(file, error)) return false;
  // The first list that fails ends the chain, with its reason in error. Rows .8.1 and .8.2 are the
  // remotes that zixiinputCurrentRemoteIndex counts as 1 and 2.
  if (!WriteAll(client,
                {{"zixiinputNic", eth0},
                 {"zixiinputDecryptionKey", m_Key},  // the key first: mode 2 needs 32 characters
                 {"zixiinputDecryptionMode", "2"},
                 {"zixiinputMaxLatency", "500"},
                 {"inputsrcState", "1"}},
                kInst, error) ||
      !WriteAll(client, {{"zixiinputremoteHost", "127.0.0.1"}, {"zixiinputremotePort", std::to_string(m_Ports[0])}},
                ".8.1", error) ||
      !WriteAll(client, {{"zixiinputremoteHost", "127.0.0.1"}, {"zixiinputremotePort", std::to_string(m_Ports[1])}},
                ".8.2", error))
    return false;
  // Comes after the settings, so the unit switches to an input that already has its key and
  // remotes.
  Talon::CRet r = client.SendOp(kRunUser, "inputPrimarySrc", Talon::COid(0), kInst);
  if (!r.Success()) {
    error = "cannot make Zixi the primary source: " + r.Msg();
    return false;
  }
  std::printf("kestrel-sim: srt-live-transmit listeners on 127.0.0.1:%u and :%u are Zixi remotes 1 and 2 (AES-128, FEC)\n",
              m_Ports[0], m_Ports[1]);
  return true;
}

// Also runs before anything was started, with the ids at -1, and after CheckFailover has ended the
// first listener; End has to accept both.
void ZixiRun::StopPeers() {
  End(m_Ffmpeg);
  End(m_Listeners[0]);
  End(m_Listeners[1]);
}

// Each check waits only if the one before it passed, so an input that never connects costs 60 s
// and not 80. The statistics are printed in either case, and without check the result is true.
bool ZixiRun::Show(Talon::CTalonClient& client, const std::string& root, bool check) {
  bool ok = true;
  if (check) {
    const bool connected = WaitFor([&] { return Read(client, "zixiinputConnectionState") == "3"; }, 60000);
    const bool growing = connected && Receiving(client, 10000);
    if (!connected) std::printf("kestrel-sim: the Zixi input did not connect\n");
    if (connected && !growing) std::printf("kestrel-sim: the Zixi input receives nothing\n");
    // The listeners send FEC: its packets must reach the unit's counters.
    const bool fec = growing && WaitFor([&] { return ReadVarNumber(client, "zixiinputFecPackets", kInst) > 0; }, 10000);
    if (growing && !fec) std::printf("kestrel-sim: the Zixi input counts no FEC packets\n");
    ok = connected && growing && fec && !LogsHold(root, m_Key, "Zixi key");
  }
  std::printf("kestrel-sim: Zixi input (instance .8)\n");
  for (const char* label : kStatistics) std::printf("  %s.8 = %s\n", label, Read(client, label).c_str());
  return ok;
}

// The packet baseline is taken only after the index reads 2, so what remote 1 delivered earlier
// cannot pass for traffic from remote 2.
bool ZixiRun::CheckFailover(Talon::CTalonClient& client) {
  End(m_Listeners[0]);
  const bool moved = WaitFor([&] { return Read(client, "zixiinputCurrentRemoteIndex") == "2"; }, 30000) &&
                     Receiving(client, 10000);
  std::printf("kestrel-sim: remote 1 killed: zixiinputCurrentRemoteIndex.8 = %s, zixiinputReceivedPackets.8 = %s\n",
              Read(client, "zixiinputCurrentRemoteIndex").c_str(), Read(client, "zixiinputReceivedPackets").c_str());
  if (!moved) std::printf("kestrel-sim: the Zixi input did not move to remote 2\n");
  return moved;
}

bool ZixiRun::CheckPeerLoss(Talon::CTalonClient& client, const std::string& root) {
  return ConnectionConditionRaised(client, root, [this] { StopPeers(); }, "zixiinput", kInst,
                                   "Zixi Input Connection Error", "peers");
}

bool ZixiRun::Run(Talon::CTalonClient& client, const std::string& root, const std::string& file, bool check,
                  const std::function<std::string()>& socGroup, bool demo) {
  std::string error;
  if (!Start(client, file, error)) {
    std::printf("kestrel-sim: the Zixi run did not start: %s\n", error.c_str());
    return false;
  }
  bool ok = Show(client, root, check);
  if (!check) return ok;
  const std::string atSoc = socGroup();
  std::printf("kestrel-sim: with Zixi on air the SoC's group receives %s\n", atSoc.c_str());
  // The new result stands left of && here and in the next checks, so a failure already noted does
  // not keep a later check from running.
  ok = atSoc != "nothing" && ok;
  if (demo) return ok;  // the demo stops and restarts both peers
  ok = CheckFailover(client) && ok;
  // Has to be last: it stops both peers, and the failover check needs remote 2 alive.
  return CheckPeerLoss(client, root) && ok;
}

}  // namespace Launcher
