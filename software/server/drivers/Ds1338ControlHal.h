// Ds1338ControlHal: the DS1338 real-time clock (I2C 0x68). Its battery-backed RAM keeps
// the boot count (0x08) and the last-alive time as BCD calendar fields (0x0C-0x12).
// Threads: built, initialised and asked on the server's start-up thread; the writer
// thread rewrites the time once a second (the start-up read is done before it starts).
#pragma once

#include "RtcChipControlHal.h"
#include "RtcWriter.h"

#include <cstdint>
#include <log4cpp/Category.hh>

class I2cCommunicator;

class Ds1338ControlHal : public RtcChipControlHal {
 public:
  static const unsigned short DS1338_ADDRESS = 0x68;
  static const unsigned char REG_BOOT_COUNT = 0x08;
  static const unsigned char REG_SECONDS = 0x0C;
  static const unsigned char REG_MINUTES = 0x0D;
  static const unsigned char REG_HOURS = 0x0E;
  static const unsigned char REG_WEEKDAY = 0x0F;
  static const unsigned char REG_DAY = 0x10;
  static const unsigned char REG_MONTH = 0x11;
  static const unsigned char REG_YEAR = 0x12;

  struct TimeInfo_t {
    uint32_t twelveHourMode;
    uint32_t pm;  // meaningful in twelve-hour mode
    uint32_t dayOfWeek;
    uint32_t seconds;
    uint32_t minutes;
    uint32_t hours;
    uint32_t dayOfMonth;
    uint32_t month;  // 1-12
    uint32_t year;   // full, such as 2026
  };

  explicit Ds1338ControlHal(I2cCommunicator& i2c);
  ~Ds1338ControlHal() override;
  Ds1338ControlHal(const Ds1338ControlHal&) = delete;
  Ds1338ControlHal& operator=(const Ds1338ControlHal&) = delete;

  void Initialize() override;
  void ClearSystemBootCount() override;
  int64_t GetSystemShutdownTime() override;

  void SetSystemBootCount(unsigned int count);
  unsigned int GetSystemBootCount();

  // Nonzero when the record is missing or a field is out of range.
  static int VerifyTimeParameters(const TimeInfo_t* info);
  // 1 (nothing written) for an invalid record, else 0.
  int Ds1338_SetShutdownTime(const TimeInfo_t* info);
  // 1 for a null record or a failed register read, else 0.
  int Ds1338_GetShutdownTime(TimeInfo_t* info);
  // The UTC calendar fields of t as a 24-hour record.
  static TimeInfo_t TimeInfoFromTime(int64_t t);

  int Ds1338WriteRegister(unsigned char reg, unsigned char value);
  int Ds1338ReadRegister(unsigned char reg, unsigned char* value);

 private:
  static void* SetSystemShutdownTime(void* self);
  int64_t ReadStoredTime();

  I2cCommunicator& m_I2c;
  RtcWriter m_Writer;  // the running flag and the writer thread
  log4cpp::Category& m_Log;
  bool m_StartupReadDone;
  int64_t m_StoredTime;
};
