// Bm8563ControlHal: the BM8563 real-time clock (I2C 0x51). Its alarm registers 0x09-0x0B
// keep the last-alive time as a 22-bit offset in seconds from the start of a month (the
// base month is kept in the saved variables bm8563ShutdownYear/Month of group "Bm8563"),
// register 0x0C the boot count.
// Threads: built, initialised and asked on the server's start-up thread; the writer
// thread rewrites the time once a second and alone changes m_ShutdownBaseTime after
// Initialize (the start-up read is done before it starts). Handler calls only log.
#pragma once

#include "RtcChipControlHal.h"
#include "RtcWriter.h"
#include "talon/COid.h"
#include "talon/IManagedEventSink.h"
#include "talon/ITalonHandler.h"

#include <cstdint>
#include <ctime>
#include <log4cpp/Category.hh>
#include <string>

class I2cCommunicator;
namespace Talon {
class CServerDataEngine;
}

class Bm8563ControlHal : public Talon::ITalonHandler, public Talon::IManagedEventSink, public RtcChipControlHal {
 public:
  static const unsigned short BM8563_ADDRESS = 0x51;
  static const unsigned char REG_SHUTDOWN_HIGH = 0x09;
  static const unsigned char REG_SHUTDOWN_MID = 0x0A;
  static const unsigned char REG_SHUTDOWN_LOW = 0x0B;
  static const unsigned char REG_BOOT_COUNT = 0x0C;

  Bm8563ControlHal(Talon::CServerDataEngine& engine, I2cCommunicator& i2c);
  ~Bm8563ControlHal() override;
  Bm8563ControlHal(const Bm8563ControlHal&) = delete;
  Bm8563ControlHal& operator=(const Bm8563ControlHal&) = delete;

  void Initialize() override;
  void ClearSystemBootCount() override;
  int64_t GetSystemShutdownTime() override;

  void SetupDG();
  void SetSystemBootCount(unsigned int count);
  unsigned int GetSystemBootCount();

  // One writer round: the month base (publishing a new one), then the offset registers.
  // 1 for a null time, else 0.
  int Bm8563_SetShutdownTime(const time_t* t);
  // Reads the stored time; 1 for a null time or a failed register read, else 0 (and the
  // time is published as bm8563ShutdownTime).
  int Bm8563_GetShutdownTime(time_t* t);

  int Bm8563WriteRegister(unsigned char reg, unsigned char value);
  int Bm8563ReadRegister(unsigned char reg, unsigned char* value);

  static time_t GetSystemShutdownBaseTime(const time_t* t);
  static time_t GetSystemShutdownBaseTime(int year, int month);
  static uint32_t Uint32ToRegShutdownValue(uint32_t offset);
  static uint32_t RegShutdownValueToUint32(uint32_t reg);

  time_t GetShutdownBaseTime() const { return m_ShutdownBaseTime; }

  void ExecuteOp(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;
  void HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                   const std::string& newVal, const Talon::CParam& extra) override;

 private:
  static void* SetSystemShutdownTime(void* self);
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine);
  void HandleVars(const std::string& label, const std::string& instance, const std::string& value);
  // The start-up read: 0 when the base month is not saved or a register read fails.
  int64_t ReadStoredTime();

  I2cCommunicator& m_I2c;
  Talon::CServerDataEngine& m_Engine;
  RtcWriter m_Writer;  // the running flag and the writer thread
  Talon::COid m_Oid;
  time_t m_ShutdownBaseTime;
  bool m_BaseSaved;        // a base month was restored from the saved variables
  bool m_StartupReadDone;  // m_StoredTime holds the start-up read
  int64_t m_StoredTime;
  log4cpp::Category& m_Log;
};
