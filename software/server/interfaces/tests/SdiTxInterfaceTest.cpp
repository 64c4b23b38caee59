// The SDI output on the simulated board: the IT6801 and the Si5338 are the board's models
// behind the real bus adapter; the FPGA window records what the SDI block is told.
#include "I2cCommunicator.h"
#include "RecordingMemAdapter.h"
#include "SdiTxInterface.h"
#include "simboard/HdmiCable.h"
#include "simboard/I2cBus.h"
#include "simboard/It6801Model.h"
#include "simboard/SdiClock.h"
#include "simboard/SimBoardTest.h"
#include "sysenv/testing/ScheduleThread.h"
#include "talon/CServerDataEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef VideoFormatBase V;

unsigned Id(V::Resolution_e res, V::ScanType_e scan, V::AspectRatio_e aspect, V::FrameRate_e rate) {
  return SdiTxInterface::FormatId(res, scan, aspect, rate);
}

// The tests share one pattern: a variable is written into the data engine, the SDI block reacts,
// and the result is read from the recorded register writes, from the published variables or from
// the simulated chips. Results are checked straight after the write, so they rely on the handler
// having run before UpdateVar returns. The schedule thread stays idle unless a test starts it, so
// the monitor otherwise runs only when a test calls it.
class SdiTxTest : public SimBoardTest {
 protected:
  // The engine and the I2C adapter must exist before the SDI block, which is built on them. The
  // final Clear drops whatever construction recorded, so each test begins with an empty list of
  // writes.
  void SetUp() override {
    SimBoardTest::SetUp();
    m_engine.reset(new Talon::CServerDataEngine(""));
    m_i2c.reset(new I2cCommunicator("/dev/i2c-0"));
    m_sdi.reset(new SdiTxInterface(*m_engine, m_schedule, m_mem, *m_i2c));
    // A wait becomes an entry such as "P 3000" in the same list as the register writes, which lets
    // a test check where in the sequence it falls.
    m_sdi->SetSleep([this](unsigned ms) { m_mem.Pause(ms); });
    m_mem.Clear();
  }
  // The schedule stops first, so that no monitor run overlaps the destruction; then the objects go
  // in the reverse of their building order. Stop is also reached when the thread was never started
  // or was already stopped by the test, so it has to accept both.
  void TearDown() override {
    m_scheduleThread.Stop();
    m_sdi.reset();
    m_i2c.reset();
    m_engine.reset();
    SimBoardTest::TearDown();
  }

  void Set(const std::string& label, const std::string& inst, const std::string& value) {
    m_engine->UpdateVar(label, Talon::COid(inst), value);
  }
  // An action or setting whose value is new each time, so it always raises an event.
  void Act(const std::string& label) { Set(label, ".5", std::to_string(++m_actions)); }
  // A failed read gives "<absent>", so a variable that does not exist cannot be mistaken for one
  // that holds an empty text.
  std::string Var(const std::string& label, const std::string& inst = ".5") {
    Talon::CRet ret = m_engine->GetVar(Talon::DB_AUTH_USER, label, Talon::COid(inst), true);
    return ret.Success() ? ret.Val().ToString("") : std::string("<absent>");
  }
  // Writing 0 first makes the id a change even if that format was already set. The Clear in
  // between drops the "W CA8 3" that 0 causes, so SdiWrites then holds only what the id itself
  // brought about.
  void Format(unsigned id) {
    Set("videooutputCurrentOutputFormat", ".1.1", "0");
    m_mem.Clear();
    Set("videooutputCurrentOutputFormat", ".1.1", std::to_string(id));
  }
  // The SDI block's writes (0xC00-0xCFF) and the pauses, in order.
  std::vector<std::string> SdiWrites() const {
    std::vector<std::string> out;
    for (const std::string& w : m_mem.Writes()) {
      unsigned reg = 0;
      // Pauses are kept whatever follows the P. The address is read as hexadecimal: "W CA8 2"
      // gives 0xCA8 and stays, while a write to 0x44 falls outside the window and is dropped.
      if (w[0] == 'P' || (std::sscanf(w.c_str(), "W %X", &reg) == 1 && reg >= 0xC00 && reg <= 0xCFF)) out.push_back(w);
    }
    return out;
  }
  // Counts since the last ClearJournal, so a test must clear the journal before the step it
  // measures, or earlier format changes are counted too.
  size_t ClockWrites() {
    size_t n = 0;
    for (const SimBoard::I2cJournalEntry& e : SimBoard::I2cBus::Get(0).Journal()) n += e.address == 0x70 && !e.read;
    return n;
  }

  RecordingMemAdapter m_mem;
  XP::CSchedule m_schedule;
  std::unique_ptr<Talon::CServerDataEngine> m_engine;
  std::unique_ptr<I2cCommunicator> m_i2c;
  std::unique_ptr<SdiTxInterface> m_sdi;
  unsigned m_actions = 0;
  // Bound to m_schedule, so it must be declared after it: members are built in order of
  // declaration and destroyed in reverse.
  SysEnv::Testing::ScheduleThread m_scheduleThread{m_schedule};
};

// Every row of the manual table, and the formats it lacks, against every composite
// standard: what reaches 0xCA8, 0xC20 and 0xC0D and what is published.
TEST_F(SdiTxTest, ManualFormatTableAgainstCompositeStandards) {
  struct Row {
    unsigned id;
    int need525, need625;  // 0: no test
    // The raster code expected in 0xC20 and, in decimal, in sdioutputVideoFormat.
    int code;              // -1: no row
    // The value expected in 0xC0D: 1 for the 4096-wide rows, 0 for the others.
    int flag4096;
  };
  std::vector<Row> rows;
  // Each 480i or 576i format has two rows with the same id, told apart only by the composite
  // standard: 480i gives code 0 when the 525 standard is 1 and code 1 when it is 2.
  for (V::AspectRatio_e a : {V::AR_4X3, V::AR_16X9}) {
    rows.push_back({Id(V::RES_720X480, V::SCAN_INTERLACED, a, V::FR_29_97), 1, 0, 0, 0});
    rows.push_back({Id(V::RES_720X480, V::SCAN_INTERLACED, a, V::FR_29_97), 2, 0, 1, 0});
    rows.push_back({Id(V::RES_720X576, V::SCAN_INTERLACED, a, V::FR_25_00), 0, 1, 2, 0});
    rows.push_back({Id(V::RES_720X576, V::SCAN_INTERLACED, a, V::FR_25_00), 0, 2, 3, 0});
  }
  // These formats ignore the composite standards. The 2160p rows reuse the 1080p codes, so 2160p50
  // gives 17 just as 1080p50 does, and only flag4096 sets the 4096-wide ones apart.
  const struct {
    V::Resolution_e res;
    V::ScanType_e scan;
    std::vector<std::pair<V::FrameRate_e, int>> rates;
    int flag4096;
  } plain[] = {
      {V::RES_1280X720, V::SCAN_PROGRESSIVE, {{V::FR_50_00, 4}, {V::FR_59_94, 5}, {V::FR_60_00, 6}}, 0},
      {V::RES_1920X1080, V::SCAN_INTERLACED, {{V::FR_25_00, 9}, {V::FR_29_97, 10}, {V::FR_30_00, 11}}, 0},
      {V::RES_1920X1080,
       V::SCAN_PROGRESSIVE,
       {{V::FR_23_98, 12}, {V::FR_24_00, 13}, {V::FR_25_00, 14}, {V::FR_29_97, 15}, {V::FR_30_00, 16},
        {V::FR_50_00, 17}, {V::FR_59_94, 18}, {V::FR_60_00, 19}},
       0},
      {V::RES_3840X2160,
       V::SCAN_PROGRESSIVE,
       {{V::FR_23_98, 12}, {V::FR_24_00, 13}, {V::FR_25_00, 14}, {V::FR_29_97, 15}, {V::FR_30_00, 16},
        {V::FR_50_00, 17}, {V::FR_60_00, 19}},
       0},
      {V::RES_4096X2160,
       V::SCAN_PROGRESSIVE,
       {{V::FR_24_00, 13}, {V::FR_25_00, 14}, {V::FR_30_00, 16}, {V::FR_50_00, 17}, {V::FR_60_00, 19}},
       1},
  };
  for (const auto& p : plain)
    for (const auto& r : p.rates) rows.push_back({Id(p.res, p.scan, V::AR_16X9, r.first), 0, 0, r.second, p.flag4096});
  // 8 rows for 480i and 576i, then 3 + 3 + 8 + 7 + 5 from the plain list. A row added to the table
  // needs a matching row here, or this count fails.
  EXPECT_EQ(m_sdi->ManualSettings().size(), 34u);
  // Formats without a row.
  for (unsigned id : {Id(V::RES_3840X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_59_94),
                      Id(V::RES_4096X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_23_98),
                      Id(V::RES_4096X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_59_94),
                      Id(V::RES_1920X1080, V::SCAN_PSF, V::AR_16X9, V::FR_25_00),
                      Id(V::RES_1920X1080, V::SCAN_PROGRESSIVE, V::AR_4X3, V::FR_60_00),
                      Id(V::RES_720X480, V::SCAN_PROGRESSIVE, V::AR_4X3, V::FR_29_97)})
    rows.push_back({id, 0, 0, -1, 0});

  // 1 and 2 each select a row of a pair; 0 and 7 select none, so the 480i formats must then be
  // reported as unknown.
  for (int c525 : {1, 2, 0, 7})
    for (int c625 : {1, 2, 0}) {
      // The standards are set before the format, since the look-up made on the format change
      // depends on them. Writes they may cause themselves are dropped by the Clear in Format.
      Set("composite525Std", ".1", std::to_string(c525));
      Set("composite625Std", ".1", std::to_string(c625));
      for (const Row& r : rows) {
        const bool hit = r.code >= 0 && (r.need525 == 0 || r.need525 == c525) && (r.need625 == 0 || r.need625 == c625);
        // The 480/576 rows come in pairs: the other standard's row may still match.
        bool other = false;
        for (const Row& o : rows)
          other |= o.id == r.id && &o != &r && o.code >= 0 && (o.need525 == 0 || o.need525 == c525) &&
                   (o.need625 == 0 || o.need625 == c625);
        // With the 525 standard at 2, the 480i row of code 0 misses but its twin of code 1
        // matches, so expecting "Unknow" would be wrong; the twin is checked on its own turn. With
        // 7 neither matches, and both rows go on to the miss branch.
        if (!hit && other) continue;
        Format(r.id);
        const std::string at = "id " + std::to_string(r.id) + " 525=" + std::to_string(c525) + " 625=" +
                               std::to_string(c625);
        if (hit) {
          char raster[16];
          // The register trace is hexadecimal and the published code decimal: code 19 is expected
          // as "W C20 13" but as "19" in the variable.
          std::snprintf(raster, sizeof raster, "W C20 %X", r.code);
          EXPECT_EQ(SdiWrites(), (std::vector<std::string>{"W CA8 2", raster, "W C0D " + std::to_string(r.flag4096)}))
              << at;
          EXPECT_EQ(Var("sdioutputVideoFormat"), std::to_string(r.code)) << at;
          EXPECT_EQ(Var("sdioutputVideoFormatMode"), "0") << at;
        } else {
          // A miss writes 0xCA8 alone; 0xC20 and 0xC0D keep what the previous format left there.
          EXPECT_EQ(SdiWrites(), std::vector<std::string>{"W CA8 3"}) << at;
          EXPECT_EQ(Var("sdioutputVideoFormat"), "Unknow") << at;
          EXPECT_EQ(Var("sdioutputVideoFormatMode"), "1") << at;
        }
      }
    }
}

// The clock follows fractional and integer formats, once per change of kind; a lookup miss
// publishes "Unknow" and prints no code.
TEST_F(SdiTxTest, ReferenceClockFollowsTheFormatKind) {
  EXPECT_EQ(SimBoard::SdiClockRegister::Read(), 148500000u);
  Format(Id(V::RES_1920X1080, V::SCAN_INTERLACED, V::AR_16X9, V::FR_25_00));
  SimBoard::I2cBus::Get(0).ClearJournal();
  ::testing::internal::CaptureStdout();
  // The capture also spans the 0 that Format writes first, so the single expected line shows that
  // 0 prints nothing.
  Format(Id(V::RES_1920X1080, V::SCAN_INTERLACED, V::AR_16X9, V::FR_29_97));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "##==> sdiVideoFormat:10\n");
  // 148500000 less the step of 150000 that is published as well.
  EXPECT_EQ(SimBoard::SdiClockRegister::Read(), 148350000u);
  EXPECT_EQ(Var("sdioutputClockFreqStepSize"), "150000");
  EXPECT_EQ(SdiWrites(), (std::vector<std::string>{"W CA8 2", "W C20 A", "W C0D 0"}));
  EXPECT_EQ(Var("sdioutputVideoFormat"), "10");
  EXPECT_EQ(Var("sdioutputVideoFormatMode"), "0");

  SimBoard::I2cBus::Get(0).ClearJournal();
  Format(Id(V::RES_1920X1080, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_59_94));
  EXPECT_EQ(ClockWrites(), 0u) << "a second fractional format leaves the clock alone";
  Format(Id(V::RES_3840X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_59_94));
  EXPECT_EQ(SimBoard::SdiClockRegister::Read(), 148500000u) << "2160p59.94 counts as integer";
  EXPECT_EQ(Var("sdioutputClockFreqStepSize"), "0");
  EXPECT_EQ(Var("sdioutputVideoFormatMode"), "1");

  // Puts the clock on the fractional rate again, so that a format 0 treated as an integer format
  // would show up as clock writes.
  Format(Id(V::RES_1280X720, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_59_94));
  EXPECT_EQ(SimBoard::SdiClockRegister::Read(), 148350000u);
  SimBoard::I2cBus::Get(0).ClearJournal();
  m_mem.Clear();
  ::testing::internal::CaptureStdout();
  // Set is used instead of Format, whose Clear would drop the very write checked below.
  Set("videooutputCurrentOutputFormat", ".1.1", "0");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(ClockWrites(), 0u) << "format 0 does not touch the clock";
  EXPECT_EQ(SdiWrites(), std::vector<std::string>{"W CA8 3"});
  EXPECT_EQ(Var("sdioutputVideoFormat"), "Unknow");
  EXPECT_EQ(Var("sdioutputVideoFormatMode"), "1");
}

TEST_F(SdiTxTest, ClockActionsAndDirectSettings) {
  struct Case {
    std::string hz;
    // The expected word is the step times 1000 / 1485, rounded down: 150000 gives 101010.1, hence
    // 101010. 4294967 is the largest step whose thousandfold still fits in 32 bits.
    uint32_t word;
  } cases[] = {{"1485", 1000}, {"150000", 101010}, {"4294967", 2892233}, {"x", 0}};
  for (const Case& c : cases) {
    Set("sdioutputClockFreqStepSizeSetting", ".5", c.hz);
    SimBoard::Si5338Model* chip = SimBoard::I2cBus::Get(0).SdiClockGenerator();
    ASSERT_NE(chip, nullptr);
    uint32_t word = 0;
    // The word lies in four registers from 0x85 up, most significant byte first: 1000 reads as 00
    // 00 03 E8.
    for (int i = 0; i < 4; ++i) word = word << 8 | chip->Peek(0x85 + i);
    EXPECT_EQ(word, c.word) << c.hz;
  }
  EXPECT_EQ(Var("sdioutputClockFreqStepSize"), "0") << "an unparsable value reads as 0";

  Set("sdioutputClockFreqStepSizeSetting", ".5", "150000");
  Act("sdioutputClockFreqIncrease");
  // Rounding the word down to 101010 makes the real step 149999.85, so one step up reads 148649999
  // and not 148650000. The two decreases end one step below the start, at 148350000.15, which
  // reads as 148350000.
  EXPECT_EQ(SimBoard::SdiClockRegister::Read(), 148649999u);
  Act("sdioutputClockFreqDecrease");
  Act("sdioutputClockFreqDecrease");
  EXPECT_EQ(SimBoard::SdiClockRegister::Read(), 148350000u);
  Act("sdioutputClockFreqReset");
  EXPECT_EQ(SimBoard::SdiClockRegister::Read(), 148500000u);
  m_mem.Preset(0x44, 148351234);
  Act("sdioutputClockFreqReadback");
  EXPECT_EQ(Var("sdioutputClockFreqDisplay"), "148351234");

  m_mem.Clear();
  // Direct settings bypass the table: 8 is a code that no row yields. Mode 1 is written as 3 to
  // 0xCA8, the same pair a missed look-up gives.
  Set("sdioutputVideoFormatSetting", ".5", "8");
  Set("sdioutputVideoFormatModeSetting", ".5", "1");
  EXPECT_EQ(SdiWrites(), (std::vector<std::string>{"W C20 8", "W CA8 3"}));
  EXPECT_EQ(Var("sdioutputVideoFormat"), "8");
  EXPECT_EQ(Var("sdioutputVideoFormatMode"), "1");
}

TEST_F(SdiTxTest, AudioSourceOffsetsAndBits) {
  EXPECT_EQ(Var("sdioutputAudioSrc"), "SDI_AUDIO_SRC_FROM_IT6801_SPDIF");
  Act("sdioutputAudioSrcChange");
  EXPECT_EQ(Var("sdioutputAudioSrc"), "SDI_AUDIO_SRC_FROM_HISI_SPDIF");
  Act("sdioutputAudioSrcChange");
  EXPECT_EQ(Var("sdioutputAudioSrc"), "SDI_AUDIO_SRC_FROM_IT6801_SPDIF");
  EXPECT_EQ(SdiWrites(), (std::vector<std::string>{"W C4F 1", "W C4F 0"}));

  // The offset written per frame rate, whatever the stored offset, which rate 0 writes.
  Set("audiooffsetAudioOffset", ".1.1", "-5");
  // In order of the rates below. The last is the stored offset -5 as an unsigned 32-bit value,
  // which is why the offset is set before the loop.
  const unsigned expected[] = {218, 214, 208, 188, 182, 85, 70, 83, 0xFFFFFFFB};
  const int rates[] = {1, 2, 3, 4, 5, 6, 7, 8, 0};
  for (size_t i = 0; i < 9; ++i) {
    m_mem.Clear();
    Set("videoFrameRate", ".1", std::to_string(rates[i]));
    char line[32];
    std::snprintf(line, sizeof line, "W CB3 %X", expected[i]);
    EXPECT_EQ(SdiWrites(), (std::vector<std::string>{line, "W CA9 1", "W CA9 0"})) << "rate " << rates[i];
  }
  Set("videoFrameRate", ".1", "6");
  m_mem.Clear();
  Set("audiooffsetAudioOffset", ".1.2", "9");
  Set("audiooffsetAudioOffset", ".1.3", "9");
  // Two offsets are set, yet only one group of writes appears. 0x55 is 85, the value for rate 6,
  // so the stored 9 is not used here either.
  EXPECT_EQ(SdiWrites(), (std::vector<std::string>{"W CC3 55", "W CA9 1", "W CA9 0"}));

  // Instance .1.n governs bit n - 1 and leaves the other bits alone: .1.3 turns 0xFF into 0xFB or
  // 0x00 into 0x04. Format mode 1 clears the bit, while for the bit depth it is 2 that clears it.
  // Instances 0 and 33 change nothing.
  struct Bit {
    const char* label;
    const char* inst;
    const char* value;
    unsigned before, after;
  } bits[] = {
      {"audiosrvAudioFormatMode", ".1.3", "1", 0xFF, 0xFB},  {"audiosrvAudioFormatMode", ".1.3", "2", 0x00, 0x04},
      {"audiosrvAudioFormatMode", ".1.1", "junk", 0x00, 0x01}, {"audiosrvAudioFormatMode", ".1.0", "1", 0xFF, 0xFF},
      {"audiosrvBitDepth", ".1.2", "2", 0xFF, 0xFD},         {"audiosrvBitDepth", ".1.2", "1", 0x00, 0x02},
      {"audiosrvBitDepth", ".1.33", "2", 0xFF, 0xFF},
  };
  for (const Bit& b : bits) {
    const unsigned reg = std::string(b.label) == "audiosrvBitDepth" ? 0xCA5 : 0xCA4;
    m_mem.Preset(reg, b.before);
    Set(b.label, b.inst, "0");
    // The "0" before it makes the tested value a change; this second preset undoes anything that
    // "0" did to the register.
    m_mem.Preset(reg, b.before);
    Set(b.label, b.inst, b.value);
    EXPECT_EQ(m_mem.Value(reg), b.after) << b.label << b.inst << " " << b.value;
  }
}

// Start-up as one trace: receiver first, then the FPGA sequence with its 3000 ms wait,
// then the audio bits from the A/V interface's values; the monitor is scheduled.
TEST_F(SdiTxTest, StartUpSequence) {
  Set("audiosrvAudioFormatMode", ".1.1", "1");
  Set("audiosrvBitDepth", ".1.1", "2");
  // Preset after the two settings, so that their own handling cannot alter the starting values.
  // Mode 1 then clears bit 0 of 0xFF, giving FE; depth 2 clears a bit that is already 0 in 0xF0,
  // and the unchanged value is still written.
  m_mem.Preset(0xCA4, 0xFF);
  m_mem.Preset(0xCA5, 0xF0);
  m_mem.Clear();
  SimBoard::It6801Model* chip = SimBoard::I2cBus::Get(0).HdmiReceiver();
  ASSERT_NE(chip, nullptr);
  chip->ClearTrace();
  chip->StartTrace();
  m_sdi->Initialize();
  EXPECT_FALSE(chip->Trace().empty()) << "the receiver is reset and initialised";
  std::vector<std::string> writes;
  bool seenStart = false;
  for (const std::string& w : SdiWrites()) {
    seenStart |= w == "W C30 0";
    // Writes ahead of the first "W C30 0" are left out of the comparison; from there on every
    // write and pause must match in order.
    if (seenStart) writes.push_back(w);
  }
  EXPECT_EQ(writes, (std::vector<std::string>{"W C30 0", "W C30 1", "W C30 0", "P 3000", "W C0A 0", "W C50 1",
                                              "W C58 7", "W C57 7", "W C56 7", "W C55 7", "W C54 7", "W C53 7",
                                              "W C52 7", "W C51 7", "W C7F 7", "W CA4 FE", "W CA5 F0"}));
  EXPECT_EQ(m_schedule.GetEventCount(), 1u);
}

// A 1080p60 source on the receiver's port 0 is published by the monitor; the reset asked
// for by a client happens on the monitor's next run, after its publications, and once.
TEST_F(SdiTxTest, MonitorPublishesTheSourceAndCarriesOutAResetOnce) {
  SimBoard::HdmiCable cable(0);
  cable.Plug();
  cable.Send(*SimBoard::HdmiCable::FindFormat("1920x1080p60"));
  m_sdi->Initialize();
  // The source may need several monitor runs to be recognised, so up to 20 are allowed; if it
  // never appears, the check after the loop fails.
  for (int i = 0; i < 20 && Var("sdioutputIt6801SrcStreamInfo") != "1920x1080P60"; ++i) m_sdi->SdiStatusMonitor();
  EXPECT_EQ(Var("sdioutputIt6801SrcStreamInfo"), "1920x1080P60");
  EXPECT_EQ(Var("sdioutputIt6801VideoOutputConfigMode"), "YUV422_EMBSYNC_SDR");
  EXPECT_EQ(Var("sdioutputIt6801SrcHActive"), "1920");
  EXPECT_EQ(Var("sdioutputIt6801SrcVTotal"), "1125");
  for (const char* never : {"sdioutputIt6801SrcWidth", "sdioutputIt6801SrcHeight", "sdioutputIt6801SrcFrameRate",
                            "sdioutputIt6801SrcScanMode"})
    EXPECT_EQ(Var(never), "Unknow") << never;

  SimBoard::It6801Model* chip = SimBoard::I2cBus::Get(0).HdmiReceiver();
  const auto resets = [chip] {
    int n = 0;
    // One mark with this text in the chip's trace is taken as one reset.
    for (const SimBoard::ChipAccess& a : chip->Trace()) n += a.kind == SimBoard::ChipAccess::MARK && a.text == "L 927 0";
    return n;
  };
  chip->ClearTrace();
  chip->StartTrace();
  Act("sdioutputIt6801Reset");
  EXPECT_EQ(resets(), 0) << "the handler leaves the receiver to the monitor";
  m_sdi->SdiStatusMonitor();
  EXPECT_EQ(resets(), 1);
  // A second run without a new request must not reset again, which shows that the first run used
  // the request up.
  m_sdi->SdiStatusMonitor();
  EXPECT_EQ(resets(), 1);
}

// The object goes while its monitor runs on a live schedule: nothing may call into it after.
TEST_F(SdiTxTest, DestroyedOnARunningSchedule) {
  m_sdi->Initialize();
  m_scheduleThread.Start();
  // Gives the monitor time to run on the live schedule before the object goes; the equal wait
  // afterwards lets an event left behind fire while the schedule still runs. There is no
  // expectation here: a late call would show itself only by its effects, such as a crash.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  m_sdi.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  m_scheduleThread.Stop();
}

}  // namespace
