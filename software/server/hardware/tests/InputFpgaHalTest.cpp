/*
 * Checks the input block's register protocol by comparing the exact journal of reads, writes and
 * pauses that each call leaves in a recording adapter. Tests preset a register to show which bits
 * a read-modify-write keeps, then look either at the journal or at the final register value.
 * Clearing the journal between calls keeps each expected sequence to one operation. Journal
 * entries read "W register value", "R register value" and "P milliseconds", with registers and
 * values in hex and pauses in decimal.
 */
#include "InputFpgaHal.h"
#include "RecordingMemAdapter.h"

#include <gtest/gtest.h>

using Seq = std::vector<std::string>;

class InputFpgaHalTest : public ::testing::Test {
 protected:
  // Pauses go into the same journal as the register accesses, so the tests can check where a wait
  // falls between two writes, and they run without sleeping.
  InputFpgaHalTest() : hal(mem) {
    hal.SetSleep([this](unsigned int ms) { mem.Pause(ms); });
  }
  // Must stay declared before hal: members are built in declaration order, and hal's constructor
  // is given this adapter.
  RecordingMemAdapter mem;
  InputFpgaHal hal;
};

TEST_F(InputFpgaHalTest, PulsesWithTheirPauses) {
  hal.ManualSwitch();
  EXPECT_EQ(mem.All(), (Seq{"W A22 1", "P 100", "W A22 0"}));
  mem.Clear();
  hal.SwapLutTable();
  EXPECT_EQ(mem.All(), (Seq{"W A50 0", "P 100", "W A50 1", "P 100", "W A50 0"}));
  mem.Clear();
  hal.SwapPcrLutTable();
  EXPECT_EQ(mem.All(), (Seq{"W AE0 0", "W AE0 1", "W AE0 0"}));
  mem.Clear();
  hal.ClearFpgaRxStreamBuffer();
  EXPECT_EQ(mem.All(), (Seq{"W AA2 1", "P 1000", "W AA2 0"}));
  mem.Clear();
  hal.SetSmoothingBitrate(7);  // less than one byte per second
  // The rate is written in whole bytes per second, so 7 bits per second becomes 0. The 20000000
  // below becomes 2500000, which is 0x2625A0. AB6 is dropped before the pause and raised after it.
  EXPECT_EQ(mem.All(), (Seq{"W AB7 0", "W AB6 0", "P 100", "W AB6 1"}));
  mem.Clear();
  hal.SetSmoothingBitrate(20000000);
  EXPECT_EQ(mem.All(), (Seq{"W AB7 2625A0", "W AB6 0", "P 100", "W AB6 1"}));
  mem.Clear();
  hal.EnableInputOutputSmoothing();
  EXPECT_EQ(mem.All(), (Seq{"W AB0 1", "W AB1 1", "W AB6 1", "W AB2 0"}));
}

TEST_F(InputFpgaHalTest, TriggersReplaceOnlyTheirField) {
  // Only the low byte may change, so the preset 0x55 disappears while 0xABCDEF stays. The unknown
  // trigger 4 is written as 0 and the call still returns true.
  struct Case { int trigger; unsigned int expected; } failover[] = {{1, 1}, {3, 3}, {0, 0}, {4, 0}};
  for (const Case& c : failover) {
    mem.Preset(0xA23, 0xABCDEF55);
    EXPECT_TRUE(hal.SetFailoverTriggerFailoverCondition(static_cast<FailoverTrigger_e>(c.trigger)));
    EXPECT_EQ(mem.Value(0xA23), 0xABCDEF00 | c.expected) << c.trigger;
  }
  // The restore condition accepts 4, which the failover condition does not; here 5 is the first
  // value that falls back to 0.
  Case restore[] = {{1, 1}, {4, 4}, {0, 0}, {5, 0}};
  for (const Case& c : restore) {
    mem.Preset(0xA24, 0x1200);
    EXPECT_TRUE(hal.SetFailoverTriggerRestoreCondition(static_cast<RestoreTrigger_e>(c.trigger)));
    EXPECT_EQ(mem.Value(0xA24), 0x1200 | c.expected) << c.trigger;
  }
  mem.Preset(0xA26, 0xF0);
  hal.SetFailoverTriggerGenericCondition(true);
  EXPECT_EQ(mem.Value(0xA26), 0xF1u);
  // Milliseconds are cut down to whole seconds: 999 gives 0 and 65535 gives 65.
  struct Interval { unsigned short ms; unsigned int written; } intervals[] = {{999, 0}, {1000, 1}, {65535, 65}};
  for (const Interval& i : intervals) {
    hal.SetSwitchingInterval(i.ms);
    EXPECT_EQ(mem.Value(0xA25), i.written);
  }
  mem.Preset(0xAD0, 0x10);
  // Bit 0 works inverted: enabling clears it, and other values set it, even one outside the enum
  // such as 2. The 0x10 beside it must survive.
  hal.SetTsPcrAdjustEnable(static_cast<Enable_e>(2));
  EXPECT_EQ(mem.Value(0xAD0), 0x11u);
  hal.SetTsPcrAdjustEnable(static_cast<Enable_e>(0));
  EXPECT_EQ(mem.Value(0xAD0), 0x11u);  // only the value 1 clears it
  hal.SetTsPcrAdjustEnable(ENABLE_ENABLED);
  EXPECT_EQ(mem.Value(0xAD0), 0x10u);
}

TEST_F(InputFpgaHalTest, InputTableEntries) {
  // A53 packs 0x1FFF into bits 0 to 12, 0x82 from bit 13 (0x104000) and the enable flag in bit 23
  // (0x800000), together 0x905FFF. The 0, 1, 0 pulse on A51 must follow the three data writes,
  // since it is what hands them over.
  hal.SetInputLut(InputFpgaHal::INPUT_LUT_MULTIPLEX, 5, 0x82, true, 0x1FFF);
  EXPECT_EQ(mem.All(), (Seq{"R A52 0", "R A53 0", "R A54 0", "W A52 105", "W A53 905FFF", "W A54 1",
                            "W A51 0", "W A51 1", "W A51 0"}));
  // A disabled entry clears data 1 whole, the bypass enable bit included.
  mem.Clear();
  mem.Preset(0xA53, 0xFFFFFFFF);
  mem.Preset(0xA54, 0xFFFFFFFF);
  mem.Preset(0xA52, 0xFFFFFFFF);
  // With all bits preset, the result shows what is kept: A52 changes only in its low nine bits and
  // A54 only in bit 0. The low byte of A52 takes the third argument, 7, where the multiplex entry
  // above took the second, 5.
  hal.SetInputLut(InputFpgaHal::INPUT_LUT_BYPASS, 9, 0x07, false, 0);
  EXPECT_EQ(mem.Writes(), (Seq{"W A52 FFFFFE07", "W A53 0", "W A54 FFFFFFFE", "W A51 0", "W A51 1", "W A51 0"}));
}

TEST_F(InputFpgaHalTest, BypassSelection) {
  // One call writes entry 0, pulses it in, runs the same A50 sequence as SwapLutTable, and only
  // then clears AB0, which EnableInputOutputSmoothing sets.
  hal.SetInputOutputBypass();
  EXPECT_EQ(mem.Writes(), (Seq{"W A52 0", "W A53 1", "W A54 1", "W A51 0", "W A51 1", "W A51 0", "W A50 0", "P 100",
                               "W A50 1", "P 100", "W A50 0", "W AB0 0"}));
}

TEST_F(InputFpgaHalTest, PcrTableEntries) {
  mem.Preset(0xAE4, 0x80000000 | 0x1234);
  mem.Preset(0xAE3, 0x5);
  // AE4 is 0x81 shifted by 21 (0x10200000), 0x100 shifted by 8 (0x10000) and 1, together
  // 0x10210001. The preset bit 31 is kept, giving 0x90210001, while the old 0x1234 is replaced.
  hal.SetPcrLut(1023, 0x81, true, 1, 0x100);
  EXPECT_EQ(mem.Writes(), (Seq{"W AE2 3FF", "W AE3 45", "W AE4 90210001", "W AE1 0", "W AE1 1", "W AE1 0"}));
  mem.Clear();
  // A disabled entry clears AE4 whole, bit 31 included, but in AE3 only bit 6 goes and the 5
  // stays.
  hal.SetPcrLut(2, 0x81, false, 1, 0x100);
  EXPECT_EQ(mem.Writes(), (Seq{"W AE2 2", "W AE3 5", "W AE4 0", "W AE1 0", "W AE1 1", "W AE1 0"}));
}

TEST_F(InputFpgaHalTest, PcrAdjustment) {
  mem.Preset(0xAF1, 0xFF00);
  mem.Preset(0xAF2, 0xF3);
  hal.SetTsPcrAdjustData(1, InputFpgaHal::PCR_ADJUST_DATA_2);
  EXPECT_EQ(mem.Writes(), (Seq{"W AF1 FF01", "W AF2 F2", "W AF0 0", "W AF0 1", "W AF0 0"}));
  mem.Clear();
  // A selection of 3 is written as 0 in the low two bits of AF2.
  hal.SetTsPcrAdjustData(7, static_cast<InputFpgaHal::PcrAdjustChannelData_e>(3));
  EXPECT_EQ(mem.Writes()[1], "W AF2 F0");
}

TEST_F(InputFpgaHalTest, BitrateMonitors) {
  struct Case { int input; int port; unsigned int streamId; } cases[] = {
      {INPUT_ASI, 0, 0x82}, {INPUT_8VSB, 1, 0x81}, {INPUT_MPEGIP, 0, 0x00},
      {INPUT_MPEGIP, 1, 0x01}, {INPUT_SRT, 1, 0x00}, {INPUT_NONE, 0, 0x00}};
  // The counters are in transport stream packets of 188 bytes, or 1504 bits: 1000 packets give
  // 1504000 and 3 packets give 4512.
  mem.Preset(0xA78, 1000);
  mem.Preset(0xA75, 3);
  for (const Case& c : cases) {
    mem.Preset(0xA77, 0xAB00FF);
    EXPECT_EQ(hal.GetInputTsBitrate(static_cast<InputId_e>(c.input), static_cast<InputFpgaHal::PortSelection_e>(c.port)),
              1504000u);
    // Only the low byte selects the stream; the 0xAB0000 above it must be kept. The port changes
    // the id for INPUT_MPEGIP, while INPUT_SRT on port 1 still gives 0.
    EXPECT_EQ(mem.Value(0xA77), 0xAB0000 | c.streamId) << c.input;
    EXPECT_EQ(hal.GetInputPidBitrate(static_cast<InputId_e>(c.input),
                                     static_cast<InputFpgaHal::PortSelection_e>(c.port), 0x44),
              4512u);
    EXPECT_EQ(mem.Value(0xA71), c.streamId);
    EXPECT_EQ(mem.Value(0xA74), 0x44u);
  }
  // These inputs have no stream id, so both calls return 0 without touching a register.
  for (int input : {INPUT_INVALID, INPUT_HDMI, INPUT_SDI}) {
    mem.Clear();
    EXPECT_EQ(hal.GetInputTsBitrate(static_cast<InputId_e>(input), InputFpgaHal::PORT_0), 0u);
    EXPECT_EQ(hal.GetInputPidBitrate(static_cast<InputId_e>(input), InputFpgaHal::PORT_0, 1), 0u);
    EXPECT_TRUE(mem.All().empty());
  }
}

TEST_F(InputFpgaHalTest, PacketReplacement) {
  hal.EnablePidPacketReplacement({});
  EXPECT_EQ(mem.All(), (Seq{"W A98 1"}));
  mem.Clear();
  // PIDs are handled in the order given, not sorted, and each needs its own pulse on A96 after its
  // number is in A97.
  hal.EnablePidPacketReplacement({0x21, 0x20});
  EXPECT_EQ(mem.All(), (Seq{"W A98 1", "W A97 21", "W A96 1", "W A96 0", "W A97 20", "W A96 1", "W A96 0"}));
  mem.Clear();
  hal.DisableAllPidPacketReplacement();
  // One write to A98, then three for each of the 8192 PIDs: 1 + 3 * 8192 = 24577. The last PID,
  // 0x1FFF, starts at index 1 + 3 * 8191 = 24574.
  ASSERT_EQ(mem.All().size(), 24577u);
  EXPECT_EQ(mem.All()[0], "W A98 0");
  EXPECT_EQ(mem.All()[1], "W A97 0");
  EXPECT_EQ(mem.All()[24574], "W A97 1FFF");
  EXPECT_EQ(mem.All()[24576], "W A96 0");
}

TEST_F(InputFpgaHalTest, SmallOperations) {
  mem.Preset(0xA28, 2);
  // The register's 2 is reported as 3, not passed through raw.
  EXPECT_EQ(hal.GetInputSrcStatus(), 3u);
  // The register value is the reverse of the process number, and a number other than 0 or 1 writes
  // nothing.
  hal.SetInputTsProcess(InputFpgaHal::IPTS_PROCESS_0);
  EXPECT_EQ(mem.Value(0xA04), 1u);
  hal.SetInputTsProcess(InputFpgaHal::IPTS_PROCESS_1);
  EXPECT_EQ(mem.Value(0xA04), 0u);
  mem.Clear();
  hal.SetInputTsProcess(static_cast<InputFpgaHal::IpTsProcess_e>(2));
  EXPECT_TRUE(mem.Writes().empty());
  mem.Preset(0xC11, 0xF0);
  mem.Preset(0xC0B, 0x77);
  // The source number goes into the low bits of C11 before C0B is read, because C0B answers for
  // the selected source. An unknown source 6 selects 0.
  EXPECT_EQ(hal.GetInputAudioSrcI2sChannelFormat(InputFpgaHal::AUDIO_SRC_5), 0x77u);
  EXPECT_EQ(mem.Value(0xC11), 0xF5u);
  hal.GetInputAudioSrcI2sChannelFormat(static_cast<InputFpgaHal::InputAudioSrcI2sChannelSelection_e>(6));
  EXPECT_EQ(mem.Value(0xC11), 0xF0u);
}
