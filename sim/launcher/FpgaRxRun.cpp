// The run with MPEG over IP received in the FPGA (see FpgaRxRun.h).
#include "FpgaRxRun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "InputStreams.h"
#include "RunSupport.h"
#include "simboard/FpgaWindow.h"
#include "simboard/MoipRxBlock.h"
#include "simnet/UnitNetwork.h"
#include "talon/CTalonClient.h"

namespace Launcher {

namespace {

// Proves that the FPGA, and not a socket of kestreld, receives the MPEG over IP stream.
// PrepareLookup edits the lookup that switches the unit to this road. Show only reads: client
// variables, FPGA registers, the kernel's IGMP table and the socket list. CheckRoad acts: it moves
// the port away from the player, sends crafted RTP with known faults, compares the counters and
// the bytes at the SoC's group, turns the source off and on, and restores the port. Show with
// check expects counters of zero, which CheckRoad's sequences raise, so the order of the two
// matters.
const char* const kLookup = "/usr/share/subsystems/boardlookup.json";
// Matched letter for letter; PrepareLookup inserts the new key right behind its comma, so it lands
// in the same JSON object.
const char* const kAvEntry = "\"Description\": \"HISI_AV\",";

const char* const kStatus[] = {"mpegiprxEncapsulation",       "mpegiprxTsPacketsPerIpPacket",
                               "mpegiprxRtpStatus",           "mpegiprxRtpOutOfOrderCount",
                               "mpegiprxRtpDuplicateCount",   "mpegiprxRtpLostCount",
                               "mpegiprxRtpDiscontinuityCount", "mpegiprxIgmpVersion",
                               "mpegiprxLinkStatus",          "mpegiprxLastCounterReset",
                               "mpegiprxPacketPresence",      "inputsrcBitrate",
                               "inputsrcSync"};

std::string Read(Talon::CTalonClient& client, const std::string& label) { return ReadVar(client, label, ".2"); }

// A file that cannot be read gives an empty string, which PrepareLookup reports as a missing
// subsystem.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of the unit's IGMP table for the group (host order hex, as the kernel lists it).
std::string IgmpLines(const std::string& group) {
  in_addr a{};
  if (::inet_pton(AF_INET, group.c_str(), &a) != 1) return std::string();
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", a.s_addr);
  std::istringstream table(Slurp("/proc/net/igmp"));
  std::string device, out;
  for (std::string line; std::getline(table, line);) {
    // Device lines start in the first column and their groups are indented below, so the last
    // unindented line names the device of a match.
    if (!line.empty() && line[0] != '\t' && line[0] != ' ') device = line;
    if (line.find(hex) != std::string::npos) out += device + " | " + line + "\n";
  }
  return out;
}

// Sockets of kestreld bound to the port (ss in the unit's namespace, which is ours).
std::string KestreldSocketsOn(unsigned port) {
  std::string output;
  if (FILE* ss = ::popen("ss -uanp 2>/dev/null", "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, ss)) > 0) output.append(buffer, n);
    ::pclose(ss);
  }
  std::istringstream lines(output);
  std::string out;
  const std::string suffix = ":" + std::to_string(port);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string state, recv, send, local;
    fields >> state >> recv >> send >> local;
    if (local.size() > suffix.size() && local.compare(local.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        line.find("kestreld") != std::string::npos)
      out += line + "\n";
  }
  return out;
}

// Crafted RTP: sequences relative to the next one the port expects, what the port hands on
// in order, and the counters the software receiver publishes for the same sequence.
struct RtpCase {
  const char* name;
  // sent is in sending order, repeats included; passed is in sequence order without repeats.
  std::vector<int> sent, passed;
  // In the order in which Counters() joins them.
  uint32_t outOfOrder, duplicate, lost, discontinuity;
};

std::vector<RtpCase> RtpCases() {
  // Sequence 2 is left out: 0, 1 and 3 to 12 are sent, 12 datagrams with one lost.
  std::vector<int> gapSent = {0, 1}, gapPassed = {0, 1};
  for (int s = 3; s <= 12; ++s) {
    gapSent.push_back(s);
    gapPassed.push_back(s);
  }
  // In the swap 4 overtakes 3 and both are still passed in order. The jump leaves out 2 to 3000,
  // yet it counts as one discontinuity and not as 2999 losses.
  return {{"a swap", {0, 1, 2, 4, 3, 5}, {0, 1, 2, 3, 4, 5}, 1, 0, 0, 0},
          {"a repeat", {0, 1, 1, 2}, {0, 1, 2}, 0, 1, 0, 0},
          {"a gap", gapSent, gapPassed, 0, 0, 1, 0},
          {"a jump of 3000", {0, 1, 3001, 3002}, {0, 1, 3001, 3002}, 0, 0, 0, 1}};
}

// A PID of its own lets CheckRoad pick the crafted packets out of what reaches the SoC's group.
const unsigned kCraftedPid = 0x0FE1;
const uint32_t kCraftedSsrc = 0x4B525458;

// The 7 packets of crafted datagram sequence (mark tells the cases apart): every byte
// depends on both, so a packet out of place or altered shows.
std::vector<uint8_t> CraftedPackets(uint16_t sequence, uint8_t mark) {
  std::vector<uint8_t> out(7 * 188);
  for (size_t k = 0; k < 7; ++k) {
    uint8_t* p = &out[k * 188];
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(kCraftedPid >> 8);
    p[2] = static_cast<uint8_t>(kCraftedPid & 0xFF);
    // Payload only, with a continuity counter that runs on from datagram to datagram: sequence 100
    // starts at 700 & 15 = 12, sequence 101 at 707 & 15 = 3, seven steps later.
    p[3] = static_cast<uint8_t>(0x10 | ((sequence * 7 + k) & 0x0F));
    // The sum is cut to a byte: mark 0, sequence 100, packet 0, i 4 gives 1104, stored as 80.
    for (size_t i = 4; i < 188; ++i) p[i] = static_cast<uint8_t>(mark * 37 + sequence * 11 + k * 5 + i);
  }
  return out;
}

std::vector<uint8_t> CraftedRtp(uint16_t sequence, uint8_t mark) {
  const std::vector<uint8_t> packets = CraftedPackets(sequence, mark);
  std::vector<uint8_t> out(12 + packets.size());
  // RTP version 2 without padding, extension or contributing sources, payload type 33 (MPEG
  // transport stream), the sequence with its high byte first and a timestamp of 0. With 7 packets
  // a datagram has 12 + 1316 = 1328 bytes.
  const uint8_t head[12] = {0x80, 33, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 0, 0, 0, 0,
                            static_cast<uint8_t>(kCraftedSsrc >> 24), static_cast<uint8_t>(kCraftedSsrc >> 16),
                            static_cast<uint8_t>(kCraftedSsrc >> 8), static_cast<uint8_t>(kCraftedSsrc)};
  std::copy(head, head + 12, out.begin());
  std::copy(packets.begin(), packets.end(), out.begin() + 12);
  return out;
}

uint32_t ReadRegister(const std::string& root, unsigned number) {
  SimBoard::FpgaWindow window;
  // Stays all ones when the window does not open. That equals neither a 16-bit port nor 0, so the
  // waits in CheckRoad cannot pass on a failed open.
  uint32_t value = ~0u;
  if (window.Open(root + SimBoard::FpgaWindow::kSystemPath)) window.Read(number, value);
  return value;
}

// CheckRoad compares this text as a whole, so the order and the single spaces must match the
// string it builds in want.
std::string Counters(Talon::CTalonClient& client) {
  return Read(client, "mpegiprxRtpOutOfOrderCount") + " " + Read(client, "mpegiprxRtpDuplicateCount") + " " +
         Read(client, "mpegiprxRtpLostCount") + " " + Read(client, "mpegiprxRtpDiscontinuityCount");
}

}  // namespace

bool FpgaRxRun::CheckRoad(Talon::CTalonClient& client, const std::string& root, InputStreams& inputs,
                          const SimNet::UnitNetwork* net) {
  bool ok = true;
  // A failure is printed and remembered but the check goes on, so one run shows all of them; the
  // result lets a caller stop where going on makes no sense.
  const auto expect = [&](bool good, const std::string& what) {
    if (!good) std::printf("kestrel-sim: --fpga-rx: %s\n", what.c_str());
    ok = ok && good;
    return good;
  };
  const std::string group = Read(client, "mpegiprxDestinationIp");
  const std::string port = Read(client, "mpegiprxDestinationPort");
  const unsigned long playerPort = std::strtoul(port.c_str(), nullptr, 10);
  // The port next to the player's: 5000 gives 5001, while 65535 gives 65534, as 65536 does not fit
  // 16 bits.
  const uint16_t craftedPort = static_cast<uint16_t>(playerPort >= 65535 ? playerPort - 1 : playerPort + 1);
  std::string error;
  const int sender = OpenEth0Sender(net, error);
  // The only early return. Nothing on the unit has changed yet, so nothing needs restoring.
  if (!expect(sender >= 0, "no sender of crafted RTP: " + error)) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(craftedPort);
  ::inet_pton(AF_INET, group.c_str(), &to.sin_addr);
  const auto send = [&](uint16_t sequence, uint8_t mark) {
    const std::vector<uint8_t> datagram = CraftedRtp(sequence, mark);
    ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };

  // The port moves to the crafted sender's port: the player's stream no longer passes it.
  expect(WriteAll(client, {{"mpegiprxDestinationPort", std::to_string(craftedPort)}}, ".2", error),
         "moving to port " + std::to_string(craftedPort) + ": " + error);
  // An accepted write does not mean that the filter has moved, so the register itself is polled.
  expect(WaitFor([&] { return ReadRegister(root, SimBoard::MoipRxBlock::kFilterPort) == craftedPort; }, 10000),
         "the port's filter did not move to " + std::to_string(craftedPort));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the model follows its filter every 50 ms
  inputs.KeepAtSocGroup(static_cast<int>(kCraftedPid));

  const std::string eventLog = root + "/var/config/talon/eventlog.txt";
  // The log may already hold such entries; only a count above this one proves a new error.
  const size_t errorsLogged = CountInFile(eventLog, "RTP Reception Error");
  std::vector<uint8_t> expected;
  // The sequence number of a case's offset 0. It moves on with each case, and mark with it.
  uint16_t base = 100;
  uint8_t mark = 0;
  for (const RtpCase& c : RtpCases()) {
    // Taken before the reset, so that a changed stamp can be told from the old one.
    std::string stamp = Read(client, "mpegiprxLastCounterReset");
    // The first case makes no reset, so the counters have to be zero when it starts.
    if (mark > 0) {
      // Each case on clean counters: the reset zeros them and stamps the time.
      expect(WriteAll(client, {{"mpegiprxCountReset", "1"}}, ".2", error), "the counter reset: " + error);
      expect(WaitFor([&] { return Counters(client) == "0 0 0 0"; }, 15000), "the reset left " + Counters(client));
      expect(WaitFor([&] { return !Read(client, "mpegiprxLastCounterReset").empty() &&
                                  Read(client, "mpegiprxLastCounterReset") != stamp; },
                     15000),
             "the reset was not stamped");
    }
    // Back to back: the port holds an early datagram 50 ms at most.
    for (int r : c.sent) send(static_cast<uint16_t>(base + r), mark);
    // Collects over all cases what the SoC's group should hold: 6 + 3 + 12 + 4 = 25 datagrams, or
    // 175 packets.
    for (int r : c.passed) {
      const std::vector<uint8_t> packets = CraftedPackets(static_cast<uint16_t>(base + r), mark);
      expected.insert(expected.end(), packets.begin(), packets.end());
    }
    const std::string want = std::to_string(c.outOfOrder) + " " + std::to_string(c.duplicate) + " " +
                              std::to_string(c.lost) + " " + std::to_string(c.discontinuity);
    const bool counted = WaitFor([&] { return Counters(client) == want; }, 15000);
    std::printf("kestrel-sim: --fpga-rx: crafted RTP, %s: out of order, duplicate, lost, discontinuity %s\n", c.name,
                Counters(client).c_str());
    expect(counted, std::string("crafted RTP, ") + c.name + ": the counters are not " + want);
    // Continues right after the last datagram sent, so that the step between two cases adds no
    // loss or jump: 100, 106, 109, 122 and finally 3125. This needs each case to end on its
    // highest sequence.
    base = static_cast<uint16_t>(base + c.sent.back() + 1);
    ++mark;
  }
  expect(WaitFor([&] { return CountInFile(eventLog, "RTP Reception Error") > errorsLogged; }, 15000),
         "mpegiprxRtpErrorCond did not reach the event log");

  // What the SoC's group received of the crafted PID: every passed datagram, in sequence order.
  std::vector<uint8_t> atSoc;
  // Each call hands over only what came since the last one, so the pieces are joined here. The
  // wait's own result is not needed, since the comparison below fails on missing bytes.
  WaitFor([&] {
    const std::vector<uint8_t> more = inputs.TakeKeptAtSocGroup();
    atSoc.insert(atSoc.end(), more.begin(), more.end());
    return atSoc.size() >= expected.size();
  }, 10000);
  std::printf("kestrel-sim: --fpga-rx: the SoC's group received %zu of the %zu crafted packets passed%s\n",
              atSoc.size() / 188, expected.size() / 188, atSoc == expected ? ", byte for byte" : "");
  // Comparing all bytes also catches a repeat that was passed on, a wrong order and packets beyond
  // the expected ones.
  expect(atSoc == expected, "the crafted packets at the SoC's group differ from those sent");

  // The source off: the port is switched off, the group left, the SoC's group hears nothing more.
  expect(WriteAll(client, {{"inputsrcState", "2"}}, ".2", error), "disabling the source: " + error);
  expect(WaitFor([&] { return ReadRegister(root, SimBoard::MoipRxBlock::kState) == 0; }, 10000),
         "the source off left the port on");
  // Asked only with the simulated network, as Show asks for the membership only with simNet.
  if (net) expect(WaitFor([&] { return IgmpLines(group).empty(); }, 10000), "the source off kept the membership");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Throws away what was still under way when the source went off, so the check below sees only
  // later datagrams.
  inputs.TakeKeptAtSocGroup();
  // These follow on in sequence (3125 to 3134), so a gap or a jump cannot be the reason that they
  // stay out.
  for (int r = 0; r < 10; ++r) send(static_cast<uint16_t>(base + r), mark);
  // Silence cannot be polled for: the datagrams get a fixed time to arrive before the group counts
  // as quiet.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  expect(inputs.TakeKeptAtSocGroup().empty(), "the SoC's group still receives with the source off");
  inputs.KeepAtSocGroup(-1);
  ::close(sender);

  // The run goes on as it was.
  expect(WriteAll(client, {{"inputsrcState", "1"}, {"mpegiprxDestinationPort", port}}, ".2", error),
         "restoring the source: " + error);
  return ok;
}

bool FpgaRxRun::PrepareLookup(const std::string& root, std::string& error) {
  const std::string path = root + kLookup;
  std::string text = Slurp(path);
  const size_t at = text.find(kAvEntry);
  if (at == std::string::npos) {
    error = path + " has no HISI_AV subsystem";
    return false;
  }
  // A lookup that already names the key is written back unchanged, so a second start in the same
  // root does not insert it twice.
  if (text.find("\"IpRxFpgaAvail\"") == std::string::npos)
    text.insert(at + std::string(kAvEntry).size(), " \"IpRxFpgaAvail\": true,");
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  std::printf("kestrel-sim: --fpga-rx: the board lookup says the FPGA receives MPEG over IP; the FPGA here is a "
              "model (the input stage's receive port)\n");
  return true;
}

bool FpgaRxRun::Show(Talon::CTalonClient& client, const std::string& root, const std::string& socSummary, bool rtp,
                     bool simNet, bool check) {
  const std::string encapsulation = rtp ? "2" : "1";
  // Stays true without check, when nothing is waited for and the values are printed as they stand.
  bool settled = true;
  // The status pass runs every 2 s: wait for the stream's shape and clean counters.
  if (check)
    settled = WaitFor(
        [&] {
          return Read(client, "mpegiprxTsPacketsPerIpPacket") == "7" &&
                 Read(client, "mpegiprxEncapsulation") == encapsulation;
        },
        20000);
  std::printf("kestrel-sim: the FPGA receiver (MPEG/IP .2)\n");
  for (const char* label : kStatus) std::printf("  %s.2 = %s\n", label, Read(client, label).c_str());

  SimBoard::FpgaWindow window;
  uint32_t regs[12] = {};
  const unsigned numbers[12] = {1281, 1282, 1296, 1312, 1314, 1315, 1330, 1332, 1393, 1394, 1395, 1396};
  // Read straight from the register window and not through kestreld. If the window does not open,
  // the registers print as 0.
  if (window.Open(root + SimBoard::FpgaWindow::kSystemPath))
    for (int i = 0; i < 12; ++i) window.Read(numbers[i], regs[i]);
  std::printf("  port 0 registers:");
  for (int i = 0; i < 12; ++i) std::printf(" %u=0x%X", numbers[i], regs[i]);
  std::printf("\n");

  const std::string group = Read(client, "mpegiprxDestinationIp");
  const unsigned port = static_cast<unsigned>(std::strtoul(Read(client, "mpegiprxDestinationPort").c_str(), nullptr, 10));
  const std::string igmp = IgmpLines(group);
  std::printf("  /proc/net/igmp for %s: %s", group.c_str(), igmp.empty() ? "none\n" : ("\n" + igmp).c_str());
  std::printf("  the SoC's group receives %s\n", socSummary.c_str());
  const std::string bound = KestreldSocketsOn(port);
  if (!bound.empty()) std::printf("  kestreld's sockets on port %u:\n%s", port, bound.c_str());
  // Without check this is only a printout, and what was found does not matter.
  if (!check) return true;

  bool ok = settled;
  const auto expect = [&](bool good, const std::string& what) {
    if (!good) std::printf("kestrel-sim: --fpga-rx: %s\n", what.c_str());
    ok = ok && good;
  };
  // "nothing" is the caller's word for an empty summary and must be spelled the same there.
  expect(socSummary != "nothing", "nothing reaches the SoC's group");
  // Read again, although the wait above saw it, so a stream whose shape changed meanwhile fails
  // too.
  expect(Read(client, "mpegiprxTsPacketsPerIpPacket") == "7", "packets per IP packet are not 7");
  expect(Read(client, "mpegiprxEncapsulation") == encapsulation, "the encapsulation is not " + encapsulation);
  for (const char* counter : {"mpegiprxRtpOutOfOrderCount", "mpegiprxRtpDuplicateCount", "mpegiprxRtpLostCount",
                              "mpegiprxRtpDiscontinuityCount"})
    expect(Read(client, counter) == "0", std::string(counter) + " is not 0");
  if (simNet) expect(!igmp.empty(), "the unit's kernel holds no membership of the group");
  // A socket here would mean that kestreld receives the stream in software beside the FPGA.
  expect(bound.empty(), "a socket of kestreld is bound to the group's port");
  return ok;
}

}  // namespace Launcher
