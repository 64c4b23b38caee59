// The media-over-IP receive ports' register side: status registers the software cannot
// write, and a counter reset that zeroes at once and advances the generation the stream
// side follows.
#include "TempRoot.h"
#include "simboard/FpgaWindow.h"
#include "simboard/MoipRxBlock.h"
#include "sysenv/SysPath.h"

using SimBoard::MoipRxBlock;

namespace {

class MoipRxBlockTest : public TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    ASSERT_TRUE(m_Window.Open(SysEnv::Path(SimBoard::FpgaWindow::kSystemPath)));
  }
  SimBoard::FpgaWindow m_Window;
};

TEST_F(MoipRxBlockTest, StatusRegistersAreTheModelsAndAResetZeroesThePortAtOnce) {
  MoipRxBlock block(m_Window, m_root);
  SimBoard::MoipRxResets resets(m_root);
  // What the stream side writes: both ports' counters and shape.
  for (unsigned port = 0; port < 2; ++port)
    for (unsigned i = 0; i < 4; ++i) m_Window.Write(MoipRxBlock::kCounters + port * 256 + i, 10 + i);
  m_Window.Write(MoipRxBlock::kEncapsulation, 1);

  for (unsigned reg : {1330u, 1332u, 1393u, 1396u, 1586u, 1588u, 1649u, 1652u}) {
    SCOPED_TRACE(reg);
    const uint32_t before = block.Read(reg);
    block.Write(reg, 0xBAD);
    EXPECT_EQ(block.Read(reg), before);
  }
  block.Write(1296, 1);  // a plain register passes
  EXPECT_EQ(block.Read(1296), 1u);

  EXPECT_EQ(resets.Generation(0), 0u);
  for (uint32_t v : {0u, 1u, 0u}) block.Write(1392, v);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(block.Read(1393 + i), 0u);
  EXPECT_EQ(block.Read(1649), 10u) << "port 1 untouched";
  EXPECT_EQ(resets.Generation(0), 1u);
  EXPECT_EQ(resets.Generation(1), 0u);
  block.Write(1392, 1);  // no edge: 1 after 0 only
  block.Write(1392, 1);
  EXPECT_EQ(resets.Generation(0), 2u);
  for (uint32_t v : {0u, 1u, 0u}) block.Write(1648, v);
  EXPECT_EQ(resets.Generation(1), 1u);
  EXPECT_EQ(block.Read(1649), 0u);
}

}  // namespace
