// The IT6801 receiver model: register kinds and banks, events, hot-plug and the source,
// EDID presentation, the reset line, equalisation, and the cable tool in another process.
#include "TempRoot.h"
#include "simboard/Gpio.h"
#include "simboard/HdmiCable.h"
#include "simboard/I2cBus.h"
#include "simboard/It6801Model.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint16_t kRx = 0x48;
constexpr uint16_t kEdid = 0x54;

int Put(uint16_t address, uint8_t reg, uint8_t value) {
  uint8_t bytes[2] = {reg, value};
  SimBoard::I2cMessage m = {address, false, bytes, 2};
  return SimBoard::I2cBus::Get(0).Transfer(&m, 1);
}

int Get(uint16_t address, uint8_t reg, uint8_t& value) {
  SimBoard::I2cMessage m[2] = {{address, false, &reg, 1}, {address, true, &value, 1}};
  return SimBoard::I2cBus::Get(0).Transfer(m, 2);
}

uint8_t Get(uint8_t reg) {
  uint8_t v = 0xEE;
  EXPECT_EQ(Get(kRx, reg, v), 0) << std::hex << int(reg);
  return v;
}

void Bank(uint8_t bank) { ASSERT_EQ(Put(kRx, 0x0F, bank), 0); }

long Line(const std::string& file, const std::string& text) {
  return SimBoard::Gpio::Write(SysEnv::Path("/sys/class/gpio/") + file, text.data(), text.size());
}

// The reset line driven as GpioControl drives it.
void Drive927(bool high) {
  Line("export", "927");  // refused when exported already
  Line("gpio927/direction", "out");
  Line("gpio927/value", high ? "1" : "0");
}

}  // namespace

class It6801ModelTest : public TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    m_chip = SimBoard::I2cBus::Get(0).HdmiReceiver();
    ASSERT_NE(m_chip, nullptr);
  }
  SimBoard::It6801Model* m_chip = nullptr;
};

TEST_F(It6801ModelTest, BankRegisterIsSharedAndEveryOtherNumberIsPerBank) {
  EXPECT_EQ(Get(0x00), 0x54);
  EXPECT_EQ(Get(0x01), 0x49);
  EXPECT_EQ(Get(0x02), 0x02);
  EXPECT_EQ(Get(0x03), 0x68);

  // Plain registers keep what is written, each bank its own.
  ASSERT_EQ(Put(kRx, 0x30, 0x11), 0);
  Bank(1);
  EXPECT_EQ(Get(0x0F), 0x01);  // the bank register reads the same from any bank
  EXPECT_EQ(Get(0x30), 0x00);
  ASSERT_EQ(Put(kRx, 0x30, 0x22), 0);
  Bank(2);
  EXPECT_EQ(Get(0x0F), 0x02);
  ASSERT_EQ(Put(kRx, 0x0F, 0x00), 0);  // written from bank 2, lands in the one register
  EXPECT_EQ(Get(0x30), 0x11);
  EXPECT_EQ(m_chip->Peek(1, 0x30), 0x22);
  EXPECT_EQ(m_chip->Peek(3, 0x0F), 0x00);

  // Bank 0 0xD0 (equalisation interrupts) is not bank 1 0xD0 (port 0 amplitude-valid).
  m_chip->Raise(0xD0, 0x10);
  m_chip->Poke(1, 0xD0, 0x3F);
  EXPECT_EQ(Get(0xD0), 0x10);
  Bank(1);
  EXPECT_EQ(Get(0xD0), 0x3F);
  Bank(0);
}

TEST_F(It6801ModelTest, ReadOnlyKindsIgnoreWrites) {
  struct Case {
    uint8_t bank, reg;
  };
  const Case cases[] = {{0, 0x00}, {0, 0x03}, {0, 0x0A}, {0, 0x0B}, {0, 0x90}, {0, 0x93}, {0, 0x95},
                        {0, 0x99}, {0, 0x9A}, {0, 0x9C}, {0, 0x9F}, {0, 0xA3}, {0, 0xA5}, {0, 0xA8},
                        {0, 0xAA}, {0, 0xAB}, {0, 0xAE}, {2, 0x15}, {2, 0x19}, {1, 0xD0}, {1, 0xD4},
                        {1, 0xD8}, {1, 0xDC}, {1, 0xDF}};
  for (const Case& c : cases) {
    uint8_t before = m_chip->Peek(c.bank, c.reg);
    Bank(c.bank);
    ASSERT_EQ(Put(kRx, c.reg, static_cast<uint8_t>(before ^ 0xA5)), 0);
    EXPECT_EQ(m_chip->Peek(c.bank, c.reg), before) << int(c.bank) << " " << std::hex << int(c.reg);
  }
  Bank(0);
  // Their neighbours are plain.
  ASSERT_EQ(Put(kRx, 0x94, 0x5A), 0);
  EXPECT_EQ(Get(0x94), 0x5A);
}

TEST_F(It6801ModelTest, InterruptsClearOnlyTheBitsWrittenAsOne) {
  SimBoard::HdmiCable cable(0);
  cable.Plug();
  const uint8_t seen = Get(0x05);
  EXPECT_EQ(seen, 0x01);          // 5 V change
  EXPECT_EQ(Get(0x0A) & 0x01, 1);  // and the 5 V status it reports
  cable.HdcpStart();               // raised between the read and its write-back
  ASSERT_EQ(Put(kRx, 0x05, seen), 0);
  EXPECT_EQ(Get(0x05), 0x08);

  // Equalisation done and failed bits survive a write of the low nibble.
  m_chip->Raise(0xD0, 0xF3);
  ASSERT_EQ(Put(kRx, 0xD0, static_cast<uint8_t>(Get(0xD0) & 0x0F)), 0);
  EXPECT_EQ(Get(0xD0), 0xF0);
  ASSERT_EQ(Put(kRx, 0xD0, 0x30), 0);
  EXPECT_EQ(Get(0xD0), 0xC0);

  // Error registers: a burst is cleared by writing 1s, a steady source sets them again.
  const uint8_t burst[5] = {0x81, 0x1F, 0xFF, 0x00, 0x02};
  cable.SetErrorRegisters(burst, false);
  EXPECT_EQ(Get(0xB2), 0x81);
  ASSERT_EQ(Put(kRx, 0xB2, 0x81), 0);
  ASSERT_EQ(Put(kRx, 0xB3, 0x03), 0);
  EXPECT_EQ(Get(0xB2), 0x00);
  EXPECT_EQ(Get(0xB3), 0x1C);
  cable.SetErrorRegisters(burst, true);
  ASSERT_EQ(Put(kRx, 0xB4, 0xFF), 0);
  EXPECT_EQ(Get(0xB4), 0xFF);
  EXPECT_EQ(Get(0xB7), 0x00);  // port 1's are apart

  // Interrupt bursts come one per read; a steady source for good.
  cable.EccErrors(2);
  uint8_t first = Get(0x05);
  EXPECT_TRUE(first & 0x40);
  ASSERT_EQ(Put(kRx, 0x05, first), 0);
  EXPECT_TRUE(Get(0x05) & 0x40);
  ASSERT_EQ(Put(kRx, 0x05, 0x40), 0);
  EXPECT_FALSE(Get(0x05) & 0x40);
  cable.DeskewErrors(SimBoard::HdmiSource::kSteady);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Get(0x09) & 0x20, 0x20);
    ASSERT_EQ(Put(kRx, 0x09, 0x20), 0);
  }
}

TEST_F(It6801ModelTest, SourceFollowsHotPlugOnPortZeroAndPlugOnPortOne) {
  SimBoard::HdmiCable cable(0);
  cable.Send(*SimBoard::HdmiCable::FindFormat("1920x1080p60"));
  cable.Plug();
  EXPECT_EQ(Get(0x0A), 0x01);  // 5 V, nothing sent while hot-plug is low
  Bank(1);
  for (uint8_t low : {0x01, 0x02, 0xFC}) {
    ASSERT_EQ(Put(kRx, 0xB0, low), 0);
    EXPECT_FALSE(m_chip->HotPlug()) << int(low);
  }
  ASSERT_EQ(Put(kRx, 0xB0, 0x03), 0);
  EXPECT_TRUE(m_chip->HotPlug());
  Bank(0);
  EXPECT_EQ(Get(0x0A), 0x8B);  // 5 V, HDMI, clock, signal
  ASSERT_EQ(Put(kRx, 0x05, 0xFF), 0);
  ASSERT_EQ(Put(kRx, 0x07, 0xFF), 0);
  Bank(1);
  ASSERT_EQ(Put(kRx, 0xB0, 0x01), 0);  // dropping hot-plug stops the source
  Bank(0);
  EXPECT_EQ(Get(0x0A), 0x01);
  EXPECT_EQ(Get(0x05), 0x24);  // clock change and HDMI/DVI change; no clock-on
  EXPECT_EQ(Get(0x07), 0x02);  // signal change of the selected port
  Bank(1);
  ASSERT_EQ(Put(kRx, 0xB0, 0x03), 0);
  Bank(0);
  EXPECT_EQ(m_chip->HotPlugRises(), 2u);
  EXPECT_EQ(Get(0x05) & 0x06, 0x06);  // the clock came on again
  EXPECT_EQ(Get(0x09) & 0x01, 0x01);  // with an AVI InfoFrame

  // Ignoring hot-plug, the source sends with the line low.
  Bank(1);
  ASSERT_EQ(Put(kRx, 0xB0, 0x00), 0);
  Bank(0);
  cable.IgnoreHotPlug(true);
  EXPECT_EQ(Get(0x0A), 0x8B);

  // Port 1 has no line: its source sends while plugged.
  ASSERT_EQ(Put(kRx, 0x07, 0xFF), 0);
  SimBoard::HdmiCable one(1);
  SimBoard::HdmiCable::Options dvi;
  dvi.dvi = true;
  one.Send(*SimBoard::HdmiCable::FindFormat("1280x720p50"), dvi);
  one.Plug();
  EXPECT_EQ(Get(0x0B), 0x89);  // DVI
  EXPECT_EQ(Get(0x06) & 0x07, 0x07);
  EXPECT_EQ(Get(0x07) & 0x02, 0x00) << "port 1's signal change shows only while it is selected";
  ASSERT_EQ(Put(kRx, 0x51, 0x01), 0);
  EXPECT_EQ(Get(0x9E) | (Get(0x9F) & 0x3F) << 8, 1280) << "the selected port's timing";
}

TEST_F(It6801ModelTest, SignalTimingAsTheReceiverMeasuresIt) {
  SimBoard::HdmiCable cable(0);
  cable.IgnoreHotPlug(true);
  cable.Plug();
  SimBoard::HdmiCable::Options yuv;
  yuv.colour = SimBoard::HdmiCable::YUV422;
  cable.Send(*SimBoard::HdmiCable::FindFormat("1920x1080i50"), yuv);
  // Totals and active size per field for an interlaced signal.
  EXPECT_EQ(Get(0x9C) | (Get(0x9D) & 0x3F) << 8, 2640);
  EXPECT_EQ(Get(0x9E) | (Get(0x9F) & 0x3F) << 8, 1920);
  EXPECT_EQ(Get(0xA3) | (Get(0xA4) & 0x0F) << 8, 562);
  EXPECT_EQ(Get(0xA5) | (Get(0xA4) >> 4) << 8, 540);
  EXPECT_EQ(Get(0x99), 0x42);        // interlaced, 24-bit colour
  EXPECT_EQ(Get(0x9A), 3264 / 74);   // pixel clock class 74 MHz
  EXPECT_EQ(Get(0x90) & 0x03, 0x02);  // 12288 / n
  EXPECT_EQ(Get(0x91), 165);          // 12288 / 74.25, rounded
  Bank(2);
  EXPECT_EQ(Get(0x15), 0x20);  // YUV 4:2:2
  EXPECT_EQ(Get(0x18), 20);    // VIC
  Bank(0);
  EXPECT_TRUE(cable.SetAudio(48000));
  EXPECT_EQ(Get(0xAA), 0x81);
  EXPECT_EQ(Get(0xAE) & 0x0F, 2);
  EXPECT_FALSE(cable.SetAudio(12345));
  cable.LoseSync(true);  // a clock without a signal in it
  EXPECT_EQ(Get(0x0A), 0x0B);
  EXPECT_EQ(Get(0x9C), 0);
  cable.LoseSync(false);
  EXPECT_EQ(Get(0x0A), 0x8B);
  cable.NoSignal();
  EXPECT_EQ(Get(0x9C), 0);
  EXPECT_EQ(Get(0x9A), 0);
  EXPECT_EQ(Get(0xAA), 0);
}

TEST_F(It6801ModelTest, EachPortPresentsItsEdidOnceEnabled) {
  for (int i = 0; i < 256; ++i) ASSERT_EQ(Put(kEdid, static_cast<uint8_t>(i), static_cast<uint8_t>(i)), 0);
  uint8_t back = 0;
  ASSERT_EQ(Get(kEdid, 0x42, back), 0);
  EXPECT_EQ(back, 0x42);
  const uint8_t regs[][2] = {{0xC1, 0x9E}, {0xC2, 0x10}, {0xC3, 0x00}, {0xC4, 0x41}, {0xC5, 0xF4},
                             {0xC6, 0x20}, {0xC7, 0x00}, {0xC8, 0x42}, {0xC9, 0xE4}};
  for (const auto& r : regs) ASSERT_EQ(Put(kRx, r[0], r[1]), 0);
  EXPECT_TRUE(m_chip->PresentedEdid(0).empty()) << "nothing readable before the enable pulse";
  ASSERT_EQ(Put(kRx, 0xC0, 0x20), 0);
  EXPECT_TRUE(m_chip->PresentedEdid(0).empty());
  ASSERT_EQ(Put(kRx, 0xC0, 0x00), 0);
  std::vector<uint8_t> p0 = m_chip->PresentedEdid(0), p1 = m_chip->PresentedEdid(1);
  ASSERT_EQ(p0.size(), 256u);
  ASSERT_EQ(p1.size(), 256u);
  EXPECT_EQ(p0[127], 0x41);
  EXPECT_EQ(p1[127], 0x42);
  EXPECT_EQ(p0[255], 0xF4);
  EXPECT_EQ(p1[255], 0xE4);
  EXPECT_EQ(p0[0x9E], 0x10);
  EXPECT_EQ(p0[0x9F], 0x00);
  EXPECT_EQ(p1[0x9E], 0x20);
  EXPECT_EQ(p1[0x9F], 0x00);
  EXPECT_EQ(p0[0x9D], 0x9D);
  EXPECT_EQ(p0[0xA0], 0xA0);
  ASSERT_EQ(Put(kRx, 0xC1, 0x00), 0);  // no physical-address offset: the bytes as stored
  EXPECT_EQ(m_chip->PresentedEdid(0)[0], 0x00);
  EXPECT_EQ(m_chip->PresentedEdid(1)[1], 0x01);
  ASSERT_EQ(Put(kRx, 0xC1, 0x9E), 0);
  ASSERT_EQ(Put(kRx, 0xC0, 0x01), 0);  // disabled while bits 0-1 are set
  EXPECT_TRUE(m_chip->PresentedEdid(1).empty());
  ASSERT_EQ(Put(kRx, 0xC0, 0x00), 0);

  // A hot-plug rise records what the port-0 source read.
  Bank(1);
  ASSERT_EQ(Put(kRx, 0xB0, 0x03), 0);
  Bank(0);
  EXPECT_EQ(m_chip->EdidReadAtHotPlug(), p0);
}

TEST_F(It6801ModelTest, ResetLineHoldsTheChipAndReturnsItToPowerOn) {
  SimBoard::HdmiCable cable(0);
  cable.Plug();
  cable.Send(*SimBoard::HdmiCable::FindFormat("1280x720p60"));
  cable.IgnoreHotPlug(true);
  m_chip->Poke(0, 0x01, 0x4A);  // another chip's identity
  ASSERT_EQ(Put(kRx, 0x30, 0x77), 0);
  ASSERT_EQ(Put(kEdid, 0x10, 0x99), 0);
  Bank(1);
  ASSERT_EQ(Put(kRx, 0x30, 0x66), 0);

  Drive927(false);
  EXPECT_TRUE(m_chip->InReset());
  uint8_t v;
  EXPECT_EQ(Get(kRx, 0x00, v), -ENXIO);
  EXPECT_EQ(Put(kRx, 0x30, 1), -ENXIO);
  EXPECT_EQ(Get(kEdid, 0x10, v), -ENXIO);
  EXPECT_NE(SimBoard::I2cBus::Get(0).DetectTable().find("40: -- -- -- -- -- -- -- -- --"), std::string::npos);

  Drive927(true);
  EXPECT_FALSE(m_chip->InReset());
  EXPECT_EQ(Get(0x0F), 0x00);
  EXPECT_EQ(Get(0x30), 0x00);
  EXPECT_EQ(m_chip->Peek(1, 0x30), 0x00);
  EXPECT_EQ(Get(0x01), 0x4A);
  EXPECT_EQ(m_chip->EdidRam(0x10), 0x00);
  EXPECT_EQ(Get(0x0A), 0x8B);    // the cable kept its state
  EXPECT_EQ(Get(0x05), 0x03);    // 5 V and clock-on pending, nothing else
  EXPECT_EQ(Get(0x07), 0x00);
  EXPECT_EQ(Get(0x9E), 1280 & 0xFF);

  // An input line, or one given back, counts as high; lowering it again holds the chip.
  Drive927(false);
  Line("gpio927/direction", "in");
  EXPECT_FALSE(m_chip->InReset());
  Line("gpio927/direction", "out");
  EXPECT_TRUE(m_chip->InReset());
  Line("unexport", "927");
  EXPECT_FALSE(m_chip->InReset());
}

TEST_F(It6801ModelTest, EqualisationEndsAtOnceWithTheCablesOutcome) {
  SimBoard::HdmiCable one(1);
  one.SetEqualisation(SimBoard::HdmiSource::EQ_DONE, 0x3F, 0x21, 0x22, 0x23);
  ASSERT_EQ(Put(kRx, 0x3A, 0x3C), 0);  // a pulse without 0x38 first starts nothing
  ASSERT_EQ(Put(kRx, 0x3A, 0x38), 0);
  EXPECT_EQ(Get(0xD0), 0x00);
  ASSERT_EQ(Put(kRx, 0x3A, 0x3C), 0);
  ASSERT_EQ(Put(kRx, 0x3A, 0x38), 0);
  EXPECT_EQ(Get(0xD0), 0x40);
  Bank(1);
  EXPECT_EQ(Get(0xD8), 0x3F);
  EXPECT_EQ(Get(0xDD), 0x21);
  EXPECT_EQ(Get(0xDF), 0x23);
  EXPECT_EQ(Get(0xD0), 0x00);  // port 0's untouched
  Bank(0);

  SimBoard::HdmiCable zero(0);
  zero.SetEqualisation(SimBoard::HdmiSource::EQ_FAILED, 0x0C, 1, 2, 3);
  for (uint8_t v : {0x38, 0x3C, 0x38}) ASSERT_EQ(Put(kRx, 0x22, v), 0);
  EXPECT_EQ(Get(0xD0), 0x60);
  EXPECT_EQ(m_chip->Peek(1, 0xD0), 0x0C);
}

TEST_F(It6801ModelTest, TraceRecordsBanksAndMarksOnlyWhileOn) {
  ASSERT_EQ(Put(kRx, 0x30, 1), 0);
  m_chip->StartTrace();
  Bank(2);
  Get(0x15);
  m_chip->Mark("P 300");
  Bank(0);
  m_chip->StopTrace();
  ASSERT_EQ(Put(kRx, 0x31, 1), 0);
  std::vector<SimBoard::ChipAccess> t = m_chip->Trace();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].kind, SimBoard::ChipAccess::WRITE);
  EXPECT_EQ(t[0].reg, 0x0F);
  EXPECT_EQ(t[1].kind, SimBoard::ChipAccess::READ);
  EXPECT_EQ(t[1].bank, 2);
  EXPECT_EQ(t[1].reg, 0x15);
  EXPECT_EQ(t[2].text, "P 300");
  EXPECT_EQ(t[3].value, 0);
}

// The tool changes the cable in its own process; this one sees the 5 V and its interrupt.
TEST_F(It6801ModelTest, ToolPlugsASourceForEveryProgramOfTheRun) {
  EXPECT_EQ(Get(0x0A) & 0x01, 0);
  auto run = [&](const std::vector<std::string>& args) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("KESTREL_ROOT", m_root.c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(SIM_HDMI_CABLE));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(SIM_HDMI_CABLE, argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(run({"plug"}), 0);
  EXPECT_EQ(Get(0x0A) & 0x01, 1);
  EXPECT_EQ(Get(0x05) & 0x01, 1);
  EXPECT_EQ(run({"--port", "1", "signal", "1920x1080p25", "--yuv444", "--bt709"}), 0);
  EXPECT_EQ(m_chip->Source(1).width, 1920);
  EXPECT_EQ(m_chip->Source(1).avi[1] >> 6, 2);
  EXPECT_EQ(run({"signal", "1920x1081p60"}), 2);
  EXPECT_EQ(run({"errors", "ecc", "3"}), 0);
  EXPECT_EQ(m_chip->Source(0).eccPending, 2u);
  EXPECT_EQ(run({"status"}), 0);
}

TEST_F(It6801ModelTest, StatusNamesTheLoadedMatrixAndTheOutputs) {
  const uint8_t rgb709full[21] = {0x10, 0x80, 0x10, 0xEA, 0x04, 0x77, 0x01, 0x7F, 0x00, 0xD0, 0x3C,
                                  0x83, 0x03, 0xAD, 0x3F, 0x4B, 0x3D, 0x32, 0x3F, 0x83, 0x03};
  for (int i = 0; i < 21; ++i) m_chip->Poke(1, static_cast<uint8_t>(0x70 + i), rgb709full[i]);
  m_chip->Poke(0, 0x65, 0x52);  // YUV 4:2:2, embedded syncs, RGB to YUV
  m_chip->Poke(0, 0x53, 0x80);
  m_chip->Poke(0, 0x52, 0x1F);
  std::string s = SimBoard::HdmiCable(0).ReceiverStatus();
  EXPECT_NE(s.find("output bus: YUV 4:2:2, SDR, embedded syncs"), std::string::npos) << s;
  EXPECT_NE(s.find("conversion: RGB to YUV (code 2), matrix bCSCMtx_RGB2YUV_ITU709_0_255"), std::string::npos) << s;
  EXPECT_NE(s.find("video output: on, muted"), std::string::npos) << s;
  EXPECT_NE(s.find("audio output: off"), std::string::npos) << s;
  EXPECT_NE(s.find("hot-plug: low (0 rises); EDID: disabled"), std::string::npos) << s;
}
