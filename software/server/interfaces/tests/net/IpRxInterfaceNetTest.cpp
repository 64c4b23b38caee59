// The FPGA MPEG-over-IP receiver's membership in the kernel of the simulated unit's network
// (sim/net): the group and its source filter in /proc/net/igmp and /proc/net/mcfilter, the
// adapter's IGMP version, an adapter the layer does not know, and a filter the kernel refuses.
// The FPGA is a recording register window. Each test runs in a child process in a namespace
// of its own and skips when refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>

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

}  // namespace
