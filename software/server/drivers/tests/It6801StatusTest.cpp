// IT6801 timing measurement, format detection, status getters, report, hot-plug control and
// the FPGA audio routing, from raw chip registers.
#include "It6801Sim.h"

namespace {

// The detection table, kept here on its own.
struct Row {
  int format;
  // Height is the full frame, also for interlaced rows, and key is whole frames per second.
  // RasterAt halves the height and the test doubles the rate to get the per-field values the chip
  // measures.
  unsigned width, height, key;
  bool interlaced;
};
// Size, scan type and whole-rate key must stay unique together, because the detection test
// searches these rows for the expected format. The first column is compared directly with the
// getter's enum value.
const Row kRows[] = {
    {1, 640, 480, 25, false},    {2, 640, 480, 30, false},    {3, 640, 480, 60, false},    {6, 720, 480, 29, true},
    {7, 720, 480, 30, true},     {8, 720, 480, 30, false},    {9, 720, 480, 60, false},    {11, 720, 576, 25, true},
    {12, 720, 576, 50, false},   {13, 1280, 720, 23, false},  {14, 1280, 720, 24, false},  {15, 1280, 720, 25, false},
    {16, 1280, 720, 29, false},  {17, 1280, 720, 30, false},  {18, 1280, 720, 50, false},  {19, 1280, 720, 59, false},
    {20, 1280, 720, 60, false},  {21, 1920, 1080, 25, true},  {22, 1920, 1080, 29, true},  {23, 1920, 1080, 30, true},
    {24, 1920, 1080, 23, false}, {25, 1920, 1080, 24, false}, {26, 1920, 1080, 25, false}, {27, 1920, 1080, 29, false},
    {28, 1920, 1080, 30, false}, {29, 1920, 1080, 50, false}, {30, 1920, 1080, 59, false}, {31, 1920, 1080, 60, false},
    {40, 2048, 1080, 24, false}, {41, 2048, 1080, 25, false}, {42, 2048, 1080, 30, false}, {43, 2048, 1080, 50, false},
    {44, 2048, 1080, 60, false},
};

}  // namespace

// Feeds single hal methods with hand-set registers. The tests here never call StartUp or step the
// monitor, so the state machines don't disturb the values.
class It6801StatusTest : public It6801Sim {
 protected:
  void SetUp() override {
    It6801Sim::SetUp();
    // Without 5 V the format getter answers unknown whatever the raster registers hold. The
    // plugged state belongs to the board model, so it outlives this temporary cable object.
    SimBoard::HdmiCable(0).Plug();  // 5 V on port 0; the registers below are set by hand
  }
  // Raw measurement registers: pixel clock count, totals and active size (per field).
  void Raster(unsigned width, unsigned height, bool interlaced, unsigned totalWidth, unsigned totalHeight,
              uint8_t count) {
    m_chip->Poke(0, 0x9A, count);
    m_chip->Poke(0, 0x9C, totalWidth & 0xFF);
    m_chip->Poke(0, 0x9D, static_cast<uint8_t>(totalWidth >> 8));
    m_chip->Poke(0, 0x9E, width & 0xFF);
    m_chip->Poke(0, 0x9F, static_cast<uint8_t>(width >> 8));
    m_chip->Poke(0, 0xA3, totalHeight & 0xFF);
    // One register holds the upper four bits of both heights: total in the low nibble, active in
    // the high one. For 1125 total (0x465) and 1080 active (0x438) it becomes 0x44, with 0x65 in
    // 0xA3 and 0x38 in 0xA5.
    m_chip->Poke(0, 0xA4, static_cast<uint8_t>((totalHeight >> 8 & 0x0F) | (height >> 8) << 4));
    m_chip->Poke(0, 0xA5, height & 0xFF);
    m_chip->Poke(0, 0x99, interlaced ? 0x02 : 0x00);
  }
  // A raster whose measured rate lands on class (hundredths of Hz) with the 148.5 MHz
  // reference: 148500000 / 2200 = 67500 lines a second.
  void RasterAt(unsigned width, unsigned height, bool interlaced, unsigned rateClass) {
    // The division gives the total line count: class 6000 needs 1125 lines, class 2400 needs 2812
    // (rounded down from 2812.5). The total has only 12 bits, so a class below 1648 would not fit.
    // Count 22 gives pixel clock class 3264 / 22 = 148, which selects the 148.5 MHz reference.
    Raster(width, interlaced ? height / 2 : height, interlaced, 2200, 6750000 / rateClass, 22);
  }
  std::map<std::string, std::string> Report() {
    // A fresh map for each report matters, because It6801ReportStatus keeps entries that are
    // already there; a reused map would go on showing the values of an earlier raster.
    std::map<std::string, std::string> m;
    m_hal->It6801ReportStatus(m);
    return m;
  }
};

// Every row from raw registers; the 1000/1001 keys and the interlaced 12 and 15 never
// match, so those signals detect as the whole rate's row.
TEST_F(It6801StatusTest, DetectsEveryFormatOfTheTable) {
  for (const Row& r : kRows) {
    // Fractional keys move up to the whole rate. The 1080p row with key 23 is therefore played at
    // class 2400 and must be detected as format 25, not its own 24.
    unsigned key = r.key == 23 ? 24 : r.key == 29 ? 30 : r.key == 59 ? 60 : r.key;
    int expected = r.format;
    // A row whose key is already whole finds itself here and keeps its own format.
    for (const Row& whole : kRows)
      if (whole.width == r.width && whole.height == r.height && whole.interlaced == r.interlaced && whole.key == key)
        expected = whole.format;
    // Interlaced keys count frames while the chip measures fields, hence the factor 200: key 25 is
    // played as class 5000, which is 50 fields a second.
    RasterAt(r.width, r.height, r.interlaced, key * (r.interlaced ? 200 : 100));
    m_hal->UpdateIt6801VideoInfo();
    EXPECT_EQ(m_hal->GetIt6801InputVideoFormat(), expected) << r.width << "x" << r.height << " " << r.key;
    EXPECT_EQ(m_hal->GetIt6801InputLock(), LOCK_LOCKED);
  }
  // Each entry misses the table in one respect: an unlisted size, 12 interlaced frames, 25
  // interlaced frames at 480 lines, interlaced 720 lines, or 50 Hz at 640x480. An unknown format
  // must also read as unlocked, even with 5 V present.
  struct Miss {
    unsigned width, height;
    bool interlaced;
    unsigned rateClass;
  } misses[] = {{1366, 768, false, 6000}, {1920, 1080, true, 2400}, {720, 480, true, 5000}, {1280, 720, true, 6000},
                {640, 480, false, 5000}};
  for (const Miss& m : misses) {
    RasterAt(m.width, m.height, m.interlaced, m.rateClass);
    m_hal->UpdateIt6801VideoInfo();
    EXPECT_EQ(m_hal->GetIt6801InputVideoFormat(), VIDEOFORMAT_UNKNOWN) << m.width << "x" << m.height;
    EXPECT_EQ(m_hal->GetIt6801InputLock(), LOCK_UNLOCKED);
  }
}

TEST_F(It6801StatusTest, MeasurementEdgeCases) {
  struct Case {
    const char* what;
    unsigned width, height;  // active, per field
    bool interlaced;
    unsigned totalWidth, totalHeight;
    uint8_t count;
    int format;
    const char* stream;
    // Expected pixel clock class, 3264 / count in whole numbers: 22 gives 148 and 44 gives 74. The
    // class also picks the reference clock, so 1080i50 is measured as 74250000 / 2640 / 562, about
    // 50.04 fields a second.
    const char* pclk;
  } cases[] = {
      // A count of 0 counts as 1: class 3264, the 297 MHz reference.
      {"count 0", 1920, 1080, false, 4400, 1125, 0, 31, "1920x1080P60", "3264"},
      // 59.94 Hz measures 5994 and counts as 60.
      {"59.94", 1920, 1080, false, 2200, 1126, 22, 31, "1920x1080P60", "148"},
      // 50 fields: 540 lines a field, class 5000, 25 frames.
      {"1080i50", 1920, 540, true, 2640, 562, 44, 21, "1920x1080I25", "74"},
      // No totals: 0 Hz, class 2400.
      {"no totals p", 1920, 1080, false, 0, 0, 22, 25, "1920x1080P24", "148"},
      {"no totals i", 1920, 540, true, 2200, 0, 22, 0, "1920x1080I12", "148"},
      // Widths are 14 bits and heights 12: the bits above do not count.
      {"wide", 1920 | 0xC000, 1080, false, 2200 | 0xC000, 1125, 22, 31, "1920x1080P60", "148"},
  };
  for (const Case& c : cases) {
    Raster(c.width, c.height, c.interlaced, c.totalWidth, c.totalHeight, c.count);
    if (c.width & 0xC000) {
      m_chip->Poke(0, 0x9D, 0xC0 | (2200 >> 8));
      m_chip->Poke(0, 0x9F, 0xC0 | (1920 >> 8));
    }
    m_hal->UpdateIt6801VideoInfo();
    EXPECT_EQ(m_hal->GetIt6801InputVideoFormat(), c.format) << c.what;
    std::map<std::string, std::string> report = Report();
    EXPECT_EQ(report["src_streamInfo"], c.stream) << c.what;
    EXPECT_EQ(report["src_pCLK"], c.pclk) << c.what;
  }
  // The registers still hold the last case, a progressive raster with 1080 active lines.
  EXPECT_EQ(Report()["src_vActive"], "1080");

  // The reference clock by pixel clock class, at both ends of each band: a total width of
  // reference / 60000 with 1000 lines measures 60 Hz only with the right reference.
  struct Band {
    // The pairs 16/17, 32/33, 64/65 and 155/156 sit on either side of a change of reference. Count
    // 16 is class 204 and uses 297 MHz, count 17 is class 192 and uses 148.5 MHz; with the wrong
    // one of these two, 2475 pixels by 1000 lines would measure 120 Hz.
    uint8_t count;  // class 3264 / count
    unsigned totalWidth;
  } bands[] = {{16, 4950}, {17, 2475}, {32, 2475}, {33, 1237}, {64, 1237}, {65, 450}, {155, 450}, {156, 225}};
  for (const Band& b : bands) {
    Raster(640, 480, false, b.totalWidth, 1000, b.count);
    m_hal->UpdateIt6801VideoInfo();
    EXPECT_EQ(Report()["src_streamInfo"], "640x480P60") << int(b.count);
  }

  // Capturing starts after the band loop, which ended at 60 Hz, so the first update sees a new
  // rate (67500 / 1126 = 59.94) and the second sees the same one.
  Capture log("kestrel.it6801controlhal");
  Raster(1920, 1080, false, 2200, 1126, 22);
  m_hal->UpdateIt6801VideoInfo();
  m_hal->UpdateIt6801VideoInfo();
  std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(lines, std::vector<std::string>{"DEBUG vFreq = 5994"}) << "logged once, on the change";
}

TEST_F(It6801StatusTest, TmdsClockOfTheSelectedPort) {
  struct Case {
    // Each port has its own two flags in 0x90: bits 0 and 1 for port 0, bits 2 and 3 for port 1.
    // The lower flag gives 6144 / count, the upper 12288 / count, neither 3072 / count. With port
    // 1 selected, 0x03 sets only port 0's flags, so 3072 / 20 = 153. A count of 0 must report 0
    // instead of dividing.
    uint8_t select, r90, count;
    unsigned mhz;
  } cases[] = {{0, 0x01, 41, 6144 / 41}, {0, 0x02, 83, 12288 / 83}, {0, 0x00, 20, 3072 / 20}, {0, 0x01, 0, 0},
               {1, 0x04, 41, 6144 / 41}, {1, 0x08, 83, 12288 / 83}, {1, 0x03, 20, 3072 / 20}};
  for (const Case& c : cases) {
    m_chip->Poke(0, 0x51, c.select);
    m_chip->Poke(0, 0x90, c.r90);
    m_chip->Poke(0, c.select ? 0x92 : 0x91, c.count);
    // Mixing up the ports would show at once: 6144 / 7 is 877, far from the expected 149.
    m_chip->Poke(0, c.select ? 0x91 : 0x92, 7);  // the other port's count is not used
    Capture log("kestrel.it6801controlhal");
    m_hal->UpdateIt6801VideoInfo();
    EXPECT_EQ(Report()["src_tmdSclk"], std::to_string(c.mhz)) << int(c.select) << " " << int(c.r90);
    EXPECT_EQ(Has(log.Lines(), "DEBUG UpdateIt6801VideoInfo port1 hdmi acitve"), c.select == 1);
  }
}

TEST_F(It6801StatusTest, GettersAndReport) {
  struct Rate {
    // Code 0 is a valid rate, 44.1 kHz, so it can't serve as a sign of a missing value; unlisted
    // codes such as 1 map to 0 and the text "Unknow".
    uint8_t code;
    int value;
    const char* text;
  } rates[] = {{3, 1, "32.0KHz"},  {0, 2, "44.1KHz"},   {2, 3, "48.0KHz"},    {8, 4, "88.2KHz"}, {10, 5, "96.0KHz"},
               {12, 6, "176.4KHz"}, {14, 7, "192.0KHz"}, {1, 0, "Unknow"}, {0xF9, 0, "Unknow"}};
  for (const Rate& r : rates) {
    m_chip->Poke(0, 0xAE, r.code);
    EXPECT_EQ(m_hal->GetIt6801InputAudioSampleRate(), r.value) << int(r.code);
    EXPECT_EQ(Report()["src_audioSampleRate"], r.text) << int(r.code);
  }
  m_chip->Poke(0, 0x93, 0x01);
  EXPECT_EQ(m_hal->GetIt6801InputEncryption(), ENCRYPTION_HDCP);
  // All bits but bit 0 are set, which shows that bit 0 alone decides.
  m_chip->Poke(0, 0x93, 0xFE);
  EXPECT_EQ(m_hal->GetIt6801InputEncryption(), ENCRYPTION_NONE);
  // Mode: the selected port's status bit 1.
  m_chip->Poke(0, 0x0A, 0x03);
  // Port 1 gets bit 0 without bit 1. It thus reads as DVI once selected, and as having 5 V
  // although no cable was plugged there.
  m_chip->Poke(0, 0x0B, 0x01);
  EXPECT_EQ(m_hal->GetIt6801InputMode(), HDMIINPUTMODE_HDMI);
  m_chip->Poke(0, 0x51, 0x01);
  EXPECT_EQ(m_hal->GetIt6801InputMode(), HDMIINPUTMODE_DVI);
  EXPECT_EQ(m_hal->GetPlug5VPowerState(It6801ControlHal::PORT_1), 1);
  EXPECT_EQ(m_hal->GetIt6801ChipId(), 0x6802);

  // An insert keeps what the map already holds.
  std::map<std::string, std::string> m = {{"src_pCLK", "mine"}};
  m_hal->It6801ReportStatus(m);
  EXPECT_EQ(m["src_pCLK"], "mine");
  EXPECT_EQ(m.size(), 9u);
  EXPECT_EQ(m["output_configMode"], "RGB444_SDR");  // zeroed until set up
}

TEST_F(It6801StatusTest, WithoutFiveVoltsNothingIsDetected) {
  RasterAt(1920, 1080, false, 6000);
  m_hal->UpdateIt6801VideoInfo();
  EXPECT_EQ(m_hal->GetIt6801InputVideoFormat(), VIDEOFORMAT_1920x1080P_60);
  SimBoard::HdmiCable(0).Unplug();
  Capture log("kestrel.it6801controlhal");
  // No update runs between the unplug and this call, so the getter must look at the 5 V state
  // itself and not just return the format found before.
  EXPECT_EQ(m_hal->GetIt6801InputVideoFormat(), VIDEOFORMAT_UNKNOWN);
  EXPECT_EQ(m_hal->GetIt6801InputLock(), LOCK_UNLOCKED);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(It6801StatusTest, HotPlugControl) {
  SimBoard::HdmiCable(0).Unplug();
  Capture log("kestrel.it6801controlhal");
  m_hal->SetIt6801PortHpd(It6801ControlHal::PORT_0, ENABLE_ENABLED);
  EXPECT_EQ(m_chip->Peek(1, 0xB0), 0x00) << "no 5 V: the line is left";
  SimBoard::HdmiCable(0).Plug();
  m_hal->SetIt6801PortHpd(It6801ControlHal::PORT_0, ENABLE_ENABLED);
  EXPECT_TRUE(m_chip->HotPlug());
  m_hal->SetIt6801PortHpd(It6801ControlHal::PORT_0, static_cast<Enable_e>(0));  // anything but 2 drives it high
  EXPECT_TRUE(m_chip->HotPlug());
  Trace();
  // Only port 0 has a line to drive: port 1 is accepted without a register write, while port 3 is
  // also logged as invalid.
  m_hal->SetIt6801PortHpd(It6801ControlHal::PORT_1, ENABLE_DISABLED);
  EXPECT_TRUE(TracedWrites().empty());
  m_hal->SetIt6801PortHpd(static_cast<It6801ControlHal::Port_e>(3), ENABLE_ENABLED);
  EXPECT_TRUE(TracedWrites().empty());
  m_hal->SetIt6801PortHpd(It6801ControlHal::PORT_0, ENABLE_DISABLED);
  EXPECT_FALSE(m_chip->HotPlug());
  // The low two bits are 1 for hot-plug low and 3 for high.
  EXPECT_EQ(m_chip->Peek(1, 0xB0) & 3, 1);
  // The hot-plug register lies in bank 1. If the bank were left selected, later accesses meant for
  // bank 0 would reach the wrong registers.
  EXPECT_EQ(m_chip->Peek(0, 0x0F), 0) << "back in bank 0";
  // Every call logs its arguments at error level, including those that succeed, so these lines
  // alone don't mean a failure.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "ERROR SetIt6801PortHpd port:0 enable:1", "ERROR SetIt6801PortHpd port:0 enable:1",
                             "ERROR SetIt6801PortHpd port:0 enable:0", "ERROR SetIt6801PortHpd port:1 enable:2",
                             "ERROR SetIt6801PortHpd port:3 enable:1", "ERROR SetIt6801PortHpd invalid port:3",
                             "ERROR SetIt6801PortHpd port:0 enable:2"}));
}

TEST_F(It6801StatusTest, AudioRoutingThroughTheFpga) {
  struct Case {
    // Source 1 replaces just the low nibble (0xABCD becomes 0xABC1), while source 2 fills the
    // whole low byte (0x1200 becomes 0x12FF). The upper byte must survive in both.
    int src, channel;
    unsigned reg, before, after;
  } cases[] = {
      {1, 0, 0xC00, 0xABCD, 0xABC1}, {2, 1, 0xC01, 0x1200, 0x12FF}, {0, 1, 0xC01, 0x00F7, 0x00F0},
      {2, 7, 0xC00, 0x0000, 0x00FF},  // any other channel acts on 0xC00
  };
  for (const Case& c : cases) {
    m_mem.Preset(c.reg, c.before);
    m_hal->It6801SetAudioChannel(static_cast<It6801ControlHal::It6801AudioSrc_e>(c.src),
                                 static_cast<It6801ControlHal::AudioOutputChannel_e>(c.channel));
    EXPECT_EQ(m_mem.Value(c.reg), c.after) << c.src << " " << c.channel;
  }
  struct Select {
    // Channel 0 owns bit 0 and channel 1 owns bit 1; format 0 clears the bit and a non-zero one,
    // such as 5, sets it. Channel 2 changes nothing, and bit 4 shows that the other bits are kept.
    int format, channel;
    unsigned before, after;
  } selects[] = {{1, 0, 0x10, 0x11}, {0, 0, 0x13, 0x12}, {5, 1, 0x10, 0x12}, {0, 1, 0x13, 0x11}, {1, 2, 0x10, 0x10}};
  for (const Select& s : selects) {
    m_mem.Preset(0xC0C, s.before);
    m_hal->It6801SetAudioFormatSelectToVixs(static_cast<It6801ControlHal::AudioFormatSelect_e>(s.format),
                                            static_cast<It6801ControlHal::AudioOutputChannel_e>(s.channel));
    EXPECT_EQ(m_mem.Value(0xC0C), s.after) << s.format << " " << s.channel;
  }
  m_mem.Preset(0xC00, 0xFF);
  m_mem.Preset(0xC0C, 0x3);
  // Drops the accesses recorded so far but not the preset values, so the list below is exactly
  // what the default setup does: it touches channel 0 only and leaves 0xC01 and bit 1 of 0xC0C
  // alone.
  m_mem.Clear();
  m_hal->ConfigDefaultAudioFormat();
  EXPECT_EQ(m_mem.All(), (std::vector<std::string>{"R C00 FF", "W C00 F0", "R C0C 3", "W C0C 2"}));
}

// The register layer: byte runs wrap at register 0xFF, a null buffer is refused, and a
// read-modify-write whose read failed writes the masked bits over zeros (a bank switch must
// still happen).
TEST_F(It6801StatusTest, RegisterAccessLayer) {
  It6801Communicator chip(*m_i2c);
  uint8_t run[3] = {0x11, 0x22, 0x33};
  EXPECT_EQ(chip.It6801WriteRegisterBytes(0x48, 0xFE, 3, run), 0);
  EXPECT_EQ(m_chip->Peek(0, 0xFE), 0x11);
  EXPECT_EQ(m_chip->Peek(0, 0xFF), 0x22);
  EXPECT_EQ(m_chip->Peek(0, 0x00), 0x54) << "identity ignores the write that wrapped onto it";
  uint8_t back[2] = {0, 0};
  EXPECT_EQ(chip.It6801ReadRegisterBytes(0x48, 0xFF, 2, back), 0);
  EXPECT_EQ(back[0], 0x22);
  EXPECT_EQ(back[1], 0x54);
  {
    Capture log("vmx7400.it6801Communicator");
    EXPECT_EQ(chip.It6801WriteRegisterBytes(0x48, 0x30, 2, nullptr), -1);
    EXPECT_EQ(chip.It6801ReadRegisterBytes(0x48, 0x30, 2, nullptr), -1);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ERROR It6801WriteRegisterBytes error",
                                                     "ERROR It6801ReadRegisterBytes error"}));
  }
  m_chip->Poke(0, 0x30, 0xF0);
  // Only bits inside the mask are taken from the value: 0x35 gives 5, joined to the kept 0xF0.
  EXPECT_EQ(chip.It6801RegisterSet(0x48, 0x30, 0x0F, 0x35), 0);
  EXPECT_EQ(m_chip->Peek(0, 0x30), 0xF5);
  // Just one transfer fails, the read; the write after it goes through, so the call still returns
  // 0. The old upper nibble 0xF is lost and 0x0A remains.
  SimBoard::I2cBus::Get(0).FailNext(0x48, 1);
  EXPECT_EQ(chip.It6801RegisterSet(0x48, 0x30, 0x0F, 0x3A), 0);
  EXPECT_EQ(m_chip->Peek(0, 0x30), 0x0A);

  Capture log("kestrel.it6801controlhal");
  m_chip->Poke(0, 0x31, 0xF0);
  SimBoard::I2cBus::Get(0).FailNext(0x48, 1);
  // A successful read would have given 0xF1. The hal's wrapper keeps the same rule as the layer
  // below, but logs the failed read.
  m_hal->HdmiRxSet(0x31, 0x03, 0x01);
  EXPECT_EQ(m_chip->Peek(0, 0x31), 0x01);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"DEBUG HDMI I2C ERROR !!!", "DEBUG Read Reg0x31=0x0 "}));
}
