// The FPGA MPEG-over-IP receiver's membership in the kernel of the simulated unit's network
// (sim/net): the group and its source filter in /proc/net/igmp and /proc/net/mcfilter, the
// adapter's IGMP version, an adapter the layer does not know, and a filter the kernel refuses.
// The FPGA is a recording register window. Each test runs in a child process in a namespace
// of its own and skips when refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "../MemoryWindow.h"
#include "../ReceiverFixture.h"
#include "IpRxInterface.h"
#include "simnet/UnitNetwork.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/HaveProgram.h"
#include "sysenv/testing/LogCapture.h"
#include "sysenv/testing/NetNamespace.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "sysenv/testing/TempDir.h"
#include "talon/CTxn.h"
#include "talon/RowStatus_e.h"

using Talon::COid;

namespace {

const char* kGroup = "239.1.2.3";

std::string Slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// /proc/net/igmp lists groups as the address in host order hex (239.1.2.3 is 030201EF),
// /proc/net/mcfilter in network order (0xef010203).
std::string Hex(const char* address, bool networkOrder = false) {
  in_addr a{};
  ::inet_pton(AF_INET, address, &a);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", networkOrder ? ntohl(a.s_addr) : a.s_addr);
  return hex;
}

bool Joined() { return Slurp("/proc/net/igmp").find(Hex(kGroup)) != std::string::npos; }
bool Filters(const char* source) {
  std::string table = Slurp("/proc/net/mcfilter");
  for (char& c : table) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return table.find(Hex(source, true)) != std::string::npos;
}

// The receiver of a unit on the simulated network, multicast on kGroup, exclude mode.
class Unit : public ReceiverRig {
 public:
  Unit(const std::string& root, const std::string& adapter) {
    SysEnv::SetRoot(root);
    SysEnv::SetSimulated(true);
    AddAdapter(".1", adapter, SimNet::kUnitEth0, 0);
    Select(".2", ".11", "1");
    Set("mpegiprxStreamMode", ".2", "1");
    Set("mpegiprxDestinationIp", ".2", kGroup);
    Set("mpegiprxDestinationPort", ".2", "5000");
    Set("mpegiprxIgmpFilterMode", ".2", "1");
    Set("inputsrcState", ".2", "1");
    receiver.reset(new IpRxInterface(m_Engine, m_Registers, m_Schedule));
  }
  ~Unit() { receiver.reset(); }
  bool Row(const std::string& source, int status) {
    Talon::CTxn txn;
    txn.AddOp(Talon::COp("MpegIpRxIgmp", COid(".2.1.4." + source), status));
    return m_Engine.ExecuteTxn("talon.uigate", txn).Success();
  }
  void Write(const std::string& label, const std::string& value) {
    receiver->HandleVars(label, COid(".2"), Talon::CParam(value));
    receiver->ApplySettings();
    receiver->UpdateRx();
  }

  std::unique_ptr<IpRxInterface> receiver;

 private:
  MemoryWindow m_Registers;
  XP::CSchedule m_Schedule;
};

struct Checks {
  int failures = 0;
  void Expect(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "CHECK FAILED: %s\n", what.c_str());
  }
};

class IpRxNetTest : public ::testing::Test {
 protected:
  void Run(const std::string& adapter, const std::function<void(Unit&, Checks&)>& body) {
    for (const char* tool : {"ip", "nsenter"})
      if (!SysEnv::Testing::HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    const std::string root = m_Folder.Path();
    int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
      SimNet::UnitNetwork network(root);
      if (!network.IsReady()) return SysEnv::Testing::kNetNamespaceRefused;
      Checks check;
      m_Network = &network;
      {
        Unit unit(root, adapter);
        body(unit, check);
      }
      return check.failures;
    });
    if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespaces with veth pairs";
    EXPECT_EQ(rc, 0);
  }
  SysEnv::Testing::TempDir m_Folder{"iprxnet"};
  SimNet::UnitNetwork* m_Network = nullptr;  // in the child, while a body runs
};

TEST_F(IpRxNetTest, MembershipFollowsTheSourceStateTheModeAndTheRows) {
  Run("eth0", [](Unit& unit, Checks& check) {
    check.Expect(Joined(), "joined at construction");
    unit.Set("inputsrcState", ".2", "2");
    check.Expect(!Joined(), "source off: the group left");
    unit.Set("inputsrcState", ".2", "1");
    check.Expect(Joined(), "source on: joined again");

    // Exclude rows: the sources are filtered out, duplicates kept, removal one at a time.
    check.Expect(unit.Row("10.1.0.7", Talon::ROW_STATUS_CREATE_AND_GO), "row 10.1.0.7");
    check.Expect(unit.Row("10.1.0.8", Talon::ROW_STATUS_CREATE_AND_GO), "row 10.1.0.8");
    check.Expect(Joined() && Filters("10.1.0.7") && Filters("10.1.0.8"), "exclude list:\n" + Slurp("/proc/net/mcfilter"));
    check.Expect(unit.Row("10.1.0.7", Talon::ROW_STATUS_DESTROY), "row removed");
    check.Expect(!Filters("10.1.0.7") && Filters("10.1.0.8"), "one source left:\n" + Slurp("/proc/net/mcfilter"));

    // Include: only the listed; with no row the kernel leaves the group.
    unit.Write("mpegiprxIgmpFilterMode", "2");
    check.Expect(Joined() && Filters("10.1.0.8"), "include list");
    check.Expect(unit.Row("10.1.0.8", Talon::ROW_STATUS_DESTROY), "last row removed");
    check.Expect(!Joined() && !unit.receiver->GetStreamInfo().applied.groupJoined, "include nothing leaves");

    // Unicast never joins.
    unit.Write("mpegiprxIgmpFilterMode", "1");
    unit.Write("mpegiprxStreamMode", "2");
    check.Expect(!Joined(), "unicast: no membership");

    // The version the kernel runs on the adapter.
    unit.Write("mpegiprxStreamMode", "1");
    std::ofstream("/proc/sys/net/ipv4/conf/eth0/force_igmp_version") << "2\n";
    unit.receiver->UpdateStatus();
    check.Expect(unit.Get("mpegiprxIgmpVersion") == "2", "IGMP version: " + unit.Get("mpegiprxIgmpVersion"));
  });
}

// A filter the kernel refuses (more sources than igmp_max_msf) leaves the group rather than
// keep the join's filter of every source; an adapter the layer does not know joins nothing.
TEST_F(IpRxNetTest, RefusedFilterLeavesAndAnUnknownAdapterJoinsNothing) {
  Run("eth0", [](Unit& unit, Checks& check) {
    LogCapture log("vmx7400.iprxinterface");
    std::ofstream("/proc/sys/net/ipv4/igmp_max_msf") << "2\n";
    unit.Write("mpegiprxIgmpFilterMode", "2");
    for (const char* source : {"10.1.0.7", "10.1.0.8", "10.1.0.9"})
      check.Expect(unit.Row(source, Talon::ROW_STATUS_CREATE_AND_GO), std::string("row ") + source);
    check.Expect(log.Has("setsourcefilter failed"), "the refusal is logged");
    check.Expect(!Joined() && !unit.receiver->GetStreamInfo().applied.groupJoined, "three sources: the group left");
    std::ofstream("/proc/sys/net/ipv4/igmp_max_msf") << "64\n";
    unit.Write("mpegiprxDestinationPort", "5001");
    check.Expect(Joined(), "the next programming joins again");
  });
  Run("eth7", [](Unit& unit, Checks& check) {
    LogCapture log("vmx7400.iprxinterface");
    unit.Write("mpegiprxDestinationPort", "5001");
    check.Expect(log.Has("Failed to join group: No such device"), "refused adapter logged");
    check.Expect(!Joined(), "nothing joined on another interface");
  });
}

// The IGMPv3 reports on eth0's wire in an interval of the system clock, as tshark decodes them
// from dumpcap's capture on the far veth: "<group>|<sources>" per report record.
struct IgmpCapture {
  IgmpCapture(const SimNet::UnitNetwork& network, const std::string& file) : m_File(file) {
    m_Pid = network.SpawnOnWire({"sh", "-c", "exec dumpcap -q -i wire0 -f igmp -P -w '" + file + "' >/dev/null 2>&1"});
    // dumpcap writes the file's header once it listens.
    SysEnv::Testing::WaitUntil(
        [&] {
          std::ifstream f(file, std::ios::binary | std::ios::ate);
          return f && f.tellg() >= 24;
        },
        20000);
  }
  ~IgmpCapture() { Stop(); }
  void Stop() {
    if (m_Pid <= 0) return;
    ::kill(m_Pid, SIGINT);
    SysEnv::Testing::WaitSpawned(m_Pid, 10000);
    m_Pid = -1;
  }
  // Records sent in [from, to] (seconds since the epoch).
  std::vector<std::string> Between(double from, double to) {
    Stop();
    if (m_Decoded.empty()) {
      const std::string out = m_File + ".txt";
      SysEnv::Testing::RunCommand({"sh", "-c", "tshark -n -r '" + m_File +
                                                   "' -Y 'igmp.type == 0x22' -T fields -E separator='|' "
                                                   "-e frame.time_epoch -e igmp.maddr -e igmp.saddr > '" + out +
                                                   "' 2>/dev/null"});
      m_Decoded = Slurp(out);
    }
    std::vector<std::string> out;
    std::istringstream lines(m_Decoded);
    for (std::string line; std::getline(lines, line);) {
      const double at = std::strtod(line.c_str(), nullptr);
      if (at >= from && at <= to) out.push_back(line.substr(line.find('|') + 1));
    }
    return out;
  }
  std::string m_File, m_Decoded;
  pid_t m_Pid = -1;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// mpegiprxSendIgmpReport makes eth0 send a fresh IGMPv3 report naming the group and the
// include list; disabled or unicast it sends nothing.
TEST_F(IpRxNetTest, ReportOnRequestCarriesTheGroupAndSources) {
  if (!SysEnv::Testing::HaveProgram("tshark") || !SysEnv::Testing::HaveProgram("dumpcap"))
    GTEST_SKIP() << "tshark is not installed";
  const std::string file = m_Folder.Path() + "/igmp.pcap";
  Run("eth0", [&](Unit& unit, Checks& check) {
    // Retransmissions of a state change come within 10 ms: the intervals below stay apart.
    std::ofstream("/proc/sys/net/ipv4/conf/eth0/igmpv3_unsolicited_report_interval") << "10\n";
    unit.Write("mpegiprxIgmpFilterMode", "2");
    for (const char* source : {"10.1.0.7", "10.1.0.8"})
      check.Expect(unit.Row(source, Talon::ROW_STATUS_CREATE_AND_GO), std::string("row ") + source);
    IgmpCapture capture(*m_Network, file);
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(700)); };
    const auto request = [&] {
      settle();
      const double from = Now();
      unit.Write("mpegiprxSendIgmpReport", "1");
      settle();
      return std::make_pair(from, Now());
    };
    const auto joined = request();
    unit.Set("inputsrcState", ".2", "2");
    const auto disabled = request();
    unit.Set("inputsrcState", ".2", "1");
    unit.Write("mpegiprxStreamMode", "2");
    const auto unicast = request();

    bool named = false;
    for (const std::string& record : capture.Between(joined.first, joined.second))
      named = named || (record.find(kGroup) != std::string::npos && record.find("10.1.0.7") != std::string::npos &&
                        record.find("10.1.0.8") != std::string::npos);
    check.Expect(named, "no report with the group and both sources on request:\n" + capture.m_Decoded);
    check.Expect(capture.Between(disabled.first, disabled.second).empty(), "a report with the source off");
    check.Expect(capture.Between(unicast.first, unicast.second).empty(), "a report in unicast");
  });
}

}  // namespace
