// Ethernet PHY access: model detection from the MDIO driver links, the two drivers'
// register work on the simulated PHYs, the CRC monitor, and a bus fault under a
// read-modify-write.
#include "C88E1510ControlHal.h"
#include "CSchedule.h"
#include "CYT8521ControlHal.h"
#include "DriversSim.h"
#include "PhyAdapter.h"
#include "simboard/MdioController.h"
#include "talon/CServerDataEngine.h"

#include <unistd.h>

namespace {

// Checks PHY access at three levels: PhyAdapter choosing a driver from the board layout, the two
// drivers' register sequences, and variable writes arriving through HandleVars. The parameterized
// test runs the same steps for each layout and leaves early when there is no PHY. Driver tests
// call the driver directly and read registers back, relying on the page that the previous call
// selected. For bus faults, subclasses make register reads fail and log the writes, which proves
// that an update stops before it stores bits built on a value it never read.
void AddAdapters(Talon::CServerDataEngine& engine, const std::vector<std::pair<std::string, std::string>>& rows) {
  engine.CreateList("NetworkAdapter", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
  for (const auto& r : rows) {
    Talon::CParam values(Talon::PARAM_OBJECT);
    values["networkadapterName"] = r.second;
    engine.InsertRow("NetworkAdapter", Talon::COid(0), Talon::COid(r.first), values, Talon::CParam(),
                     Talon::CParam());
  }
}

// Controller 0 carries eth0's PHY and controller 1 eth1's. The address depends on the model: 0 on
// both for the 88E1510, 1 and 3 for the YT8521.
SimBoard::PhyChip& Phy(int controller, unsigned address) {
  SimBoard::PhyChip* phy = SimBoard::MdioController::Get(controller).Phy(address);
  EXPECT_NE(phy, nullptr);
  return *phy;
}

}  // namespace

class PhyTest : public DriversSim, public ::testing::WithParamInterface<const char*> {
 protected:
  // The test parameter names the PHY model that the simulated board is built with.
  SimBoard::LayoutOptions Options() const override {
    SimBoard::LayoutOptions o;
    o.phy = GetParam();
    return o;
  }
  XP::CSchedule m_schedule;
};

TEST_P(PhyTest, DetectsTheModelAndReadsLinkAndCrcCounts) {
  const std::string model = GetParam();
  AddAdapters(*m_engine, {{".1", "eth0"}, {".2", "eth1"}, {".3", "wlan0"}});
  PhyAdapter adapter(*m_engine, m_schedule);
  PhyAdapter copy(adapter);  // what the network connector keeps: the same driver
  std::map<EthType_e, unsigned int> addresses;
  // With "none" the map stays empty, and the adapter must report an empty map as well.
  if (model == "88e1510") addresses = {{ETH0, 0}, {ETH1, 0}};
  if (model == "yt8521") addresses = {{ETH0, 1}, {ETH1, 3}};
  const int type = model == "88e1510" ? 1 : model == "yt8521" ? 2 : 0;
  EXPECT_EQ(adapter.GetPhyType(ETH0), type);
  EXPECT_EQ(adapter.GetDetectedType(), type);
  EXPECT_EQ(adapter.GetAddressMap(), addresses);
  EXPECT_EQ(copy.HasDriver(), type != 0);
  EXPECT_EQ(adapter.GetPhyId(ETH0), 0u);  // never forwarded

  // Recognizable start values, so that a call which fails but still writes its out-value is
  // caught.
  unsigned short word = 0x1234;
  unsigned int count = 77;
  if (type == 0) {
    // No PHY: nothing is forwarded, out-values stay, nothing is published.
    EXPECT_NE(copy.GetLinkStatus(ETH0, &word), 0);
    EXPECT_NE(copy.GetCrcErrorCount(ETH1, &count), 0);
    EXPECT_NE(copy.OpenCrcCheck(ETH0, CRC_CHECKER_MODE_1), 0);
    EXPECT_NE(copy.ClearCrcCounter(ETH0), 0);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(count, 77u);
    copy.PhyStatusMonitor();
    EXPECT_EQ(Var("networkcrccheckCrcErrorCount", ".1"), "<absent>");
    return;
  }
  Phy(0, addresses[ETH0]).SetLink(true, 2, true);
  Phy(1, addresses[ETH1]).SetLink(true, 1, false);
  EXPECT_EQ(copy.GetLinkStatus(ETH0, &word), 0);
  // Bits 15 and 14 hold the speed code, bit 13 full duplex and bit 10 link up: 0x8000 + 0x2000 +
  // 0x0400 = 0xA400.
  EXPECT_EQ(word, 0xA400);  // 1000 Mb/s, full duplex, link up; other bits masked
  EXPECT_EQ(copy.GetLinkStatus(ETH1, &word), 0);
  // Speed code 1 sets bit 14 and half duplex leaves bit 13 clear: 0x4000 + 0x0400 = 0x4400.
  EXPECT_EQ(word, 0x4400);

  // 0x12345 is 74565, too large for 8 or 16 bits. The 88E1510 must stop at 255 rather than wrap to
  // 0x45, and the YT8521 must join 0x0001 and 0x2345.
  Phy(0, addresses[ETH0]).SetCrcErrors(0x12345);
  Phy(1, addresses[ETH1]).SetCrcErrors(7);
  copy.PhyStatusMonitor();
  // The 88E1510 counts in one byte; the YT8521 in two 16-bit halves.
  EXPECT_EQ(Var("networkcrccheckCrcErrorCount", ".1"), type == 1 ? "255" : "74565");
  EXPECT_EQ(Var("networkcrccheckCrcErrorCount", ".2"), "7");
  EXPECT_EQ(Var("networkcrccheckCrcErrorCount", ".3"), "<absent>");  // not a port of ours

  // A failed read publishes nothing: the last count stands.
  Phy(1, addresses[ETH1]).SetCrcErrors(9);
  // Every access through controller 1 now fails, although its PHY already holds the new count of
  // 9.
  SimBoard::MdioController::Get(1).SetStuckBusy(true);
  copy.PhyStatusMonitor();
  SimBoard::MdioController::Get(1).SetStuckBusy(false);
  EXPECT_EQ(Var("networkcrccheckCrcErrorCount", ".2"), "7");
}

// Each string serves both as the layout option and as the model name that the test branches on.
INSTANTIATE_TEST_SUITE_P(Models, PhyTest, ::testing::Values("88e1510", "yt8521", "none"));

class PhyDriverTest : public DriversSim {
 protected:
  XP::CSchedule m_schedule;
};

TEST_F(PhyDriverTest, DriverLinkAtAnotherAddressStillUsesTheBoardAddresses) {
  // Move eth0's driver link from address 00 to 05: the probe logs 5, the driver uses 0.
  std::string from = SysEnv::Path("/sys/class/mdio_bus/e000b000.ethernet-ffffffff/e000b000.ethernet-ffffffff:00");
  std::string to = SysEnv::Path("/sys/class/mdio_bus/e000b000.ethernet-ffffffff/e000b000.ethernet-ffffffff:05");
  // Fatal on failure, because without the moved link the checks below would pass without testing
  // anything.
  ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0);
  PhyAdapter adapter(*m_engine, m_schedule);
  EXPECT_EQ(adapter.GetDetectedType(), PhyAdapter::PHY_88E1510);
  // The link name only identifies the model; the address comes from the board's own table, so it
  // remains 0.
  EXPECT_EQ(adapter.GetAddressMap().at(ETH0), 0u);
  unsigned short word = 0;
  EXPECT_EQ(adapter.GetLinkStatus(ETH0, &word), 0);
  EXPECT_EQ(word, 0xA400);
}


TEST_F(PhyDriverTest, Marvell88E1510CrcCheckerBitsAndPages) {
  std::map<EthType_e, unsigned int> addresses = {{ETH0, 0}, {ETH1, 0}};
  C88E1510ControlHal hal(addresses);
  // Asked directly, the driver returns the real id, whereas the adapter answers the same call with
  // 0.
  EXPECT_EQ(hal.GetPhyId(ETH0), 0x01410DD1u);
  unsigned short v = 0;
  // The steps build on each other. Mode 1 sets 0x06, mode 0 must then drop bit 2 and leave 0x02,
  // and closing leaves 0x00. The final clear therefore shows 0x10 alone.
  struct {
    int op;  // 0 open mode 1, 1 open mode 0, 2 close, 3 clear
    unsigned short bits;
  } steps[] = {{0, 0x06}, {1, 0x02}, {2, 0x00}, {3, 0x10}};
  for (const auto& s : steps) {
    int rc = s.op == 0 ? hal.OpenCrcCheck(ETH1, CRC_CHECKER_MODE_1)
             : s.op == 1 ? hal.OpenCrcCheck(ETH1, CRC_CHECKER_MODE_0)
             : s.op == 2 ? hal.CloseCrcCheck(ETH1)
                         : hal.ClearCrcCounter(ETH1);
    EXPECT_EQ(rc, 0);
    // Register 22 selects the page. The read of register 24 below reaches the CRC checker only
    // because the driver leaves page 18 selected.
    ASSERT_EQ(hal.PhyRegisterRead(ETH1, 22, &v), 0);
    EXPECT_EQ(v & 0xFF, 18);  // left on the CRC page
    ASSERT_EQ(hal.PhyRegisterRead(ETH1, 24, &v), 0);
    // Mask 0x17 keeps the checker bits 0 to 2 and the clear bit 4; other bits of the register are
    // not checked.
    EXPECT_EQ(v & 0x17, s.bits) << s.op;
  }
  // The clear bit is never written back to 0.
  EXPECT_EQ(hal.CloseCrcCheck(ETH1), 0);
  ASSERT_EQ(hal.PhyRegisterRead(ETH1, 24, &v), 0);
  EXPECT_EQ(v & 0x10, 0x10);
}

class PhyYtDriverTest : public DriversSim {
 protected:
  SimBoard::LayoutOptions Options() const override {
    SimBoard::LayoutOptions o;
    o.phy = "yt8521";
    return o;
  }
};

TEST_F(PhyYtDriverTest, MotorcommYT8521CheckerIgnoresTheModeAndClearDoesNothing) {
  std::map<EthType_e, unsigned int> addresses = {{ETH0, 1}, {ETH1, 3}};
  CYT8521ControlHal hal(addresses);
  EXPECT_EQ(hal.GetPhyId(ETH0), 0x0000011Au);
  unsigned short a = 0;
  unsigned short b = 0;
  ASSERT_EQ(hal.OpenCrcCheck(ETH0, CRC_CHECKER_MODE_1), 0);
  // 0xA0 is an extended register, reached through an address register and not by a plain register
  // read.
  ASSERT_EQ(hal.PhyRead_ExReg(ETH0, 0xA0, &a), 0);
  ASSERT_EQ(hal.OpenCrcCheck(ETH0, CRC_CHECKER_MODE_0), 0);
  ASSERT_EQ(hal.PhyRead_ExReg(ETH0, 0xA0, &b), 0);
  EXPECT_EQ(a, b);
  // The top two bits are the checker's state: 10 when open, 01 when closed.
  EXPECT_EQ(a & 0xC000, 0x8000);
  ASSERT_EQ(hal.CloseCrcCheck(ETH0), 0);
  ASSERT_EQ(hal.PhyRead_ExReg(ETH0, 0xA0, &a), 0);
  EXPECT_EQ(a & 0xC000, 0x4000);
  EXPECT_EQ(a & 0x3FFF, b & 0x3FFF);  // the other bits kept
  Phy(0, 1).SetCrcErrors(5);
  // Returns success without touching the counter, so the 5 errors set above are still there
  // afterwards.
  EXPECT_EQ(hal.ClearCrcCounter(ETH0), 0);
  unsigned int count = 0;
  EXPECT_EQ(hal.GetCrcErrorCount(ETH0, &count), 0);
  EXPECT_EQ(count, 5u);
}

namespace {
// An 88E1510 whose reads of one register fail while writes go through.
class FaultyReads88E1510 : public C88E1510ControlHal {
 public:
  // Takes the number of the one register whose reads fail, so a test can choose the step at which
  // a sequence breaks.
  FaultyReads88E1510(std::map<EthType_e, unsigned int>& a, unsigned int failing)
      : C88E1510ControlHal(a), m_failing(failing) {}
  // The driver's own sequences reach this override, so the fault strikes in the middle of an
  // operation. The out-value is left untouched on failure.
  int PhyRegisterRead(EthType_e port, unsigned int reg, unsigned short* value) override {
    if (reg == m_failing) return 1004;
    return C88E1510ControlHal::PhyRegisterRead(port, reg, value);
  }
  int PhyRegisterWrite(EthType_e port, unsigned int reg, unsigned short value) override {
    // Logged before forwarding, so the attempt counts even if the write fails.
    writes.push_back(reg);
    return C88E1510ControlHal::PhyRegisterWrite(port, reg, value);
  }
  std::vector<unsigned int> writes;

 private:
  unsigned int m_failing;
};

class FaultyReadsYT8521 : public CYT8521ControlHal {
 public:
  explicit FaultyReadsYT8521(std::map<EthType_e, unsigned int>& a) : CYT8521ControlHal(a) {}
  // Every read fails here, whichever register is asked for, so no extended register can be
  // fetched.
  int PhyRegisterRead(EthType_e, unsigned int, unsigned short*) override { return 1004; }
  int PhyRegisterWrite(EthType_e port, unsigned int reg, unsigned short value) override {
    writes.push_back(reg);
    return CYT8521ControlHal::PhyRegisterWrite(port, reg, value);
  }
  std::vector<unsigned int> writes;
};
}  // namespace

// A read that fails must not be followed by a write of bits over 0.
TEST_F(PhyDriverTest, AFailedReadAbortsTheReadModifyWrite) {
  std::map<EthType_e, unsigned int> addresses = {{ETH0, 0}, {ETH1, 0}};
  {
    // Register 22 still works, so the page is switched and the sequence breaks at the read of the
    // checker register. Its write must then not happen.
    FaultyReads88E1510 hal(addresses, 24);
    EXPECT_EQ(hal.OpenCrcCheck(ETH0, CRC_CHECKER_MODE_1), 1004);
    EXPECT_EQ(hal.CloseCrcCheck(ETH0), 1004);
    EXPECT_EQ(hal.ClearCrcCounter(ETH0), 1004);
    for (unsigned int reg : hal.writes) EXPECT_EQ(reg, 22u);  // page selections only
  }
  {
    FaultyReads88E1510 hal(addresses, 22);  // the page register itself
    unsigned short word = 0x5555;
    // Even reading the link status selects a page first, and that selection is itself a
    // read-modify-write. When it cannot read register 22, nothing at all may be written.
    EXPECT_EQ(hal.GetLinkStatus(ETH0, &word), 1004);
    EXPECT_EQ(word, 0x5555);
    EXPECT_EQ(hal.SetRegisterPageNum(ETH0, 18), 1004);
    EXPECT_TRUE(hal.writes.empty());
  }
  {
    FaultyReadsYT8521 hal(addresses);
    unsigned int count = 3;
    EXPECT_EQ(hal.OpenCrcCheck(ETH0, CRC_CHECKER_MODE_0), 1004);
    EXPECT_EQ(hal.CloseCrcCheck(ETH0), 1004);
    EXPECT_EQ(hal.GetCrcErrorCount(ETH0, &count), 1004);
    EXPECT_EQ(count, 3u);
    // Register 30 takes the extended address. Writing it before the failed read is harmless, but a
    // write to any other register would mean that data was stored.
    for (unsigned int reg : hal.writes) EXPECT_EQ(reg, 30u);  // extended addresses only
  }
}

TEST_F(PhyDriverTest, CrcWriteHandlerClearsAndSetsTheChecker) {
  AddAdapters(*m_engine, {{".1", "eth0"}, {".2", "eth1"}});
  XP::CSchedule schedule;
  PhyAdapter adapter(*m_engine, schedule);
  // Row ".2" is eth1, so mode "1" has to reach the PHY on controller 1 and set the same 0x06 bits
  // as a direct OpenCrcCheck in mode 1.
  adapter.HandleVars("networkcrccheckCrcCheckerMode", ".2", "1");
  EXPECT_EQ(Var("networkcrccheckCrcCheckerMode", ".2"), "1");
  unsigned short v = 0;
  ASSERT_EQ(adapter.PhyRegisterRead(ETH1, 0, 24, &v), 0);
  EXPECT_EQ(v & 0x07, 0x06);
  adapter.HandleVars("networkcrccheckClearCrcCounter", ".1", "1");
  // The variable works as a trigger: after the clear it goes back to "0", while the chip's clear
  // bit remains set.
  EXPECT_EQ(Var("networkcrccheckClearCrcCounter", ".1"), "0");
  ASSERT_EQ(adapter.PhyRegisterRead(ETH0, 0, 24, &v), 0);
  EXPECT_EQ(v & 0x10, 0x10);
}
