// The FPGA caption adapter on the simulated board's caption inserter: interrupts at the
// raster's rate, what each frame carried in the ring file, the driver's refusals.
#include "BoardIo.h"
#include "CaptionTestUtil.h"
#include "CcAdpGenerator.h"
#include "FpgaCcAdapter.h"
#include "VbiGenerator.h"
#include "simboard/CcInserter.h"
#include "simboard/FpgaWindow.h"
#include "simboard/SimBoardTest.h"
#include "simboard/StateFile.h"
#include "talon/CServerDataEngine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <thread>

using namespace CaptionTest;

namespace {

// Runs the real adapter against the simulated board and checks what arrived in the board's files.
// Captions go into the generators' queues, the adapter takes one frame from them per interrupt,
// and the inserter writes that frame to a ring file at its next tick. A test therefore queues its
// captions, waits for enough interrupts, stops the adapter and only then reads the ring or its
// dump. WindowMem gives the adapter register access to the same window that the test uses to
// choose the raster.
class WindowMem : public IMemAdapter {
 public:
  using IMemAdapter::Read;
  using IMemAdapter::Write;
  explicit WindowMem(const std::string& path) { m_window.Open(path); }
  unsigned int Read(unsigned int reg) override {
    // Stays 0 if the window can't be read, so a failed read gives a defined value.
    uint32_t v = 0;
    m_window.Read(reg, v);
    return v;
  }
  void Write(unsigned int reg, unsigned int value) override { m_window.Write(reg, value); }
  bool IsValid() const override { return m_window.IsOpen(); }

 private:
  SimBoard::FpgaWindow m_window;
};

class InserterTest : public SimBoardTest {};

TEST_F(InserterTest, FramesCarryTheCdpsAndLine21PairsAtTheRastersRate) {
  Talon::CServerDataEngine engine("");
  engine.CreateGroup("AncStatus", Talon::COid(0), nullptr);
  WindowMem mem(SysEnv::Path(SimBoard::FpgaWindow::kSystemPath));
  ASSERT_TRUE(mem.IsValid());
  mem.Write(SimBoard::CcInserter::kRasterRegister, 0);
  XP::CSchedule schedule;
  CcAdpGenerator cdp(engine);
  VbiGenerator vbi(engine);
  Vireo::VideoCodecInfo_t info;
  info.height = 480;
  info.frameRateNumerator = 30000;
  info.frameRateDenominator = 1001;
  cdp.SetVideoInputCodecInfo(info);
  cdp.SetVideoOutputCodecInfo(info);
  vbi.SetVideoOutputCodecInfo(info);
  FpgaCcAdapter fpga(engine, schedule, mem, cdp, vbi);
  ASSERT_TRUE(fpga.Initialize());
  fpga.SetVideoFormat(SDI_VIDEO_FORMAT_480I_2997_A);
  // The loop number is part of every caption, which lets the ring check prove order as well as
  // presence.
  for (uint8_t i = 0; i < 5; ++i) {
    const Vireo::CcPacket_t p = Packet(Payload({0xFC, 0x94, uint8_t(0x20 + i), 0xFD, 0x15, 0x2C, 0xFE, i, i}));
    cdp.SaveCcData(p);
    vbi.SaveCcData(p);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The deadline keeps a silent board from hanging the test; the assertion after the loop then
  // reports it.
  while (fpga.GetInterruptCount() < 12 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(fpga.GetInterruptCount(), 12u);
  fpga.Stop();

  // Ticks for the run of interrupts, at least.
  const size_t size = sizeof(SimBoard::CcInserter::RingHeader_t) +
                      size_t(SimBoard::CcInserter::kRingFrames) * sizeof(SimBoard::CcInserter::RingFrame_t);
  SimBoard::StateFile ring;
  ASSERT_TRUE(ring.Open(SysEnv::Path(SimBoard::CcInserter::kRingPath), size, 0));
  // The ring must already exist: a file created by this call would hold no frames from the
  // inserter.
  EXPECT_FALSE(ring.Created());
  const auto* header = reinterpret_cast<const SimBoard::CcInserter::RingHeader_t*>(ring.Data());
  ASSERT_GE(header->frames, 12u);
  const auto* frames = reinterpret_cast<const SimBoard::CcInserter::RingFrame_t*>(ring.Data() + sizeof(*header));
  // Each interrupt's data is inserted at the next tick: frames 1-5 carry the five CDPs.
  unsigned withCaptions = 0, nulls = 0, line21 = 0;
  for (uint64_t n = 0; n < header->frames; ++n) {
    const auto& f = frames[n];
    if (f.flags & SimBoard::CcInserter::kHasLine21) {
      // The count of line-21 frames so far doubles as the expected caption number, so a lost,
      // repeated or reordered pair fails here.
      EXPECT_EQ((Bytes{0x94, uint8_t(0x20 + line21)}), Bytes(&f.line21[2], &f.line21[4]));
      // Bytes 12 and 13 are the low and high byte of the second field's line, 284 on a 480-line
      // raster.
      EXPECT_EQ(284u, uint32_t(f.line21[12] | f.line21[13] << 8));
      ++line21;
    }
    if (!(f.flags & SimBoard::CcInserter::kHasAnc)) continue;
    EXPECT_EQ((Bytes{0x30, 0x8B, 0x08, 0x09, 0x61, 0x01}), Bytes(f.anc.data, f.anc.data + 6));
    if (f.flags & SimBoard::CcInserter::kAncIsNull) {
      ++nulls;
      // The CDP starts at byte 7 and its first construct 9 bytes later. A null packet has a 0xFA
      // padding header there, where a caption frame has 0xFC.
      EXPECT_EQ(0xFA, f.anc.data[7 + 9]);
      continue;
    }
    EXPECT_EQ((Bytes{0xFC, 0x94, uint8_t(0x20 + withCaptions), 0xFD, 0x15, 0x2C, 0xFE, uint8_t(withCaptions)}),
              Bytes(f.anc.data + 7 + 9, f.anc.data + 7 + 17));
    ++withCaptions;
  }
  EXPECT_EQ(5u, withCaptions);
  EXPECT_EQ(5u, line21);
  // Twelve frames less five with captions leave seven; the lower bound allows for frames without
  // ANC data, such as one before the first interrupt's data arrives.
  EXPECT_GE(nulls, 5u);
  std::ifstream status(SysEnv::Path(SimBoard::CcInserter::kStatusPath));
  EXPECT_TRUE(status.good());
}

// Collects standard output up to its end. A command that can't be started gives an empty string,
// and the exit status isn't reported.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
  ::pclose(p);
  return out;
}

// A CEA-608 pop-on caption on CC1 through the generators and the inserter: ffmpeg's own
// MacCaption reader and caption decoder read it back from the dump.
TEST_F(InserterTest, FfmpegDecodesTheDumpedCaptionPackets) {
  // The reader for MCC files isn't in every ffmpeg build, so the test is skipped without it.
  if (std::system("ffmpeg -hide_banner -demuxers 2>/dev/null | grep -q ' mcc '") != 0) GTEST_SKIP() << "no ffmpeg";
  Talon::CServerDataEngine engine("");
  engine.CreateGroup("AncStatus", Talon::COid(0), nullptr);
  WindowMem mem(SysEnv::Path(SimBoard::FpgaWindow::kSystemPath));
  mem.Write(SimBoard::CcInserter::kRasterRegister, 0);
  XP::CSchedule schedule;
  CcAdpGenerator cdp(engine);
  VbiGenerator vbi(engine);
  Vireo::VideoCodecInfo_t info;
  info.height = 480;
  info.frameRateNumerator = 30000;
  info.frameRateDenominator = 1001;
  cdp.SetVideoInputCodecInfo(info);
  cdp.SetVideoOutputCodecInfo(info);
  // The line-21 generator gets no codec info or packets here, so the caption travels in the CDPs
  // alone.
  FpgaCcAdapter fpga(engine, schedule, mem, cdp, vbi);
  ASSERT_TRUE(fpga.Initialize());
  fpga.SetVideoFormat(SDI_VIDEO_FORMAT_480I_2997_A);
  // Resume caption loading, erase non-displayed memory, row 15, "HI", end of caption;
  // control codes doubled, every byte with odd parity; erase displayed memory 2 s later.
  Bytes pairs = {0x94, 0x20, 0x94, 0x20, 0x94, 0xAE, 0x94, 0xAE, 0x94, 0x70, 0x94, 0x70, 0xC8, 0x49, 0x94, 0x2F, 0x94, 0x2F};
  // One pair goes out per frame, so 60 filler pairs keep the caption up for 60 / 29.97, about 2
  // seconds, before the erase ends it.
  pairs = Cat({pairs, Repeat({0x80, 0x80}, 60), {0x94, 0x2C, 0x94, 0x2C}});
  for (size_t i = 0; i < pairs.size(); i += 2) cdp.SaveCcData(Packet(Payload({0xFC, pairs[i], pairs[i + 1]})));
  // 9 pairs of caption, 60 of filler and 2 of erase make 71 frames; ten more leave room for the
  // last pairs to reach the ring.
  const uint64_t frames = pairs.size() / 2 + 10;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fpga.GetInterruptCount() < frames && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(fpga.GetInterruptCount(), frames);
  fpga.Stop();
  const std::string mcc = m_root + "/dump.mcc";
  ASSERT_EQ(0, std::system(("KESTREL_ROOT=" + m_root + " " SIM_VANC_DUMP " --mcc " + mcc).c_str()));
  // Errors are merged into the output so that a failed decode shows up in the assertion's message.
  const std::string srt = Output("ffmpeg -hide_banner -loglevel error -i " + mcc + " -f srt - 2>&1");
  // The closing brace and opening angle bracket belong to the subtitle's styling; with them the
  // match demands exactly "HI", with no stray characters on either side.
  EXPECT_NE(std::string::npos, srt.find("}HI<")) << srt;
}

TEST_F(InserterTest, RefusesUnknownRequestsAndPayloads) {
  std::unique_ptr<BoardIo::ICcDevice> device = BoardIo::NewCcDevice();
  ASSERT_GE(device->Open(SysEnv::Path(FpgaCcAdapter::DEVICE)), 0);
  uint32_t word = 0;
  errno = 0;
  EXPECT_FALSE(device->Request(0x4004AD04, &word));
  EXPECT_EQ(ENOTTY, errno);
  EXPECT_FALSE(device->Request(FpgaCcAdapter::CC_API_SET_CC, nullptr));
  EXPECT_EQ(EINVAL, errno);
  // The request number is known this time, so the refusal depends on the value alone: 2 fails and
  // 1 passes.
  word = 2;
  EXPECT_FALSE(device->Request(FpgaCcAdapter::CC_API_CLEAR_BUF, &word));
  word = 1;
  EXPECT_TRUE(device->Request(FpgaCcAdapter::CC_API_CLEAR_BUF, &word));
  device->Close();
}

}  // namespace
