// Real-time clock: chip choice, start-up read of the previous run's time, boot count,
// the writer thread and the register encodings, against the simulated chips.
#include "Bm8563ControlHal.h"
#include "DriversSim.h"
#include "Ds1338ControlHal.h"
#include "I2cCommunicator.h"
#include "RtcChipAdapter.h"
#include "XpThreadPrioritized.h"

#include <atomic>
#include <ctime>

namespace {

// Runs the clock drivers on simulated I2C chips and compares registers, database values and
// decoded times. RtcChipAdapter picks a chip, and its Initialize reads the time stored by the
// previous run before starting a writer thread that keeps the stored time current. The BM8563
// holds only a seconds offset from the start of a month, with that month and year saved in the
// database, so both parts are needed to rebuild a time. The DS1338 holds a full BCD date in its
// RAM. Tests of the writer poll with Eventually, while the others call a driver without starting
// it.
time_t Utc(int year, int month, int day, int hour, int min, int sec) {
  struct tm f = {};
  f.tm_year = year - 1900;
  f.tm_mon = month - 1;
  f.tm_mday = day;
  f.tm_hour = hour;
  f.tm_min = min;
  f.tm_sec = sec;
  return timegm(&f);
}

// The BM8563 answers at 0x51 and the DS1338 at 0x68, both on bus 0.
SimBoard::RegisterChip& Chip(uint16_t address) {
  SimBoard::RegisterChip* chip = SimBoard::I2cBus::Get(0).Registers(address);
  EXPECT_NE(chip, nullptr);
  return *chip;
}

// Joins registers 0x09 (high), 0x0A and 0x0B (low) into one word and decodes it to seconds. It
// peeks at the simulated chip, so it adds no bus traffic of its own.
uint32_t Bm8563Offset() {
  SimBoard::RegisterChip& c = Chip(0x51);
  return Bm8563ControlHal::RegShutdownValueToUint32(uint32_t(c.Peek(0x09)) << 16 | uint32_t(c.Peek(0x0A)) << 8 |
                                                    c.Peek(0x0B));
}

}  // namespace

// The low two registers carry 7 bits each, with bit 6 skipped, and 0x09 carries the top 8, 22 bits
// in all. 86400 splits into 5, 0x23 and 0, giving 0x052300; 64 lands in bit 7 as 0x80. The largest
// offset, 4194303, exceeds the 2678400 seconds of a 31-day month.
TEST(Bm8563Encoding, OffsetsMapToTheAlarmRegisterBitsAndBack) {
  struct {
    uint32_t offset;
    uint32_t regs;
  } cases[] = {{0, 0}, {64, 0x000080}, {86400, 0x052300}, {0x3F, 0x3F}, {0x2000, 0x8000}, {4194303, 0xFFBFBF}};
  for (const auto& c : cases) {
    EXPECT_EQ(Bm8563ControlHal::Uint32ToRegShutdownValue(c.offset), c.regs) << c.offset;
  }
  // Goes through every 22-bit offset. The checks are fatal so that a broken encoding stops at its
  // first value and does not report millions.
  for (uint32_t v = 0; v <= 4194303; ++v) {
    uint32_t r = Bm8563ControlHal::Uint32ToRegShutdownValue(v);
    ASSERT_EQ(r & 0x4040u, 0u) << v;  // bit 6 of 0x0A and 0x0B does not exist in the chip
    ASSERT_EQ(Bm8563ControlHal::RegShutdownValueToUint32(r), v);
  }
}

namespace {
// Atomic because the entry adds to it on the new thread while the test reads it on its own.
std::atomic<int> g_entryRuns(0);
// Adds the number behind arg and returns arg itself, so one run shows that the argument arrived
// and that the return value gets back to pthread_join.
void* CountingEntry(void* arg) {
  g_entryRuns += *static_cast<int*>(arg);
  return arg;
}
}  // namespace

TEST(XpThreadPrioritized, UnknownPolicyMakesNoThreadAndNormalPolicyRunsTheEntry) {
  g_entryRuns = 0;
  int add = 3;
  // 5 is not a known policy, so the call must return an empty thread id and never run the entry.
  EXPECT_EQ(xpthread_create_prioritized(&CountingEntry, 1, &add, false, static_cast<XP::ThreadSchedulingPolicy_e>(5)),
            pthread_t());
  EXPECT_EQ(g_entryRuns.load(), 0);
  // Normal policy: the entry runs through the wrapper, which frees its record.
  pthread_t t = xpthread_create_prioritized(&CountingEntry, 1, &add, false, XP::THREAD_POLICY_OTHER);
  ASSERT_NE(t, pthread_t());
  void* result = nullptr;
  // Joining waits for the entry to finish, which makes the count final and keeps the local "add"
  // alive while the thread uses it.
  ASSERT_EQ(pthread_join(t, &result), 0);
  EXPECT_EQ(result, &add);
  EXPECT_EQ(g_entryRuns.load(), 3);
}

// The chip each layout fits, and what clearing the boot count does to it.
struct RtcLayoutCase {
  const char* rtc;
  RtcChipAdapter::RTC_TYPE type;
};

class RtcLayoutTest : public DriversSim, public ::testing::WithParamInterface<RtcLayoutCase> {
 protected:
  SimBoard::LayoutOptions Options() const override {
    SimBoard::LayoutOptions o;
    o.rtc = GetParam().rtc;
    return o;
  }
};

TEST_P(RtcLayoutTest, ChoosesTheChipAndClearsOnlyItsBootCount) {
  SimBoard::I2cBus& bus = SimBoard::I2cBus::Get(0);
  // Null when the layout does not fit that chip, hence the checks before each use.
  SimBoard::RegisterChip* bm = bus.Registers(0x51);
  SimBoard::RegisterChip* ds = bus.Registers(0x68);
  // Both counts start non-zero, so a cleared one can be told from one that was never touched.
  if (bm) bm->Poke(0x0C, 0x05);
  if (ds) ds->Poke(0x08, 0x07);
  I2cCommunicator i2c("/dev/i2c-0");
  {
    RtcChipAdapter adapter(*m_engine, i2c);
    adapter.Initialize();
    EXPECT_EQ(adapter.GetRtcType(), GetParam().type);
    // Drops the accesses made by detection and start-up, so the journal shows only what the
    // requests below cause.
    bus.ClearJournal();
    adapter.ClearSystemBootCount();
    switch (GetParam().type) {
      case RtcChipAdapter::RTC_BM8563:
        // The boot count is in the low three bits; the rest of the register is not checked.
        EXPECT_EQ(bm->Peek(0x0C) & 0x07, 0);
        // Reached with "both": the BM8563 is chosen, and the other chip's count must stay as it
        // was.
        if (ds) {
          EXPECT_EQ(ds->Peek(0x08), 0x07);
        }
        break;
      case RtcChipAdapter::RTC_DS1338:
        EXPECT_EQ(ds->Peek(0x08), 0x00);
        break;
      default:
        // No chip: the requests touch nothing and no time is known.
        EXPECT_EQ(adapter.GetSystemShutdownTime(), 0);
        EXPECT_EQ(Accesses(0, 0x51) + Accesses(0, 0x68), 0u);
        break;
    }
  }
}

// When both chips are fitted, the BM8563 takes precedence.
INSTANTIATE_TEST_SUITE_P(Layouts, RtcLayoutTest,
                         ::testing::Values(RtcLayoutCase{"bm8563", RtcChipAdapter::RTC_BM8563},
                                           RtcLayoutCase{"ds1338", RtcChipAdapter::RTC_DS1338},
                                           RtcLayoutCase{"both", RtcChipAdapter::RTC_BM8563},
                                           RtcLayoutCase{"none", RtcChipAdapter::RTC_NONE}));

class Bm8563Test : public DriversSim {
 protected:
  // Engines opened on the same path share the saved month and year, which is how a test imitates a
  // restart.
  std::string DbPath() const { return m_root + "/settings.db"; }
  // A previous run that last wrote the time t (and saved its month).
  void PreviousRunWrote(time_t t) {
    // The engine and driver end with this function, so what passes to the next run is the database
    // file and the chip's registers. Initialize is not called, so no writer overwrites the time.
    Talon::CServerDataEngine engine(DbPath());
    I2cCommunicator i2c("/dev/i2c-0");
    Bm8563ControlHal hal(engine, i2c);
    EXPECT_EQ(hal.Bm8563_SetShutdownTime(&t), 0);
  }
};

TEST_F(Bm8563Test, RestartReadsTheTimeThePreviousRunLeftBeforeTheWriterRuns) {
  const time_t last = Utc(2026, 6, 15, 23, 30, 45);
  PreviousRunWrote(last);

  Talon::CServerDataEngine engine(DbPath());
  I2cCommunicator i2c("/dev/i2c-0");
  RtcChipAdapter adapter(engine, i2c);
  adapter.Initialize();  // starts the writer, which overwrites the registers at once
  EXPECT_EQ(adapter.GetSystemShutdownTime(), static_cast<int64_t>(last));
  EXPECT_EQ(engine.GetVar(Talon::DB_AUTH_USER, "bm8563ShutdownTime", Talon::COid(0)).Val().ToString(),
            "Mon Jun 15 23:30:45 2026\n");

  // The writer moves the base to this month and keeps the registers at the present time.
  time_t now = time(nullptr);
  struct tm f = {};
  gmtime_r(&now, &f);
  // The offset counts from midnight UTC on the first of the current month.
  const time_t base = Utc(f.tm_year + 1900, f.tm_mon + 1, 1, 0, 0, 0);
  // The writer runs on its own thread, so the test polls. Month and year are saved as in struct
  // tm: months from 0, years from 1900.
  ASSERT_TRUE(Eventually([&] {
    return engine.GetVar(Talon::DB_AUTH_USER, "bm8563ShutdownMonth", Talon::COid(0)).Val().ToString() ==
               std::to_string(f.tm_mon) &&
           engine.GetVar(Talon::DB_AUTH_USER, "bm8563ShutdownYear", Talon::COid(0)).Val().ToString() ==
               std::to_string(f.tm_year);
  }));
  ASSERT_TRUE(Eventually([&] {
    // A value not older than "now" must have been written after the test took that time, and one
    // not later than the present rules out a wrong base.
    int64_t stored = static_cast<int64_t>(base) + Bm8563Offset();
    return stored >= now && stored <= time(nullptr);
  }));
}

TEST_F(Bm8563Test, WithoutASavedMonthTheTimeIsUnknown) {
  // These bytes decode to an offset of 86400 seconds. Without a saved month there is no base to
  // add it to, so the result must be 0 and not a date made from the offset alone.
  Chip(0x51).Poke(0x09, 0x05);
  Chip(0x51).Poke(0x0A, 0x23);
  I2cCommunicator i2c("/dev/i2c-0");
  RtcChipAdapter adapter(*m_engine, i2c);
  adapter.Initialize();
  EXPECT_EQ(adapter.GetSystemShutdownTime(), 0);
  EXPECT_EQ(Var("bm8563ShutdownTime", ".0"), "NULL");
  // From the writer's first round on the month is this one and saved.
  time_t now = time(nullptr);
  struct tm f = {};
  gmtime_r(&now, &f);
  EXPECT_TRUE(Eventually([&] { return Var("bm8563ShutdownYear", ".0") == std::to_string(f.tm_year); }));
}

TEST_F(Bm8563Test, AFailedRegisterReadGivesNoTime) {
  PreviousRunWrote(Utc(2026, 6, 15, 23, 30, 45));
  Talon::CServerDataEngine engine(DbPath());
  I2cCommunicator i2c("/dev/i2c-0");
  RtcChipAdapter adapter(engine, i2c);
  // Has to be set after the previous run's writes and before Initialize, so that the failure hits
  // the start-up read.
  SimBoard::I2cBus::Get(0).FailNext(0x51, 1);  // the first of the three offset registers
  adapter.Initialize();
  EXPECT_EQ(adapter.GetSystemShutdownTime(), 0);
  EXPECT_EQ(engine.GetVar(Talon::DB_AUTH_USER, "bm8563ShutdownTime", Talon::COid(0)).Val().ToString(), "NULL");
}

TEST_F(Bm8563Test, ANewMonthRestartsTheOffsetAndSavesTheMonth) {
  I2cCommunicator i2c("/dev/i2c-0");
  Bm8563ControlHal hal(*m_engine, i2c);
  const time_t lastOfJune = Utc(2026, 6, 30, 23, 59, 59);
  hal.Bm8563_SetShutdownTime(&lastOfJune);
  // Stored as in struct tm: 126 is 2026 - 1900, and month 5 is June.
  EXPECT_EQ(Var("bm8563ShutdownYear", ".0"), "126");
  EXPECT_EQ(Var("bm8563ShutdownMonth", ".0"), "5");
  // The last second of June is 30 * 86400 - 1 = 2591999 seconds after the base.
  EXPECT_EQ(Bm8563Offset(), static_cast<uint32_t>(lastOfJune - Utc(2026, 6, 1, 0, 0, 0)));

  const time_t firstOfJuly = lastOfJune + 1;
  hal.Bm8563_SetShutdownTime(&firstOfJuly);
  EXPECT_EQ(Var("bm8563ShutdownMonth", ".0"), "6");
  // At the first second of July the base equals the time itself, so the offset and all three
  // registers are 0.
  EXPECT_EQ(hal.GetShutdownBaseTime(), firstOfJuly);
  EXPECT_EQ(Chip(0x51).Peek(0x09), 0);
  EXPECT_EQ(Chip(0x51).Peek(0x0A), 0);
  EXPECT_EQ(Chip(0x51).Peek(0x0B), 0);

  time_t back = 0;
  // Reads back base plus offset, here with offset 0, which shows that a zero offset is a valid
  // time once the month is known.
  EXPECT_EQ(hal.Bm8563_GetShutdownTime(&back), 0);
  EXPECT_EQ(back, firstOfJuly);
  EXPECT_EQ(Var("bm8563ShutdownTime", ".0"), "Wed Jul  1 00:00:00 2026\n");
  EXPECT_EQ(hal.Bm8563_SetShutdownTime(nullptr), 1);
  EXPECT_EQ(hal.Bm8563_GetShutdownTime(nullptr), 1);
}

class Ds1338Test : public DriversSim {
 protected:
  SimBoard::LayoutOptions Options() const override {
    SimBoard::LayoutOptions o;
    o.rtc = "ds1338";
    return o;
  }
  // Fills the RAM from 0x0C upwards: seconds, minutes, hours, a byte the tests leave 0, day, month
  // and two-digit year, all in BCD.
  void PokeTime(std::initializer_list<uint8_t> bytes) {
    uint8_t reg = 0x0C;
    for (uint8_t b : bytes) Chip(0x68).Poke(reg++, b);
  }
  // Reads through a separate driver object, so the check sees what is in the chip and not a value
  // cached by the adapter.
  int64_t StoredTime() {
    I2cCommunicator i2c("/dev/i2c-0");
    Ds1338ControlHal hal(i2c);  // never initialised: no writer
    return hal.GetSystemShutdownTime();
  }
};

TEST_F(Ds1338Test, StartUpReadsTheStoredTimeThenTheWriterKeepsItCurrent) {
  // 23:30:45 on 15 June 2026; each hex digit is one decimal digit.
  PokeTime({0x45, 0x30, 0x23, 0x00, 0x15, 0x06, 0x26});
  I2cCommunicator i2c("/dev/i2c-0");
  RtcChipAdapter adapter(*m_engine, i2c);
  adapter.Initialize();
  EXPECT_EQ(adapter.GetRtcType(), RtcChipAdapter::RTC_DS1338);
  EXPECT_EQ(adapter.GetSystemShutdownTime(), static_cast<int64_t>(Utc(2026, 6, 15, 23, 30, 45)));
  time_t now = time(nullptr);
  EXPECT_TRUE(Eventually([&] {
    // One stored value is tested against both limits, because the writer may change the chip
    // between two reads.
    int64_t stored = StoredTime();
    return stored >= now && stored <= time(nullptr);
  }));
}

TEST_F(Ds1338Test, DecodesTwelveHourModeAndRefusesANeverWrittenRam) {
  I2cCommunicator i2c("/dev/i2c-0");
  Ds1338ControlHal hal(i2c);
  // Hour byte 0x72 is 0x40 for 12-hour mode, 0x20 for PM and BCD 12.
  PokeTime({0x00, 0x00, 0x72, 0x00, 0x01, 0x01, 0x26});
  Ds1338ControlHal::TimeInfo_t info = {};
  ASSERT_EQ(hal.Ds1338_GetShutdownTime(&info), 0);
  EXPECT_EQ(info.twelveHourMode, 1u);
  EXPECT_EQ(info.pm, 1u);
  EXPECT_EQ(info.hours, 12u);
  EXPECT_EQ(StoredTime(), static_cast<int64_t>(Utc(2026, 1, 1, 12, 0, 0)));  // 12 PM is noon
  // 0x51 is 0x40 for 12-hour mode and BCD 11 with the PM bit clear, so the hour remains 11.
  PokeTime({0x00, 0x00, 0x51, 0x00, 0x01, 0x01, 0x26});                       // 11 AM
  EXPECT_EQ(StoredTime(), static_cast<int64_t>(Utc(2026, 1, 1, 11, 0, 0)));
  PokeTime({0, 0, 0, 0, 0, 0, 0});  // day and month 0: nothing was ever stored
  EXPECT_EQ(StoredTime(), 0);
  // The bytes poked next are a valid time, so the 0 can come only from the failed read.
  SimBoard::I2cBus::Get(0).FailNext(0x68, 1);
  PokeTime({0x45, 0x30, 0x23, 0x00, 0x15, 0x06, 0x26});
  EXPECT_EQ(StoredTime(), 0);
}

TEST_F(Ds1338Test, WritesValidTimesAsBcdAndRefusesInvalidOnes) {
  typedef Ds1338ControlHal::TimeInfo_t T;
  // {12h, pm, wday, sec, min, hour, day, month, year}
  struct {
    T info;
    int valid;
  } cases[] = {
      {{0, 0, 0, 45, 30, 23, 15, 6, 2026}, 1}, {{0, 0, 0, 0, 0, 0, 1, 1, 2099}, 1},
      {{0, 0, 0, 0, 0, 0, 1, 1, 2100}, 0},     {{0, 0, 0, 0, 0, 0, 1, 0, 2026}, 0},
      {{0, 0, 0, 0, 0, 0, 1, 13, 2026}, 0},    {{0, 0, 0, 0, 0, 0, 0, 1, 2026}, 0},
      {{0, 0, 0, 0, 0, 0, 32, 1, 2026}, 0},    {{0, 0, 0, 0, 0, 24, 1, 1, 2026}, 0},
      {{1, 0, 0, 0, 0, 0, 1, 1, 2026}, 0},     {{1, 0, 0, 0, 0, 13, 1, 1, 2026}, 0},
      {{0, 0, 0, 0, 60, 0, 1, 1, 2026}, 0},    {{0, 0, 0, 60, 0, 0, 1, 1, 2026}, 0},
      {{1, 1, 0, 0, 0, 12, 1, 1, 2026}, 1},
  };
  I2cCommunicator i2c("/dev/i2c-0");
  Ds1338ControlHal hal(i2c);
  // The table covers both sides of several limits: 2099 passes and 2100 does not, since only two
  // year digits are stored. In 12-hour mode hour 12 passes while 0 and 13 are refused.
  for (const auto& c : cases) {
    EXPECT_EQ(Ds1338ControlHal::VerifyTimeParameters(&c.info) == 0, c.valid == 1) << c.info.year;
    // Cleared for each case, so the check below sees only that case's writes.
    SimBoard::I2cBus::Get(0).ClearJournal();
    EXPECT_EQ(hal.Ds1338_SetShutdownTime(&c.info), c.valid ? 0 : 1);
    // A refused time must not reach the bus at all, or the chip could be left with half a date.
    EXPECT_EQ(Writes(0, 0x68).empty(), c.valid == 0);
  }
  EXPECT_NE(Ds1338ControlHal::VerifyTimeParameters(nullptr), 0);

  SimBoard::I2cBus::Get(0).ClearJournal();
  // 11:59:05 PM on 31 December 2026. The hour byte becomes 0x40 + 0x20 + 0x11 = 0x71, the year
  // 0x26, and register 0x0F is left out of the writes.
  T pm11 = {1, 1, 0, 5, 59, 11, 31, 12, 2026};
  ASSERT_EQ(hal.Ds1338_SetShutdownTime(&pm11), 0);
  std::vector<std::pair<int, int>> expected = {{0x0C, 0x05}, {0x0D, 0x59}, {0x0E, 0x71},
                                               {0x10, 0x31}, {0x11, 0x12}, {0x12, 0x26}};
  EXPECT_EQ(Writes(0, 0x68), expected);
}
