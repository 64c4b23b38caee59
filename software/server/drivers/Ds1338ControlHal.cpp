// DS1338 real-time clock: last-alive time as BCD fields in RAM, boot count in 0x08.
// Threads: see the header.
#include "Ds1338ControlHal.h"

#include "I2cCommunicator.h"

#include <ctime>

namespace {

// Packs two decimal digits into one byte, tens in the high half: 59 becomes 0x59. Hundreds are
// dropped, so 123 would become 0x23; callers must reduce the value to 0-99 first, as the year is
// by subtracting 2000.
unsigned char ToBcd(uint32_t v) { return static_cast<unsigned char>(((v / 10) % 10) << 4 | (v % 10)); }

}  // namespace

Ds1338ControlHal::Ds1338ControlHal(I2cCommunicator& i2c)
    : m_I2c(i2c),
      m_Log(log4cpp::Category::getInstance("vmx7400.ds1338controlhal")),
      m_StartupReadDone(false),
      m_StoredTime(0) {}

// The writer thread works on this object through a raw pointer, so it is stopped before the
// members it uses are destroyed.
Ds1338ControlHal::~Ds1338ControlHal() { m_Writer.Stop(); }

void Ds1338ControlHal::Initialize() {
  // The time the previous run left must be read before the writer overwrites it.
  if (!m_StartupReadDone) {
    m_StoredTime = ReadStoredTime();
    m_StartupReadDone = true;
  }
  m_Writer.Start(&Ds1338ControlHal::SetSystemShutdownTime, this);
}

// Answers with the time found at start-up, not the one the writer keeps refreshing. If called
// before Initialize, it performs the read itself and Initialize then reuses the result. A result
// of 0 is kept too, so a failed read is not tried again.
int64_t Ds1338ControlHal::GetSystemShutdownTime() {
  if (!m_StartupReadDone) {
    m_StoredTime = ReadStoredTime();
    m_StartupReadDone = true;
  }
  return m_StoredTime;
}

int64_t Ds1338ControlHal::ReadStoredTime() {
  TimeInfo_t info = {};
  if (Ds1338_GetShutdownTime(&info) != 0) return 0;
  // A RAM never written (or corrupted) holds no time: report none rather than a made-up one.
  if (VerifyTimeParameters(&info) != 0) return 0;
  uint32_t hours = info.hours;
  // Converts to a 24-hour value. The remainder makes 12 count as 0 before the afternoon offset is
  // added: 12 AM becomes 0, 12 PM becomes 12 and 3 PM becomes 15.
  if (info.twelveHourMode) hours = (info.hours % 12) + (info.pm ? 12 : 0);
  struct tm fields = {};
  fields.tm_sec = static_cast<int>(info.seconds);
  fields.tm_min = static_cast<int>(info.minutes);
  fields.tm_hour = static_cast<int>(hours);
  fields.tm_mday = static_cast<int>(info.dayOfMonth);
  fields.tm_mon = static_cast<int>(info.month) - 1;
  fields.tm_year = static_cast<int>(info.year) - 1900;
  // The fields are taken as UTC, matching gmtime_r in TimeInfoFromTime. A local-time conversion on
  // either side would shift the result by the zone offset.
  return static_cast<int64_t>(timegm(&fields));
}

void Ds1338ControlHal::ClearSystemBootCount() { SetSystemBootCount(0); }

void Ds1338ControlHal::SetSystemBootCount(unsigned int count) {
  // The register holds one byte, so the count wraps at 256: 257 is stored as 1.
  Ds1338WriteRegister(REG_BOOT_COUNT, static_cast<unsigned char>(count));
}

unsigned int Ds1338ControlHal::GetSystemBootCount() {
  unsigned char value = 0;
  Ds1338ReadRegister(REG_BOOT_COUNT, &value);
  return value;
}

int Ds1338ControlHal::Ds1338WriteRegister(unsigned char reg, unsigned char value) {
  return m_I2c.I2cWriteRegister(DS1338_ADDRESS, reg, value);
}

int Ds1338ControlHal::Ds1338ReadRegister(unsigned char reg, unsigned char* value) {
  return m_I2c.I2cReadRegister(DS1338_ADDRESS, reg, value);
}

// Returns 0 for acceptable fields and 1 otherwise, including for null. It guards both directions,
// before a time is written and after one is read. Years before 2000 pass here, and
// Ds1338_SetShutdownTime turns them away itself.
int Ds1338ControlHal::VerifyTimeParameters(const TimeInfo_t* info) {
  if (!info) return 1;
  if (info->year > 2099) return 1;
  if (info->month == 0 || info->month > 12) return 1;
  if (info->dayOfMonth == 0 || info->dayOfMonth > 31) return 1;
  if (info->twelveHourMode) {
    // A 12-hour clock runs from 1 to 12, so 0 is refused here although it is valid in 24-hour
    // mode.
    if (info->hours == 0 || info->hours > 12) return 1;
  } else if (info->hours > 23) {
    return 1;
  }
  if (info->minutes > 59) return 1;
  if (info->seconds > 59) return 1;
  return 0;
}

// Produces the 24-hour form, with pm left at 0. The tm structure counts months from 0 and years
// from 1900, hence the two additions; ReadStoredTime undoes them.
Ds1338ControlHal::TimeInfo_t Ds1338ControlHal::TimeInfoFromTime(int64_t t) {
  time_t when = static_cast<time_t>(t);
  struct tm fields = {};
  gmtime_r(&when, &fields);
  TimeInfo_t info = {};
  info.twelveHourMode = 0;
  info.dayOfWeek = static_cast<uint32_t>(fields.tm_wday);
  info.seconds = static_cast<uint32_t>(fields.tm_sec);
  info.minutes = static_cast<uint32_t>(fields.tm_min);
  info.hours = static_cast<uint32_t>(fields.tm_hour);
  info.dayOfMonth = static_cast<uint32_t>(fields.tm_mday);
  info.month = static_cast<uint32_t>(fields.tm_mon + 1);
  info.year = static_cast<uint32_t>(fields.tm_year + 1900);
  return info;
}

int Ds1338ControlHal::Ds1338_SetShutdownTime(const TimeInfo_t* info) {
  if (VerifyTimeParameters(info) != 0) return 1;
  // The year register holds two BCD digits of year - 2000: a clock before 2000 has no form.
  if (info->year < 2000) return 1;
  unsigned char hours;
  if (info->twelveHourMode) {
    // Bit 6 marks 12-hour mode and bit 5 the afternoon, so 11 PM is stored as 0x71 and 11 AM as
    // 0x51. In 24-hour mode bit 5 belongs to the tens digit instead: 23 is stored as 0x23.
    hours = static_cast<unsigned char>(ToBcd(info->hours) | 0x40);
    if (info->pm)
      hours |= 0x20;
    else
      hours &= static_cast<unsigned char>(~0x20);
  } else {
    hours = static_cast<unsigned char>(ToBcd(info->hours) & ~0x40);
  }
  Ds1338WriteRegister(REG_SECONDS, ToBcd(info->seconds));
  Ds1338WriteRegister(REG_MINUTES, ToBcd(info->minutes));
  Ds1338WriteRegister(REG_HOURS, hours);
  Ds1338WriteRegister(REG_DAY, ToBcd(info->dayOfMonth));
  Ds1338WriteRegister(REG_MONTH, ToBcd(info->month));
  Ds1338WriteRegister(REG_YEAR, ToBcd(info->year - 2000));
  return 0;
}

int Ds1338ControlHal::Ds1338_GetShutdownTime(TimeInfo_t* info) {
  if (!info) return 1;
  unsigned char regs[7] = {};
  bool ok = true;
  // All seven registers are read even after one fails, and a single failure rejects the set. The
  // caller's structure is filled only afterwards, so it never mixes fields from a partial read.
  for (unsigned char i = 0; i < 7; ++i) {
    if (Ds1338ReadRegister(static_cast<unsigned char>(REG_SECONDS + i), &regs[i]) != 0) ok = false;
  }
  if (!ok) return 1;
  // The fourth byte, regs[3], is skipped, and dayOfWeek is left as the caller had it.
  unsigned char sec = regs[0], min = regs[1], hour = regs[2], day = regs[4], month = regs[5], year = regs[6];
  // The mask drops bit 7, and 0x59 decodes to 5 * 10 + 9 = 59. Digits are not checked here: a
  // corrupt 0x7F gives 85, which VerifyTimeParameters later refuses.
  info->seconds = ((sec >> 4) & 0x07) * 10 + (sec & 0x0F);
  info->minutes = ((min >> 4) & 0x07) * 10 + (min & 0x0F);
  // The mode bit must be tested first because it decides what bit 5 means. 0x71 decodes to 11 with
  // pm set, while 0x23 decodes to 23.
  if (hour & 0x40) {
    info->twelveHourMode = 1;
    info->pm = (hour & 0x20) ? 1 : 0;
    info->hours = ((hour & 0x10) ? 10 : 0) + (hour & 0x0F);
  } else {
    info->twelveHourMode = 0;
    info->pm = 0;
    info->hours = ((hour >> 4) & 0x03) * 10 + (hour & 0x0F);
  }
  info->dayOfMonth = ((day >> 4) & 0x03) * 10 + (day & 0x0F);
  info->month = ((month & 0x10) ? 10 : 0) + (month & 0x0F);
  info->year = ((year >> 4) & 0x0F) * 10 + (year & 0x0F) + 2000;
  return 0;
}

// Body of the writer thread, a static function that receives the object as its argument. It writes
// before it waits, so the stored time is replaced as soon as the thread starts. The running flag
// is checked once per round, after each wait.
void* Ds1338ControlHal::SetSystemShutdownTime(void* self) {
  Ds1338ControlHal* hal = static_cast<Ds1338ControlHal*>(self);
  while (hal->m_Writer.Running()) {
    TimeInfo_t info = TimeInfoFromTime(static_cast<int64_t>(time(nullptr)));
    hal->Ds1338_SetShutdownTime(&info);
    hal->m_Writer.WaitTick(1000);
  }
  return nullptr;
}
