// The GS2971's ASI lock register and the MxL692 demodulator model.
#include "TempRoot.h"
#include "mxlware/MxlWire.h"
#include "simboard/FpgaWindow.h"
#include "simboard/Gs2971Model.h"
#include "simboard/I2cBus.h"
#include "simboard/InputSwitch.h"
#include "simboard/Mxl692Model.h"
#include "simboard/RfSignal.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

using SimBoard::FpgaWindow;
using SimBoard::Gs2971Model;
using SimBoard::I2cBus;
using SimBoard::Mxl692Model;
using SimBoard::RfSignal;

class Gs2971ModelTest : public TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    ASSERT_TRUE(m_Window.Open(SysEnv::Path(FpgaWindow::kSystemPath)));
    // Open does not create a missing file, so the window for the packet counts is made first, with
    // 256 registers.
    ASSERT_TRUE(FpgaWindow::Create(m_root + SimBoard::InputSwitch::kCountsPath, 256));
    ASSERT_TRUE(m_Counts.Open(m_root + SimBoard::InputSwitch::kCountsPath));
  }
  FpgaWindow m_Window;
  FpgaWindow m_Counts;
};

TEST_F(Gs2971ModelTest, AsiLockNeedsResetHighAsiModeEnableAndPackets) {
  struct Case {
    uint32_t reset, mode1, mode2, enable, packets, lock;
  } cases[] = {
      {1, 1, 1, 1, 12894, 1},  // everything there
      {0, 1, 1, 1, 12894, 0},  // held in reset
      {1, 0, 0, 1, 12894, 0},  // programmed for SDI
      {1, 1, 0, 1, 12894, 0},  // half programmed
      {1, 1, 1, 0, 12894, 0},  // ASI path off
      {1, 1, 1, 1, 0, 0},      // nothing on the ASI port
      {2, 1, 1, 1, 12894, 0},  // the reset line must be exactly 1
  };
  // One model serves all the cases, so the lock has to follow the registers as they stand at each
  // read. The first case locks and the second must lose that lock again.
  Gs2971Model model(m_Window, m_root);
  for (const Case& c : cases) {
    m_Window.Write(Gs2971Model::kResetLine, c.reset);
    m_Window.Write(Gs2971Model::kAsiMode1, c.mode1);
    m_Window.Write(Gs2971Model::kAsiMode2, c.mode2);
    m_Window.Write(Gs2971Model::kAsiEnable, c.enable);
    m_Counts.Write(SimBoard::InputSwitch::kAsiStream, c.packets);
    EXPECT_EQ(model.Read(Gs2971Model::kAsiLock), c.lock)
        << c.reset << " " << c.mode1 << c.mode2 << " " << c.enable << " " << c.packets;
  }
}

class Mxl692ModelTest : public TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    ASSERT_TRUE(m_Window.Open(SysEnv::Path(FpgaWindow::kSystemPath)));
    // The reset line goes high before the chip is used, since a chip held in reset acknowledges
    // nothing.
    SetLine(1);
    m_Chip = I2cBus::Get(0).Demodulator();
    ASSERT_NE(m_Chip, nullptr);
    // The model's time is set by hand and stands still between calls. The times given to Play are
    // on the same scale.
    m_Chip->SetNow(1000);
  }
  // The level is stored in the window and also announced to the bus, so both the register and the
  // chip's model see the edge.
  void SetLine(uint32_t level) {
    m_Window.Write(Mxl692Model::kResetRegister, level);
    I2cBus::Get(0).NotifyFpgaWrite(Mxl692Model::kResetRegister, level);
  }
  // One request and its answer: status, then the payload; status -errno when not acknowledged.
  std::vector<int> Ask(uint8_t command, std::vector<uint8_t> payload = {}, size_t answer = 0) {
    // A request is the command, the payload's length in one byte, then the payload.
    // Ask(CMD_DEMOD_TYPE, {2}) sends the command, 1, 2. A payload must therefore stay within 255
    // bytes.
    std::vector<uint8_t> request = {command, static_cast<uint8_t>(payload.size())};
    request.insert(request.end(), payload.begin(), payload.end());
    std::vector<uint8_t> reply(2 + answer);
    SimBoard::I2cMessage w = {Mxl692Model::kAddress, false, request.data(), static_cast<uint16_t>(request.size())};
    int rc = I2cBus::Get(0).Transfer(&w, 1);
    if (rc < 0) return {rc};
    SimBoard::I2cMessage r = {Mxl692Model::kAddress, true, reply.data(), static_cast<uint16_t>(reply.size())};
    rc = I2cBus::Get(0).Transfer(&r, 1);
    if (rc < 0) return {rc};
    // The reply's second byte is left out, so out[0] is the status and out[n] is payload byte n -
    // 1. Tests that index the result count from there.
    std::vector<int> out = {reply[0]};
    for (size_t i = 2; i < reply.size(); ++i) out.push_back(reply[i]);
    return out;
  }
  void LoadFirmware(bool good = true) {
    std::vector<uint8_t> payload(600, 0x5A);
    const uint8_t version[4] = {1, 6, 4, 2};
    std::vector<uint8_t> image = MxlWire::MakeImage(version, 3, payload);
    // One flipped bit in the last byte spoils the image while its size stays right, so each data
    // frame is still accepted and the fault shows only at CMD_FW_END, as status 7.
    if (!good) image.back() ^= 1;
    // The first 16 bytes travel with the begin command and the rest follows in pieces of at most
    // 250, which fit the one-byte length.
    ASSERT_EQ(Ask(MxlWire::CMD_FW_BEGIN, {image.begin(), image.begin() + 16})[0], 0);
    for (size_t at = 16; at < image.size(); at += 250) {
      const size_t end = std::min(image.size(), at + 250);
      ASSERT_EQ(Ask(MxlWire::CMD_FW_DATA, {image.begin() + at, image.begin() + end})[0], 0);
    }
    EXPECT_EQ(Ask(MxlWire::CMD_FW_END)[0], good ? 0 : 7);
  }
  // Firmware, crystal, 8VSB, tuned to hz in 6 MHz, acquiring at the model's time.
  void Acquire(uint32_t hz) {
    // The firmware has to come first: without it the crystal command is refused with status 6.
    LoadFirmware();
    ASSERT_EQ(Ask(MxlWire::CMD_XTAL, {26, 0, 0, 0, 1})[0], 0);
    ASSERT_EQ(Ask(MxlWire::CMD_DEMOD_TYPE, {2})[0], 0);
    // The frequency fills the first four bytes, low byte first, and the last two stay 0. 479000000
    // is 0x1C8CF5C0 and goes out as C0 F5 8C 1C.
    std::vector<uint8_t> tune(6, 0);
    MxlWire::PutLe32(tune.data(), hz);
    ASSERT_EQ(Ask(MxlWire::CMD_TUNE, tune)[0], 0);
    ASSERT_EQ(Ask(MxlWire::CMD_ATSC_INIT)[0], 0);
    ASSERT_EQ(Ask(MxlWire::CMD_ATSC_ACQUIRE)[0], 0);
  }
  std::vector<int> AtscLocks() {
    // The three locks are the last three of the 11 payload bytes, shifted by one in the result
    // because the status sits at index 0.
    std::vector<int> a = Ask(MxlWire::CMD_ATSC_STATUS, {}, 11);
    return {a[9], a[10], a[11]};
  }
  void Play(uint32_t hz, const std::string& modulation, int snrTenths, double per, uint64_t since) {
    RfSignal s;
    s.carrier = true;
    s.frequencyHz = hz;
    s.modulation = modulation;
    s.levelHundredths = -3000;
    s.snrTenths = snrTenths;
    s.errorRate = per;
    s.sinceMs = since;
    ASSERT_TRUE(s.Save());
  }

  FpgaWindow m_Window;
  Mxl692Model* m_Chip = nullptr;
};

TEST_F(Mxl692ModelTest, SilentWhileHeldInResetAndFreshAfterTheRise) {
  LoadFirmware();
  ASSERT_TRUE(m_Chip->FirmwareRunning());
  SetLine(0);
  // The -ENXIO comes from the bus refusing the request itself, so there is no reply and no status
  // byte to read.
  EXPECT_EQ(Ask(MxlWire::CMD_TUNER_LOCK, {}, 2)[0], -ENXIO);
  SetLine(1);
  EXPECT_FALSE(m_Chip->FirmwareRunning());
  // Power-on state: the crystal is refused until firmware runs again.
  EXPECT_EQ(Ask(MxlWire::CMD_XTAL, {26, 0, 0, 0, 1})[0], 6);
  EXPECT_EQ(Ask(MxlWire::CMD_DEV_RESET, {}, 1), (std::vector<int>{0, 3}));
}

TEST_F(Mxl692ModelTest, FirmwareIsCheckedAndTheCrystalValidated) {
  EXPECT_EQ(Ask(MxlWire::CMD_XTAL, {26, 0, 0, 0, 1})[0], 6);
  LoadFirmware(false);
  EXPECT_FALSE(m_Chip->FirmwareRunning());
  LoadFirmware(true);
  // After the status and 0x92 come the version bytes 1, 6, 4, 2 and the 3 that LoadFirmware put
  // into the image, which shows they are read from the loaded image.
  EXPECT_EQ(Ask(MxlWire::CMD_VERSION, {}, 11), (std::vector<int>{0, 0x92, 1, 6, 4, 2, 3, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Ask(MxlWire::CMD_XTAL, {0, 0, 0, 0, 1})[0], 2);
  EXPECT_EQ(Ask(MxlWire::CMD_XTAL, {26, 0, 0, 0, 1})[0], 0);
  // A frame whose length byte disagrees with its size is a data error.
  uint8_t bad[3] = {MxlWire::CMD_DEMOD_TYPE, 5, 2};
  // Sent without Ask, which would fill in the right length. The transfer itself is acknowledged,
  // and the error appears only in the status of the next read.
  SimBoard::I2cMessage w = {Mxl692Model::kAddress, false, bad, 3};
  ASSERT_EQ(I2cBus::Get(0).Transfer(&w, 1), 0);
  uint8_t reply[2];
  SimBoard::I2cMessage r = {Mxl692Model::kAddress, true, reply, 2};
  ASSERT_EQ(I2cBus::Get(0).Transfer(&r, 1), 0);
  EXPECT_EQ(reply[0], 7);
}

TEST_F(Mxl692ModelTest, LocksFollowTheCarrierTheBandAndTheSnr) {
  // Tuned to 479 MHz with a 6 MHz band, the receiver takes 476 to 482 MHz, so a carrier at 482
  // counts and one at 485 does not. The carrier starts at 1000: 100 ms later the demodulator is
  // not locked yet, 300 ms later it is. The AGC lock needs just a carrier in the band, whatever
  // its SNR or modulation.
  struct Case {
    const char* what;
    bool carrier;
    uint32_t hz;
    const char* modulation;
    int snrTenths;
    uint64_t now;
    int agcLock;
    int locks;
  } cases[] = {
      {"no carrier", false, 0, "8vsb", 300, 1500, 0, 0},
      {"too early", true, 479000000, "8vsb", 300, 1100, 1, 0},
      {"locked", true, 479000000, "8vsb", 300, 1300, 1, 1},
      {"edge of the band", true, 482000000, "8vsb", 300, 1300, 1, 1},
      {"next channel", true, 485000000, "8vsb", 300, 1300, 0, 0},
      {"low SNR", true, 479000000, "8vsb", 149, 1300, 1, 0},
      {"SNR 15.0", true, 479000000, "8vsb", 150, 1300, 1, 1},
      {"QAM carrier", true, 479000000, "qam256", 300, 1300, 1, 0},
  };
  // Acquisition is started once. The cases then change only the saved signal and the time, so the
  // locks must be worked out anew at each query.
  Acquire(479000000);
  EXPECT_EQ(Ask(MxlWire::CMD_TUNER_LOCK, {}, 2), (std::vector<int>{0, 1, 1}));
  for (const Case& c : cases) {
    if (c.carrier)
      Play(c.hz, c.modulation, c.snrTenths, 0, 1000);
    else
      ASSERT_TRUE(RfSignal().Save());
    m_Chip->SetNow(c.now);
    EXPECT_EQ(Ask(MxlWire::CMD_TUNER_AGC, {}, 5)[1], c.agcLock) << c.what;
    EXPECT_EQ(AtscLocks(), std::vector<int>(3, c.locks)) << c.what;
  }
}

TEST_F(Mxl692ModelTest, GainPowerAndErrorCountsFollowTheSignal) {
  Acquire(479000000);
  struct Case {
    int level;
    int gain;
  } cases[] = {{-10000, 1023}, {1000, 0}, {-4500, 512}, {-20000, 1023}};
  for (const Case& c : cases) {
    RfSignal s;
    s.carrier = true;
    s.frequencyHz = 479000000;
    s.levelHundredths = c.level;
    s.sinceMs = 1000;
    ASSERT_TRUE(s.Save());
    std::vector<int> agc = Ask(MxlWire::CMD_TUNER_AGC, {}, 5);
    // Both values arrive low byte first. The level is signed, so it needs the cast to 16 bits
    // before it is compared.
    EXPECT_EQ(agc[2] | agc[3] << 8, c.gain) << c.level;
    EXPECT_EQ(static_cast<int16_t>(agc[4] | agc[5] << 8), std::max(c.level, -10000)) << c.level;
  }
  Play(479000000, "8vsb", 300, 0.01, 1000);
  m_Chip->SetNow(1200);
  Ask(MxlWire::CMD_ATSC_ERRORS, {}, 12);  // counting starts at the lock
  m_Chip->SetNow(3200);
  // From 1200 to 3200 two seconds pass at 12894 packets a second, which gives 25788 packets. One
  // percent of them is 257.88, counted as 257.
  std::vector<int> c = Ask(MxlWire::CMD_ATSC_ERRORS, {}, 12);
  EXPECT_EQ(c[5] | c[6] << 8 | c[7] << 16, 2 * 12894);
  EXPECT_EQ(c[1] | c[2] << 8, 257);
  // Carrier loss: the locks drop at once.
  ASSERT_TRUE(RfSignal().Save());
  EXPECT_EQ(AtscLocks(), std::vector<int>(3, 0));
}
