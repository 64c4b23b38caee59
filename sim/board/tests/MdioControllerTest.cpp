/*
 * Drives the simulated MDIO controllers through their registers, as a driver would, and sets the
 * state of the PHY models behind them directly. A register access is a frame written to the PHY
 * maintenance register; for a read, the answer is then taken from that same register. Both PHY
 * models put further registers behind a selector that has to be written first and stays set
 * between frames, so the order of the writes matters.
 */
#include "TempRoot.h"
#include "simboard/MdioController.h"

using SimBoard::MdioController;

namespace {

// The PHY address starts at bit 23 and the register number at bit 18: PHY 3, register 31 gives
// 0x61FE0000. The top four bits are the start pattern 01 followed by the operation, 10 for a read
// and 01 for a write.
uint32_t ReadFrame(unsigned phy, unsigned reg) { return 0x60020000u | phy << 23 | reg << 18; }
uint32_t WriteFrame(unsigned phy, unsigned reg, uint16_t v) {
  return 0x50020000u | phy << 23 | reg << 18 | v;
}

// The cast keeps the low 16 bits, which hold the data; the upper half of the register belongs to
// the frame.
uint16_t Read(MdioController& c, unsigned phy, unsigned reg) {
  c.Write(MdioController::kPhyMaintenance, ReadFrame(phy, reg));
  return static_cast<uint16_t>(c.Read(MdioController::kPhyMaintenance));
}

}  // namespace

class MdioTest : public TempRoot {};

TEST_F(MdioTest, ControllersSitAtTheEthernetBlocks) {
  EXPECT_EQ(MdioController::AtAddress(0xE000B000), &MdioController::Get(0));
  EXPECT_EQ(MdioController::AtAddress(0xE000C000), &MdioController::Get(1));
  EXPECT_EQ(MdioController::AtAddress(0xE000D000), nullptr);
  EXPECT_TRUE(MdioController::Get(0).Read(MdioController::kNetworkStatus) & 0x4);
}

TEST_F(MdioTest, Marvell88E1510PagesAndCrcCounter) {
  MdioController& c = MdioController::Get(0);
  EXPECT_EQ(Read(c, 0, 2), 0x0141);
  EXPECT_EQ(Read(c, 0, 17) & 0xE400, 0xA400);  // 1000 Mb/s, full duplex, link up
  EXPECT_EQ(Read(c, 5, 2), 0xFFFF);             // nobody at address 5
  c.Phy(0)->SetCrcErrors(300);
  c.Write(MdioController::kPhyMaintenance, WriteFrame(0, 22, 18));  // page 18
  // The count fills eight bits and stops at the top: 300 reads as 255, where a wrapped count would
  // read 44.
  EXPECT_EQ(Read(c, 0, 23) & 0xFF, 255);
  c.Write(MdioController::kPhyMaintenance, WriteFrame(0, 24, 0x10));
  EXPECT_EQ(Read(c, 0, 23), 0);
  EXPECT_EQ(Read(c, 0, 24), 0x10);
  c.Phy(0)->SetLink(false, 0, false);
  // Page 18 is still selected, so page 0 has to come back before register 17 shows the link status
  // again.
  c.Write(MdioController::kPhyMaintenance, WriteFrame(0, 22, 0));
  EXPECT_EQ(Read(c, 0, 17) & 0xE400, 0);
  // The other controller's PHY is a chip of its own.
  EXPECT_EQ(Read(MdioController::Get(1), 0, 17) & 0xE400, 0xA400);
}

TEST_F(MdioTest, BusyReadsAfterAFrameThenIdle) {
  MdioController& c = MdioController::Get(1);
  c.SetBusyReads(2);
  EXPECT_TRUE(c.Read(MdioController::kNetworkStatus) & 0x4);  // not armed until a frame
  c.Write(MdioController::kPhyMaintenance, ReadFrame(0, 2));
  // The count of 2 is used up by status reads: two show the idle bit 0x4 clear, the third shows it
  // set.
  EXPECT_FALSE(c.Read(MdioController::kNetworkStatus) & 0x4);
  EXPECT_FALSE(c.Read(MdioController::kNetworkStatus) & 0x4);
  EXPECT_TRUE(c.Read(MdioController::kNetworkStatus) & 0x4);
  c.SetStuckBusy(true);
  // No frame was sent since the last idle read, so the stuck state holds the bit clear by itself.
  EXPECT_FALSE(c.Read(MdioController::kNetworkStatus) & 0x4);
  c.SetStuckBusy(false);
}

class MdioYtTest : public TempRoot {
  SimBoard::LayoutOptions Options() const override {
    SimBoard::LayoutOptions o;
    o.phy = "yt8521";
    return o;
  }
};

TEST_F(MdioYtTest, YT8521ExtendedRegistersAtItsAddresses) {
  MdioController& c = MdioController::Get(1);
  EXPECT_EQ(Read(c, 3, 3), 0x011A);
  // With this PHY fitted, controller 1 has its chip at address 3 and address 0 reads as an empty
  // bus.
  EXPECT_EQ(Read(c, 0, 3), 0xFFFF);
  // Register 30 selects an extended register and register 31 carries its data. The count is split
  // over two of them: 0x12345 gives 0x0001 in 0xA9 and 0x2345 in 0xAA.
  c.Phy(3)->SetCrcErrors(0x12345);
  c.Write(MdioController::kPhyMaintenance, WriteFrame(3, 30, 0xA9));
  EXPECT_EQ(Read(c, 3, 31), 0x0001);
  c.Write(MdioController::kPhyMaintenance, WriteFrame(3, 30, 0xAA));
  EXPECT_EQ(Read(c, 3, 31), 0x2345);
  c.Write(MdioController::kPhyMaintenance, WriteFrame(3, 30, 0xA0));
  c.Write(MdioController::kPhyMaintenance, WriteFrame(3, 31, 0x8123));
  EXPECT_EQ(Read(c, 3, 31), 0x8123);
  EXPECT_EQ(Read(MdioController::Get(0), 1, 3), 0x011A);
}
