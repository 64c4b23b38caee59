// The run with MPEG over IP received in the FPGA (see FpgaRxRun.h).
#include "FpgaRxRun.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "simboard/FpgaWindow.h"
#include "simboard/MoipRxBlock.h"
#include "talon/CTalonClient.h"

namespace Launcher {

namespace {

const char* const kLookup = "/usr/share/subsystems/boardlookup.json";
const char* const kAvEntry = "\"Description\": \"HISI_AV\",";

const char* const kStatus[] = {"mpegiprxEncapsulation",       "mpegiprxTsPacketsPerIpPacket",
                               "mpegiprxRtpStatus",           "mpegiprxRtpOutOfOrderCount",
                               "mpegiprxRtpDuplicateCount",   "mpegiprxRtpLostCount",
                               "mpegiprxRtpDiscontinuityCount", "mpegiprxIgmpVersion",
                               "mpegiprxLinkStatus",          "mpegiprxLastCounterReset",
                               "mpegiprxPacketPresence",      "inputsrcBitrate",
                               "inputsrcSync"};

std::string Read(Talon::CTalonClient& client, const std::string& label) {
  Talon::CRet r = client.ReadValue(label, ".2");
  return r.Success() ? r.Val().ToString() : std::string();
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitFor(const std::function<bool()>& ready, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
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

}  // namespace

bool FpgaRxRun::PrepareLookup(const std::string& root, std::string& error) {
  const std::string path = root + kLookup;
  std::string text = Slurp(path);
  const size_t at = text.find(kAvEntry);
  if (at == std::string::npos) {
    error = path + " has no HISI_AV subsystem";
    return false;
  }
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
  if (!check) return true;

  bool ok = settled;
  const auto expect = [&](bool good, const std::string& what) {
    if (!good) std::printf("kestrel-sim: --fpga-rx: %s\n", what.c_str());
    ok = ok && good;
  };
  expect(socSummary != "nothing", "nothing reaches the SoC's group");
  expect(Read(client, "mpegiprxTsPacketsPerIpPacket") == "7", "packets per IP packet are not 7");
  expect(Read(client, "mpegiprxEncapsulation") == encapsulation, "the encapsulation is not " + encapsulation);
  for (const char* counter : {"mpegiprxRtpOutOfOrderCount", "mpegiprxRtpDuplicateCount", "mpegiprxRtpLostCount",
                              "mpegiprxRtpDiscontinuityCount"})
    expect(Read(client, counter) == "0", std::string(counter) + " is not 0");
  if (simNet) expect(!igmp.empty(), "the unit's kernel holds no membership of the group");
  expect(bound.empty(), "a socket of kestreld is bound to the group's port");
  return ok;
}

}  // namespace Launcher
