// The FPGA's internal receive and transmit ports: their one-time register programs, byte
// for byte and in order, on a recording register window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IpRxInternalInterface.h"
#include "IpTxHisiInterface.h"
#include "RecordingMemAdapter.h"
#include "talon/CServerDataEngine.h"

using Talon::COid;
using Talon::CParam;

namespace {

// Puts NetworkAdapter rows into an in-memory engine, starts a port on a recording register window
// and checks what Initialize() wrote. The rows go in before the port is built, because eth1's MAC
// becomes part of the program. A log entry is register then value, both in hex, so 1552 set to 1
// reads "W 610 1". Two tests compare the whole log; the others check final register values or the
// group-to-MAC mapping.
typedef std::vector<std::string> Writes;

class InternalPortsTest : public ::testing::Test {
 protected:
  // Adapters as (instance = MAC as six numbers, interface name).
  void AddAdapters(const std::vector<std::pair<std::string, std::string>>& adapters) {
    // The list is created here and not in a SetUp, so a test that skips this helper, like the
    // multicast MAC one, runs without a NetworkAdapter list.
    m_Engine.CreateList("NetworkAdapter", COid(0), nullptr, nullptr, CParam(), CParam());
    for (const auto& a : adapters) {
      CParam row(Talon::PARAM_OBJECT);
      row["networkadapterName"] = a.second;
      m_Engine.InsertRow("NetworkAdapter", COid(0), COid(a.first), row, CParam(), CParam());
    }
  }
  Talon::CServerDataEngine m_Engine{""};
  XP::CSchedule m_Schedule;
  RecordingMemAdapter m_Mem;
};

// eth0 stands first with another MAC, so a choice by position instead of by name would put
// 00:11:22:33:44:55 in the filter.
TEST_F(InternalPortsTest, ReceivePortTakesTheInternalGroupFilteredOnEth1sMac) {
  AddAdapters({{".0.17.34.51.68.85", "eth0"}, {".2.170.187.204.221.238", "eth1"}});
  IpRxInternalInterface port(m_Engine, m_Mem, m_Schedule);
  EXPECT_TRUE(m_Mem.Writes().empty()) << "construction touches no register";
  port.Initialize();
  // 1552 rx on; 144 := 34; filter MAC 02:AA:BB / CC:DD:EE; address then port entries of
  // connector 1 (1570 is 0 until the port is set, 1234 last); bypass 2560/2561.
  const Writes expected = {"W 610 1",      "W 90 22",       "W B20 2AABB",    "W B21 CCDDEE", "W 620 0",
                           "W 621 0",      "W 622 0",       "W 623 E30B1621", "W 620 1",      "W 620 0",
                           "W 621 0",      "W 622 4D2",     "W 623 E30B1621", "W 620 1",      "W A00 1",
                           "W A01 0"};
  EXPECT_EQ(m_Mem.Writes(), expected);
}

TEST_F(InternalPortsTest, TransmitPortSendsFromTheControllerToTheGroupsMac) {
  AddAdapters({{".2.170.187.204.221.238", "eth1"}});
  IpTxHisiInterface port(m_Engine, m_Mem, m_Schedule);
  EXPECT_TRUE(m_Mem.Writes().empty());
  // The source MAC is split into 16 and 32 bits here, while the receive port splits it into 24 and
  // 24.
  port.Initialize();
  // 2304 on, 2308 header off, source C0 A8 25 5F : 1234, source MAC 02 AA / BB CC DD EE,
  // destination 227.11.22.33 : 1234, destination MAC 01 00 / 5E 0B 16 21.
  const Writes expected = {"W 900 1",    "W 904 0",    "W 905 C0A8255F", "W 906 4D2", "W 907 2AA", "W 908 BBCCDDEE",
                           "W 909 E30B1621", "W 90A 4D2", "W 90B 100",   "W 90C 5E0B1621"};
  EXPECT_EQ(m_Mem.Writes(), expected);
}

TEST_F(InternalPortsTest, Eth1sMacIsTheLastOfSeveralAndZeroWithoutOne) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> adapters;
    unsigned int rxHigh, rxLow, txHigh, txLow;
  };
  // Without eth1 both halves are 0. With two eth1 rows the second wins: 02:00:00:00:00:02 becomes
  // 020000 / 000002 for receive and 0200 / 00000002 for transmit.
  const std::vector<Case> cases = {
      {{{".0.17.34.51.68.85", "eth0"}}, 0, 0, 0, 0},
      {{{".2.0.0.0.0.1", "eth1"}, {".2.0.0.0.0.2", "eth1"}}, 0x20000, 0x2, 0x200, 0x2},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own engine and window, as rows left by the previous case would change
    // which eth1 is last.
    Talon::CServerDataEngine engine("");
    engine.CreateList("NetworkAdapter", COid(0), nullptr, nullptr, CParam(), CParam());
    for (const auto& a : cases[i].adapters) {
      CParam row(Talon::PARAM_OBJECT);
      row["networkadapterName"] = a.second;
      engine.InsertRow("NetworkAdapter", COid(0), COid(a.first), row, CParam(), CParam());
    }
    RecordingMemAdapter mem;
    IpRxInternalInterface rx(engine, mem, m_Schedule);
    IpTxHisiInterface tx(engine, mem, m_Schedule);
    rx.Initialize();
    tx.Initialize();
    EXPECT_EQ(mem.Value(2848), cases[i].rxHigh) << i;
    EXPECT_EQ(mem.Value(2849), cases[i].rxLow) << i;
    EXPECT_EQ(mem.Value(2311), cases[i].txHigh) << i;
    EXPECT_EQ(mem.Value(2312), cases[i].txLow) << i;
  }
}

TEST_F(InternalPortsTest, MulticastMacKeepsTheLow23Bits) {
  IpTxHisiInterface port(m_Engine, m_Mem, m_Schedule);
  EXPECT_EQ(port.GetMulticastMacAddress(XP::CIpAddress("227.10.20.85")).ToString(true), "01:00:5E:0A:14:55");
  EXPECT_EQ(port.GetMulticastMacAddress(XP::CIpAddress("239.139.22.33")).ToString(true), "01:00:5E:0B:16:21");
}

}  // namespace
