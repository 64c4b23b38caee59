// The MPEG-over-IP receiver on the simulated board's network (sim/net) with real sockets:
// ffmpeg as the sender of UDP and RTP, two sources on one group under the IGMP filter, a
// unicast stream, link and source switching, the IGMP version through the path root, and
// senders of the test's own for RTP sequences, malformed datagrams and a subscription storm;
// and the internal road end to end: ffmpeg on eth0's wire, the receiver, the timestamper,
// the internal transmitter on eth1's raw output, the simulated FPGA's internal receive port
// on eth1's wire and its transmit port into the A/V SoC's namespace.
// Each test runs in a child process in a namespace of its own and skips when refused.
#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MpegIpReceive.h"
#include "../ReceiverFixture.h"
#include "sysenv/testing/HaveProgram.h"
#include "sysenv/testing/TempDir.h"
#include "MpegIpTransmit.h"
#include "NetworkAdapterOutput.h"
#include "PcapNetOutputIf.h"
#include "simboard/FpgaWindow.h"
#include "siminput/InputStage.h"
#include "siminput/InternalRxPort.h"
#include "siminput/InternalTxOutput.h"
#include "vireo/Plugin.h"
#include "vireo/PluginRegistrar.h"
#include "vireo/TsRtTimestamper.h"
#include "simnet/UnitNetwork.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/NetNamespace.h"
#include "talon/CServerDataEngine.h"
#include "talon/CTxn.h"

using Talon::COid;
using Talon::CParam;

namespace {

const char* kGroup = "239.1.2.3";
// The ffmpeg URLs in the tests write this port out as :5000, so a change here has to be made there
// too.
const uint16_t kPort = 5000;

// The bodies run in a child process, so a failure is counted here and the count is handed back as
// the body's result, which Run compares with 0. Expect returns the condition it was given, so a
// body can stop early when the rest would make no sense.
struct Checks {
  int failures = 0;
  bool Expect(bool ok, const std::string& what) {
    if (!ok) {
      ++failures;
      std::fprintf(stderr, "CHECK FAILED: %s\n", what.c_str());
    }
    return ok;
  }
};

using SysEnv::Testing::HaveProgram;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A pid of zero or less returns at once; handed to waitpid it would wait for other children of the
// process. The loop repeats only when a signal interrupted the wait, and the child's exit status
// is not looked at.
void Wait(pid_t pid) {
  int status;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void Sleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Counts packets per PID; optionally keeps every byte.
class Counter {
 public:
  // The methods that touch the counts take m_Lock, so a test can read or clear them while packets
  // are being delivered. With keep false the bytes are dropped and Save writes an empty file.
  explicit Counter(bool keep = false) : m_Keep(keep) {}
  void Packet(const Vireo::TsPacket& packet) {
    std::lock_guard<std::mutex> lock(m_Lock);
    ++m_Pids[packet.GetPid()];
    ++m_Total;
    if (m_Keep && packet.GetBytes())
      m_Bytes.insert(m_Bytes.end(), packet.GetBytes(), packet.GetBytes() + Vireo::TsPacket::SIZE);
  }
  // The functor holds a bare pointer to this Counter, so the Counter must stay alive until it is
  // unsubscribed. Subscribe and Unsubscribe are each given a freshly built functor, so the two
  // have to match by the object and method they bind.
  MpegIpReceive::PacketFunctor_t Functor() {
    return XP::INTERNAL::GetFunctorFactory(&Counter::Packet).Bind<&Counter::Packet>(this);
  }
  std::set<uint16_t> Pids(size_t atLeast = 1) {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::set<uint16_t> out;
    for (const auto& p : m_Pids)
      if (p.second >= atLeast) out.insert(p.first);
    return out;
  }
  // The lookup asks count first because operator[] would add an entry for a PID that has not been
  // seen.
  size_t Count(uint16_t pid) {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Pids.count(pid) ? m_Pids[pid] : 0;
  }
  size_t Total() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Total;
  }
  // Tests call this between phases, after the setting has changed, so that the next check counts
  // only what came in under the new setting.
  void Clear() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Pids.clear();
    m_Bytes.clear();
    m_Total = 0;
  }
  // A path that cannot be opened also gives false: the write on a failed stream leaves it in its
  // failed state.
  bool Save(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(m_Bytes.data()), static_cast<std::streamsize>(m_Bytes.size()));
    return static_cast<bool>(out);
  }

 private:
  bool m_Keep;
  std::mutex m_Lock;
  std::map<uint16_t, size_t> m_Pids;
  std::vector<uint8_t> m_Bytes;
  size_t m_Total = 0;
};

// count packets of PID pid, continuity counters from cc.
std::vector<uint8_t> TsPayload(uint16_t pid, unsigned count, uint8_t cc) {
  // The packets are filled with 0xFF and only the four header bytes are written: sync byte, 13-bit
  // PID, then 0x10 for payload without adaptation field with the counter in the low four bits. PID
  // 0x100 gives 47 01 00 1x. The counter wraps at 16, so cc 14 with three packets gives 14, 15, 0;
  // a caller keeps it unbroken by adding the packet count to cc for its next datagram.
  std::vector<uint8_t> out(count * 188, 0xFF);
  for (unsigned i = 0; i < count; ++i) {
    uint8_t* p = &out[i * 188];
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((pid >> 8) & 0x1F);
    p[2] = static_cast<uint8_t>(pid & 0xFF);
    p[3] = static_cast<uint8_t>(0x10 | ((cc + i) & 0x0F));
  }
  return out;
}

std::vector<uint8_t> Rtp(uint16_t sequence, const std::vector<uint8_t>& payload) {
  // 0x80 is RTP version 2 with no padding, extension or CSRC, and 33 is the payload type of an
  // MPEG transport stream. The sequence number goes in high byte first, so 1000 becomes 03 E8. The
  // timestamp stays 0 and the SSRC is fixed, so the datagrams of a test belong to one RTP source.
  const uint8_t head[] = {0x80, 33, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 0, 0,
                          0,    0,  0x12, 0x34, 0x56, 0x78};
  // Sized once and filled in place: GCC 12's optimiser misjudges an insert into a growing
  // vector (a false -Warray-bounds in Release builds).
  std::vector<uint8_t> out(sizeof head + payload.size());
  // The inner copy returns the position just past the 12-byte header, which is where the outer
  // copy puts the payload. An empty payload leaves a bare header, which the malformed-datagram
  // test builds on.
  std::copy(payload.begin(), payload.end(), std::copy(head, head + sizeof head, out.begin()));
  return out;
}

// A UDP sender on the wire, from a source address, multicast through that address.
class WireSender {
 public:
  // A socket stays in the network namespace it was created in, so only the setup has to run inside
  // OnWire; Send can then be called from the test's own namespace. Binding with port 0 lets the
  // kernel choose the source port, while the source address is the one the IGMP filter tests tell
  // senders apart by.
  WireSender(const SimNet::UnitNetwork& network, const std::string& from) : m_Network(network) {
    m_Network.OnWire([&] {
      m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      ::inet_pton(AF_INET, from.c_str(), &at.sin_addr);
      ::bind(m_Fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
      // The outgoing interface for multicast is chosen by this address; without it the routing
      // table would decide where the group's datagrams go.
      in_addr interface{};
      ::inet_pton(AF_INET, from.c_str(), &interface);
      ::setsockopt(m_Fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
    });
  }
  ~WireSender() {
    if (m_Fd >= 0) ::close(m_Fd);
  }
  // True means the kernel took the whole datagram, not that it arrived. Empty data is valid and
  // sends a datagram without payload, for which sendto returns 0 and the comparison holds.
  bool Send(const std::string& to, uint16_t port, const std::vector<uint8_t>& data) const {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, to.c_str(), &at.sin_addr);
    return ::sendto(m_Fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at) ==
           static_cast<ssize_t>(data.size());
  }

 private:
  const SimNet::UnitNetwork& m_Network;
  int m_Fd = -1;
};

// The receiver of a unit on the simulated network: an engine with the two adapters, MPEG/IP
// selected as primary and on air, the source enabled and set to the group.
class Unit : public ReceiverRig {
 public:
  explicit Unit(const std::string& root) {
    SysEnv::SetRoot(root);
    SysEnv::SetSimulated(true);
    AddAdapter(".1", "eth0", SimNet::kUnitEth0, 0);
    AddAdapter(".2", "eth1", SimNet::kUnitEth1, 1);
    Select(".2", ".11", "1");
    // The receiver is built once the adapters and the input selection are in the engine, and
    // Initialize runs only after the source's state, group, port and filter mode are set. Tests
    // therefore start with a receiver that has already joined the group in exclude mode.
    receiver.reset(new MpegIpReceive(m_Engine, m_Schedule));
    Set("inputsrcState", ".2", "1");
    Set("mpegiprxDestinationIp", ".2", kGroup);
    Set("mpegiprxDestinationPort", ".2", std::to_string(kPort));
    Set("mpegiprxIgmpFilterMode", ".2", "1");
    receiver->Initialize();
  }
  // Members are destroyed in reverse order of declaration, so m_Schedule would go before the
  // receiver that was constructed with it. Resetting the receiver here ends it while the schedule
  // and the base class's engine still exist.
  ~Unit() { receiver.reset(); }
  // The value goes through the engine as a client's write, and the result is the engine's verdict
  // on it. ApplySettings runs either way, so a changed setting is in force when this returns.
  bool Write(const std::string& label, const std::string& value) {
    bool ok = m_Engine.SendOp("talon.uigate", label, COid(".2"), CParam(value)).Success();
    receiver->ApplySettings();
    return ok;
  }
  bool Row(const std::string& source, int status) {
    Talon::CTxn txn;
    txn.AddOp(Talon::COp("MpegIpRxIgmp", COid(".2.1.4." + source), status));
    return m_Engine.ExecuteTxn("talon.uigate", txn).Success();
  }

  std::unique_ptr<MpegIpReceive> receiver;
  Talon::CServerDataEngine& Engine() { return m_Engine; }
  XP::CSchedule& Schedule() { return m_Schedule; }

 private:
  XP::CSchedule m_Schedule;  // the tests run the status pass themselves
};

// Runs body in a child inside the unit's network; skips when namespaces are refused.
class NetTest : public ::testing::Test {
 protected:
  // The root is taken before Run starts the child, so a test can put files under it first, as the
  // internal road does with the FPGA's register window.
  void SetUp() override {
    m_Root = m_Folder.Path();
    ASSERT_FALSE(m_Root.empty());
  }
  // The body's result travels back as the child's: 0 passes, the refused value skips and other
  // values fail. Changes the body makes to captured variables stay in the child. A skip returns
  // only from Run, so a test should do nothing after calling it.
  void Run(const std::function<int(SimNet::UnitNetwork&, Unit&)>& body) {
    for (const char* tool : {"ip", "nsenter"})
      if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
      SimNet::UnitNetwork network(m_Root);
      if (!network.IsReady()) {
        std::fprintf(stderr, "sim/net refused: %s\n", network.Why().c_str());
        return SysEnv::Testing::kNetNamespaceRefused;
      }
      // Declared after the network, so the unit finds its adapters when it joins and is destroyed
      // while they still exist.
      Unit unit(m_Root);
      return body(network, unit);
    });
    if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespaces with veth pairs";
    EXPECT_EQ(rc, 0);
  }
  SysEnv::Testing::TempDir m_Folder{"mipnet"};
  std::string m_Root;
};

// ffmpeg sends a test pattern at a constant 2 Mbit/s for seconds s.
pid_t Ffmpeg(const SimNet::UnitNetwork& network, const std::string& format, const std::string& url, int seconds,
             const std::string& firstPid = "0x120") {
  // -re paces the sender in real time, and -muxrate fills the 600 kbit/s video up to a constant 2
  // Mbit/s with null packets, which is what makes the measured bitrate predictable. -flush_packets
  // 0 lets the muxer fill whole datagrams instead of flushing after each packet. The caller owns
  // the returned process and has to wait for it.
  return network.SpawnOnWire({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                              "testsrc=size=160x120:rate=25", "-t", std::to_string(seconds), "-c:v", "mpeg2video",
                              "-b:v", "600k", "-muxrate", "2000000", "-flush_packets", "0", "-mpegts_start_pid", firstPid, "-f", format,
                              url});
}

TEST_F(NetTest, FfmpegUdpAndRtpStreamsArriveWithTheirShapeAndRate) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  Run([&](SimNet::UnitNetwork& network, Unit& unit) {
    Checks check;
    // The bytes are kept because ffprobe later reads the received stream from a file.
    Counter got(true);
    unit.receiver->Subscribe(got.Functor());
    unit.Set("inputsrcSync", ".2", "1");
    check.Expect(unit.receiver->IsRunning(), "started");
    const std::string from = std::string("&localaddr=") + SimNet::kWireEth0;
    // 1316 bytes are 7 packets of 188, the count expected in mpegiprxTsPacketsPerIpPacket.
    // localaddr makes ffmpeg send from eth0's far end.
    pid_t udp = Ffmpeg(network, "mpegts", std::string("udp://") + kGroup + ":5000?pkt_size=1316" + from, 5);
    // The sender runs for 5 s, so after 3.5 s the bitrate and the status are read while the stream
    // still flows. Waiting for ffmpeg first would measure a stream that has ended.
    Sleep(3500);
    const uint64_t bitrate = unit.receiver->GetRxBitrate();
    unit.receiver->UpdateStatus();
    Wait(udp);
    Sleep(300);
    check.Expect(bitrate > 1800000 && bitrate < 2200000, "bitrate within 10 % of 2 Mbit/s: " + std::to_string(bitrate));
    check.Expect(unit.Get("mpegiprxEncapsulation") == "1", "UDP: encapsulation 1");
    check.Expect(unit.Get("mpegiprxTsPacketsPerIpPacket") == "7",
                 "7 packets per datagram: " + unit.Get("mpegiprxTsPacketsPerIpPacket"));
    check.Expect(unit.Get("mpegiprxRateExceedStatus") == "1", "within the rate limit");
    const std::string file = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/mip-" +
                             std::to_string(::getpid()) + ".ts";
    check.Expect(got.Save(file), "saved");
    FILE* probe = ::popen(("ffprobe -v error -show_programs -show_streams " + file + " 2>&1").c_str(), "r");
    std::string text;
    char buffer[512];
    while (probe && std::fgets(buffer, sizeof buffer, probe)) text += buffer;
    if (probe) ::pclose(probe);
    ::unlink(file.c_str());
    check.Expect(text.find("program_id=1") != std::string::npos && text.find("codec_name=mpeg2video") != std::string::npos,
                 "ffprobe finds the sender's program:\n" + text);

    // Forgets the UDP part, so the total below counts RTP alone. At 2 Mbit/s about 1330 packets of
    // 188 bytes arrive in a second, which puts the floor of 200 far below a working stream and
    // leaves room for a slow start.
    got.Clear();
    pid_t rtp = Ffmpeg(network, "rtp_mpegts", std::string("rtp://") + kGroup + ":5000?localaddr=" + SimNet::kWireEth0, 3);
    Sleep(2500);
    // Two passes, because a pass that finds the RTP counters changed reports status 2 and the next
    // one reports 1 if they stayed, as the crafted-sequence test shows. The check below wants the
    // settled value.
    unit.receiver->UpdateStatus();
    unit.receiver->UpdateStatus();
    Wait(rtp);
    check.Expect(got.Total() > 200, "RTP packets: " + std::to_string(got.Total()));
    check.Expect(unit.Get("mpegiprxEncapsulation") == "2", "RTP: encapsulation 2");
    check.Expect(unit.Get("mpegiprxRtpLostCount") == "0" && unit.Get("mpegiprxRtpDuplicateCount") == "0" &&
                     unit.Get("mpegiprxRtpOutOfOrderCount") == "0" && unit.Get("mpegiprxRtpDiscontinuityCount") == "0",
                 "RTP counters 0");
    check.Expect(unit.Get("mpegiprxRtpStatus") == "1", "RTP status 1");
    unit.receiver->Unsubscribe(got.Functor());
    return check.failures;
  });
}

// Two senders on one group from two addresses, PID 2 from .2 and PID 3 from .3.
size_t SendBoth(const SimNet::UnitNetwork& network, int datagrams) {
  // Each datagram carries 7 packets, so i * 7 continues the counter. Cutting it to 8 bits does no
  // harm, since 256 is a multiple of the counter's 16 values. The short pause after every ten
  // rounds spreads the burst, and the final one gives the receiver time to drain its socket before
  // the counts are read. The result is the number of packets per PID, 140 for 20 datagrams.
  WireSender a(network, SimNet::kWireEth0), b(network, SimNet::kWireEth0Second);
  for (int i = 0; i < datagrams; ++i) {
    a.Send(kGroup, kPort, TsPayload(2, 7, static_cast<uint8_t>(i * 7)));
    b.Send(kGroup, kPort, TsPayload(3, 7, static_cast<uint8_t>(i * 7)));
    if (i % 10 == 9) Sleep(1);
  }
  Sleep(300);
  return static_cast<size_t>(datagrams) * 7;
}

TEST_F(NetTest, SourceRowsFilterTheGroupAtRunTime) {
  Run([&](SimNet::UnitNetwork& network, Unit& unit) {
    Checks check;
    Counter got;
    unit.receiver->Subscribe(got.Functor());
    // Exclude mode without rows: both sources.
    SendBoth(network, 20);
    check.Expect(got.Pids() == std::set<uint16_t>({2, 3}), "exclude nothing: both");

    // Include {A}.
    check.Expect(unit.Write("mpegiprxIgmpFilterMode", "2"), "include mode");
    check.Expect(unit.Row("10.1.0.2", 4), "row A");
    const std::string mcfilter = ReadFile("/proc/net/mcfilter");
    check.Expect(mcfilter.find("0x0200010A") != std::string::npos || mcfilter.find("0x0a010002") != std::string::npos,
                 "the kernel's filter lists A:\n" + mcfilter);
    got.Clear();
    const size_t sent = SendBoth(network, 20);
    check.Expect(got.Pids() == std::set<uint16_t>({2}), "include A: only A's PID");
    // Equality rather than a minimum: the filter must drop B without costing a single packet of A.
    check.Expect(got.Count(2) == sent, "include A: every packet of A");

    // Exclude {A}.
    check.Expect(unit.Write("mpegiprxIgmpFilterMode", "1"), "exclude mode");
    got.Clear();
    SendBoth(network, 20);
    // A's row was not touched. Only the mode changed, so the same row that admitted A now shuts it
    // out.
    check.Expect(got.Pids() == std::set<uint16_t>({3}), "exclude A: only B's PID");

    // The row removed: both again, at once.
    check.Expect(unit.Row("10.1.0.2", 6), "row A removed");
    got.Clear();
    SendBoth(network, 20);
    check.Expect(got.Pids() == std::set<uint16_t>({2, 3}), "no rows: both");

    // An include filter without rows receives nothing.
    check.Expect(unit.Write("mpegiprxIgmpFilterMode", "2"), "include mode again");
    got.Clear();
    SendBoth(network, 20);
    check.Expect(got.Total() == 0, "include nothing: nothing");
    unit.receiver->Unsubscribe(got.Functor());
    return check.failures;
  });
}

// Asks the kernel's table instead of the receiver, so it shows whether the membership really
// exists in the network namespace of the calling process.
bool Joined(const std::string& group) {
  // /proc/net/igmp lists groups as the address in host order hex: 239.1.2.3 is 030201EF.
  in_addr a{};
  ::inet_pton(AF_INET, group.c_str(), &a);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", a.s_addr);
  return ReadFile("/proc/net/igmp").find(hex) != std::string::npos;
}

TEST_F(NetTest, SourceStateLinkAndModeDecideWhatIsReceived) {
  Run([&](SimNet::UnitNetwork& network, Unit& unit) {
    Checks check;
    Counter got;
    unit.receiver->Subscribe(got.Functor());
    check.Expect(Joined(kGroup), "joined while started");
    // Disabling the source leaves the group.
    check.Expect(unit.Write("inputsrcState", "2"), "source off");
    check.Expect(!unit.receiver->IsRunning() && !Joined(kGroup), "source off: stopped, the group left");
    check.Expect(unit.Write("inputsrcState", "1"), "source on");
    check.Expect(Joined(kGroup), "source on: joined again");

    // Link 1 stops the input, 2 starts it (as the input selection hands them on).
    unit.receiver->SetLinkStatus(LINK_STATUS_DOWN);
    // SetLinkStatus hands over the new state and UpdateInput makes the receiver act on it, so the
    // two calls go together here and for the link coming up.
    unit.receiver->UpdateInput(true);
    got.Clear();
    SendBoth(network, 10);
    check.Expect(got.Total() == 0 && !Joined(kGroup), "link down: nothing");
    unit.receiver->SetLinkStatus(LINK_STATUS_UP);
    unit.receiver->UpdateInput(true);
    SendBoth(network, 10);
    // Ten datagrams from each of two senders with 7 packets each make 140. No Clear is needed
    // before this round, because the total was just checked to be 0.
    check.Expect(got.Total() == 140, "link up: received " + std::to_string(got.Total()));

    // Unicast to the NIC's address.
    check.Expect(unit.Write("mpegiprxStreamMode", "2"), "unicast");
    got.Clear();
    WireSender sender(network, SimNet::kWireEth0);
    for (int i = 0; i < 10; ++i) sender.Send(SimNet::kUnitEth0, kPort, TsPayload(9, 7, static_cast<uint8_t>(i * 7)));
    Sleep(300);
    check.Expect(got.Count(9) == 70, "unicast: received " + std::to_string(got.Count(9)));

    // The adapter's IGMP version through the path root's link to this namespace's table.
    check.Expect(unit.Write("mpegiprxStreamMode", "1"), "multicast");
    // The temporary stream is closed at the end of the statement, so the kernel has the value
    // before UpdateStatus reads the version.
    std::ofstream("/proc/sys/net/ipv4/conf/eth0/force_igmp_version") << "2\n";
    unit.receiver->UpdateStatus();
    check.Expect(unit.Get("mpegiprxIgmpVersion") == "2", "IGMP version 2: " + unit.Get("mpegiprxIgmpVersion"));
    unit.receiver->Unsubscribe(got.Functor());
    return check.failures;
  });
}

TEST_F(NetTest, CraftedRtpSequencesGiveTheCountersThenStatus) {
  Run([&](SimNet::UnitNetwork& network, Unit& unit) {
    Checks check;
    Counter got;
    unit.receiver->Subscribe(got.Functor());
    WireSender sender(network, SimNet::kWireEth0);
    // 0-2, a swap (4 before 3), a repeat (5 twice), a gap (6 missing until the window
    // gives it up), a jump (to 1000).
    std::vector<uint16_t> sequence = {0, 1, 2, 4, 3, 5, 5};
    // The 14 datagrams after the gap push the receiver past the point where it still waits for 6;
    // only then is 6 counted as lost.
    for (uint16_t s = 7; s <= 20; ++s) sequence.push_back(s);
    for (uint16_t s = 1000; s <= 1003; ++s) sequence.push_back(s);
    uint8_t cc = 0;
    for (uint16_t s : sequence) {
      sender.Send(kGroup, kPort, Rtp(s, TsPayload(0x44, 7, cc)));
      cc = static_cast<uint8_t>(cc + 7);
      Sleep(1);
    }
    Sleep(300);
    unit.receiver->UpdateStatus();
    check.Expect(unit.Get("mpegiprxRtpOutOfOrderCount") == "1", "out of order " + unit.Get("mpegiprxRtpOutOfOrderCount"));
    check.Expect(unit.Get("mpegiprxRtpDuplicateCount") == "1", "duplicate " + unit.Get("mpegiprxRtpDuplicateCount"));
    check.Expect(unit.Get("mpegiprxRtpLostCount") == "1", "lost " + unit.Get("mpegiprxRtpLostCount"));
    check.Expect(unit.Get("mpegiprxRtpDiscontinuityCount") == "1",
                 "discontinuity " + unit.Get("mpegiprxRtpDiscontinuityCount"));
    // The first pass sees the counters move from 0 and reports 2. The second finds them unchanged
    // and goes back to 1, although their values are not 0.
    check.Expect(unit.Get("mpegiprxRtpStatus") == "2", "status 2 after the changes");
    unit.receiver->UpdateStatus();
    check.Expect(unit.Get("mpegiprxRtpStatus") == "1", "status 1 once they stay");
    unit.receiver->Unsubscribe(got.Functor());
    return check.failures;
  });
}

TEST_F(NetTest, MalformedDatagramsAreDroppedBetweenGoodOnes) {
  Run([&](SimNet::UnitNetwork& network, Unit& unit) {
    Checks check;
    Counter got;
    unit.receiver->Subscribe(got.Functor());
    WireSender sender(network, SimNet::kWireEth0);
    std::vector<uint8_t> csrcPastEnd = Rtp(1, {});
    // The low four bits are the CSRC count; 15 entries of 4 bytes would need 60 bytes after the
    // header, where there are none.
    csrcPastEnd[0] = 0x8F;  // 15 CSRCs in a 12-byte datagram
    std::vector<uint8_t> extensionPastEnd = Rtp(2, std::vector<uint8_t>(4, 0));
    extensionPastEnd[0] = 0x90;
    // Bytes 14 and 15 hold the extension's length in 32-bit words. 0x7F00 words are 130048 bytes,
    // while this datagram ends at byte 16.
    extensionPastEnd[14] = 0x7F;  // an extension of 0x7Fxx words
    std::vector<uint8_t> paddingPastEnd = Rtp(3, TsPayload(0x55, 1, 0));
    paddingPastEnd[0] = 0xA0;
    // With the padding bit set the last byte says how much to cut off, and 255 is more than the
    // 188 bytes of payload.
    paddingPastEnd.back() = 0xFF;  // 255 bytes of padding
    std::vector<uint8_t> partial = TsPayload(0x66, 2, 0);
    partial.resize(188 + 100);  // one whole packet, then a tail
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> bad = {
        {"empty", {}},
        {"neither RTP nor TS", std::vector<uint8_t>(1316, 0x00)},
        {"CSRCs past the end", csrcPastEnd},
        {"extension past the end", extensionPastEnd},
        {"padding past the end", paddingPastEnd},
        {"larger than a buffer", TsPayload(0x77, 14, 0)},
        {"partial packet", partial},
    };
    uint8_t cc = 0;
    // A good datagram goes before each bad one and another after the last, so a receiver that
    // stalls on a bad one loses good packets. With 7 bad entries that makes 8 good datagrams and
    // 56 packets of PID 0x100.
    for (const auto& b : bad) {
      sender.Send(kGroup, kPort, TsPayload(0x100, 7, cc));
      sender.Send(kGroup, kPort, b.second);
      cc = static_cast<uint8_t>(cc + 7);
    }
    sender.Send(kGroup, kPort, TsPayload(0x100, 7, cc));
    Sleep(500);
    check.Expect(got.Count(0x100) == 7 * (bad.size() + 1), "every good packet: " + std::to_string(got.Count(0x100)));
    check.Expect(got.Count(0x66) == 1, "the whole packet of the partial datagram");
    check.Expect(got.Count(0x55) == 0 && got.Count(0x77) == 0, "nothing of the dropped ones");
    auto* socket = dynamic_cast<MpegIpSocket*>(&unit.receiver->Socket());
    const Vireo::TsInputIpSocket::Counters_t counters = socket->Input().GetCounters();
    check.Expect(counters.truncated == 1, "one too large: " + std::to_string(counters.truncated));
    // Four entries surely count here: the zero bytes and the three broken RTP headers. The lower
    // bound leaves open whether the empty datagram is counted as well.
    check.Expect(counters.unrecognised >= 4, "unrecognised: " + std::to_string(counters.unrecognised));
    check.Expect(counters.leftoverBytes == 100, "tail counted: " + std::to_string(counters.leftoverBytes));
    unit.receiver->Unsubscribe(got.Functor());
    return check.failures;
  });
}

TEST_F(NetTest, SubscriptionsAndStateChangeWhileAStreamFlows) {
  Run([&](SimNet::UnitNetwork& network, Unit& unit) {
    Checks check;
    // steady stays subscribed throughout and shows that the stream survives, while churn is added
    // and removed 10000 times as packets arrive.
    Counter steady, churn;
    unit.receiver->Subscribe(steady.Functor());
    std::atomic<bool> done{false};
    std::thread sender([&] {
      WireSender out(network, SimNet::kWireEth0);
      uint8_t cc = 0;
      while (!done.load()) {
        out.Send(kGroup, kPort, TsPayload(0x30, 7, cc));
        cc = static_cast<uint8_t>(cc + 7);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::thread subscriber([&] {
      for (int i = 0; i < 10000; ++i) {
        unit.receiver->Subscribe(churn.Functor());
        unit.receiver->Unsubscribe(churn.Functor());
      }
    });
    std::thread toggler([&] {
      for (int i = 0; i < 200; ++i) {
        unit.receiver->SetReceiveState(i % 2 ? ENABLE_ENABLED : ENABLE_DISABLED);
        unit.receiver->UpdateInput(false);
      }
    });
    // Both threads are joined before the source is enabled for good, so no late toggle can switch
    // it off again.
    subscriber.join();
    toggler.join();
    unit.receiver->SetReceiveState(ENABLE_ENABLED);
    unit.receiver->UpdateInput(true);
    // The count is taken while the sender still runs; done is set only after the pause, so a
    // working receiver must have added packets by then.
    const size_t before = steady.Total();
    Sleep(300);
    done.store(true);
    sender.join();
    check.Expect(steady.Total() > before, "the stream flows after the storm");
    unit.receiver->Unsubscribe(steady.Functor());
    const size_t after = churn.Total();
    Sleep(100);
    check.Expect(churn.Total() == after, "nothing reaches a removed subscriber");
    return check.failures;
  });
}

}  // namespace

namespace {

// Clear of the PIDs ffmpeg assigns from 0x120 upwards and of the null PID 0x1FFF, so these packets
// can be picked out of the mixed stream.
constexpr uint16_t kPrivatePid = 0x1FF0;
constexpr uint32_t kInternalGroup = 0xE30B1621;  // 227.11.22.33

// A private PID's packet carrying its sequence number and bytes derived from it.
std::vector<uint8_t> PrivatePacket(uint32_t sequence) {
  // The sequence number stands high byte first in bytes 4 to 7 and the rest follows from it, so
  // the far end can rebuild the expected packet from the number alone. Sequence 1 gives 0x11 in
  // byte 3, 39 in byte 8 and 40 in byte 9.
  std::vector<uint8_t> p(188);
  p[0] = 0x47;
  p[1] = kPrivatePid >> 8;
  p[2] = kPrivatePid & 0xFF;
  p[3] = static_cast<uint8_t>(0x10 | (sequence & 0x0F));
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(sequence >> (24 - 8 * i));
  for (size_t i = 8; i < 188; ++i) p[i] = static_cast<uint8_t>(sequence * 31 + i);
  return p;
}

// The receiver's packets into the server's real-time timestamper, as the input selection does.
struct TimestamperFeed {
  Vireo::TsRtTimestamper timestamper;
  void Packet(const Vireo::TsPacket& packet) { timestamper.PutPacket(packet); }
  MpegIpReceive::PacketFunctor_t Functor() {
    return XP::INTERNAL::GetFunctorFactory(&TimestamperFeed::Packet).Bind<&TimestamperFeed::Packet>(this);
  }
};

// Used for both Subscribe and Unsubscribe so that the two functors bind the same method and
// object. The pointer is not owned: the transmitter has to be unsubscribed before it is destroyed.
Vireo::TsRtTimestamper::StampedFunctor_t TransmitFunctor(MpegIpTransmit* transmit) {
  return XP::INTERNAL::GetFunctorFactory(&MpegIpTransmit::SendMpegIpPacketTs)
      .Bind<&MpegIpTransmit::SendMpegIpPacketTs>(transmit);
}

// What arrives at the SoC's group, joined in the SoC's namespace on its interface.
class SocReceiver {
 public:
  explicit SocReceiver(const SimNet::UnitNetwork& network) {
    // Only the creation has to happen in the SoC's namespace; the socket stays there, so the bind,
    // the join and the reads below can be made from outside.
    network.OnSoc([this] { m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
    const int one = 1;
    ::setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(1234);
    at.sin_addr.s_addr = htonl(kInternalGroup);
    ip_mreq join{};
    join.imr_multiaddr.s_addr = htonl(kInternalGroup);
    ::inet_pton(AF_INET, SimNet::kSocAddress, &join.imr_interface);
    // Binding to the group's address keeps out datagrams sent to other addresses on the port. The
    // join is tried only if the bind worked, and the test checks the outcome through Joined.
    m_Joined = ::bind(m_Fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
               ::setsockopt(m_Fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
    // recv gives up after 100 ms, which lets the thread look at m_Stop. Without the timeout the
    // destructor's join would hang once the stream has stopped.
    timeval wait{0, 100000};
    ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    m_Thread = std::thread([this] {
      uint8_t buffer[2048];
      while (!m_Stop) {
        const ssize_t n = ::recv(m_Fd, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Bytes.insert(m_Bytes.end(), buffer, buffer + n);
      }
    });
  }
  ~SocReceiver() {
    m_Stop = true;
    // The thread is joined before the descriptor is closed, since it may still be inside recv on
    // it.
    m_Thread.join();
    ::close(m_Fd);
  }
  bool Joined() const { return m_Joined; }
  std::vector<uint8_t> Bytes() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Bytes;
  }

 private:
  int m_Fd = -1;
  bool m_Joined = false;
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
  std::mutex m_Lock;
  std::vector<uint8_t> m_Bytes;
};

}  // namespace

// ffmpeg's program and a private PID of the test's own enter eth0 from the wire; what the
// SoC's namespace receives on 227.11.22.33:1234 is the same program (ffprobe) and the
// private PID's payloads in order, every one. The FPGA's ports are programmed as kestreld
// leaves them (connector 1: 227.11.22.33:1234 on, bypass; connector 2 from 192.168.37.95).
// The road is then torn down in the server's order while both senders still send.
TEST_F(NetTest, InternalRoadCarriesTheStreamFromEth0ToTheSocsGroup) {
  if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  // Created in the parent under the shared root; the child and the input stage open the same
  // window by its path.
  ASSERT_TRUE(SimBoard::FpgaWindow::Create(m_Root + SimBoard::FpgaWindow::kSystemPath));
  Run([&](SimNet::UnitNetwork& network, Unit& unit) {
    Checks check;
    SimBoard::FpgaWindow window;
    check.Expect(window.Open(m_Root + SimBoard::FpgaWindow::kSystemPath), "the register window");
    using SimInput::InternalRxPort;
    using SimInput::InternalTxOutput;
    // 0xC0A8255F is 192.168.37.95. The registers are written before the stage starts, so its ports
    // find their addresses and their on state from the beginning.
    const std::pair<unsigned, uint32_t> registers[] = {
        {InternalRxPort::kRegState, 1},          {InternalRxPort::kRegPort, 1234},
        {InternalRxPort::kRegAddress, kInternalGroup}, {InternalRxPort::kRegAddressValid, 1},
        {InternalTxOutput::kRegSourceIp, 0xC0A8255F},  {InternalTxOutput::kRegSourcePort, 1234},
        {InternalTxOutput::kRegDestinationIp, kInternalGroup}, {InternalTxOutput::kRegDestinationPort, 1234},
        {InternalTxOutput::kRegState, 1}};
    for (const auto& r : registers) window.Write(r.first, r.second);

    // The FPGA's stream side on the wire.
    std::unique_ptr<SimInput::InputStage> stage(new SimInput::InputStage);
    std::string error;
    bool started = false;
    // Started inside OnWire so that what the stage opens there belongs to the wire's namespace,
    // where eth1's far end is.
    network.OnWire([&] {
      stage->SetInternalRx(SimNet::kWireEth1Name);
      stage->AddOutput(std::make_shared<InternalTxOutput>(m_Root, SimNet::kFpgaToSoc));
      started = stage->Start(m_Root, 0, &error);
    });
    if (!check.Expect(started, "the input stage: " + error)) return check.failures;
    // Joined before the first sender starts, because the check at the end wants private packet 0
    // as well.
    SocReceiver soc(network);
    check.Expect(soc.Joined(), "joined at the SoC");

    // The server's road: receiver -> timestamper -> transmitter -> eth1's raw output.
    Vireo::Plugin::Instance().SetModules("pcap", {});
    static Vireo::PluginRegistrar<Vireo::NetOutputIf, PcapNetOutputIf> registrar("pcap");
    unit.Engine().CreateList("NetworkAdapterOutput", COid(0), nullptr, nullptr, CParam(), CParam());
    MpegIpTransmit::AdapterOutputs_t outputs;
    for (const char* instance : {".1", ".2"})
      outputs[instance] = std::make_shared<NetworkAdapterOutput>(unit.Engine(), COid(instance), unit.Schedule());
    std::unique_ptr<TimestamperFeed> feed(new TimestamperFeed);
    std::unique_ptr<MpegIpTransmit> transmit(new MpegIpTransmit(unit.Engine(), unit.Schedule(), outputs));
    transmit->Initialize();
    // The road is connected from its far end back to the receiver, so the first packet that the
    // receiver hands on finds the timestamper and the transmitter in place.
    feed->timestamper.Subscribe(TransmitFunctor(transmit.get()));
    unit.receiver->Subscribe(feed->Functor());
    unit.Set("inputsrcSync", ".2", "1");

    const pid_t sender = Ffmpeg(network, "mpegts",
                                std::string("udp://") + kGroup + ":5000?pkt_size=1316&localaddr=" + SimNet::kWireEth0, 8);
    WireSender wire(network, SimNet::kWireEth0);
    uint32_t sent = 0;
    // These 3 s and the pause after them end well inside ffmpeg's 8 s, so the teardown below
    // happens with packets still coming in. Each private packet travels as a datagram of its own.
    for (int i = 0; i < 300; ++i, ++sent) {  // 300 private packets over 3 s
      wire.Send(kGroup, kPort, PrivatePacket(sent));
      Sleep(10);
    }
    Sleep(1000);
    // Copied after a second for the last private packets to get through and before the teardown,
    // so nothing cut off by stopping the road enters the checks.
    const std::vector<uint8_t> bytes = soc.Bytes();

    // Stop mid-stream in the server's order: the feed into the transmitter first, then the
    // receiver's subscription, then the transmitter and the adapters' outputs.
    feed->timestamper.Unsubscribe(TransmitFunctor(transmit.get()));
    unit.receiver->Unsubscribe(feed->Functor());
    transmit.reset();
    outputs.clear();
    feed.reset();
    ::kill(sender, SIGTERM);
    Wait(sender);
    stage.reset();

    std::vector<uint32_t> sequences;
    size_t wrong = 0;
    // The datagrams were joined end to end, and stepping by 188 works because each is expected to
    // hold whole packets. Other PIDs are passed over, and an incomplete packet at the end is
    // ignored.
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
      const uint8_t* p = &bytes[at];
      if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != kPrivatePid) continue;
      const uint32_t sequence = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
      if (!std::equal(p, p + 188, PrivatePacket(sequence).begin())) ++wrong;
      sequences.push_back(sequence);
    }
    // Comparing with 0 to 299 as a whole catches a lost, repeated or reordered packet in one
    // check; the payloads are judged separately by the count of wrong ones.
    std::vector<uint32_t> all(sent);
    for (uint32_t i = 0; i < sent; ++i) all[i] = i;
    check.Expect(wrong == 0, std::to_string(wrong) + " private payloads differ");
    check.Expect(sequences == all, "every private packet in order at the SoC: " + std::to_string(sequences.size()) +
                                       " of " + std::to_string(sent));

    const std::string file = m_Root + "/soc.ts";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    FILE* probe = ::popen(("ffprobe -v error -show_programs -show_streams " + file + " 2>&1").c_str(), "r");
    std::string text;
    char buffer[512];
    while (probe && std::fgets(buffer, sizeof buffer, probe)) text += buffer;
    if (probe) ::pclose(probe);
    // The PID is checked besides the program and codec, to show that the road passes ffmpeg's
    // numbering through unchanged.
    check.Expect(text.find("program_id=1") != std::string::npos && text.find("codec_name=mpeg2video") != std::string::npos &&
                     text.find("id=0x120") != std::string::npos,
                 "ffprobe at the SoC finds the sender's program and PID 0x120:\n" + text);
    return check.failures;
  });
}
