// RtcChipAdapter: finds which real-time clock is fitted on I2C bus 0 (BM8563 at 0x51 or
// DS1338 at 0x68, known by their kernel RTC sysfs folders), owns its driver and forwards
// the server's requests; without a chip every request is a no-operation.
// Threads: built, initialised and asked on the server's start-up thread; the driver runs
// its own writer thread. The framework handler operations only log.
#pragma once

#include "RtcChipControlHal.h"
#include "talon/IManagedEventSink.h"
#include "talon/ITalonHandler.h"

#include <cstdint>
#include <list>
#include <log4cpp/Category.hh>
#include <memory>
#include <string>

class I2cCommunicator;
namespace Talon {
class CServerDataEngine;
}

class RtcChipAdapter : public Talon::ITalonHandler, public Talon::IManagedEventSink {
 public:
  enum RTC_TYPE : int { RTC_NONE = 0, RTC_BM8563 = 1, RTC_DS1338 = 2 };

  struct ST_RTC_CHIP_VERIFY {
    RTC_TYPE type;
    std::string path;  // a system path, resolved under the path root when checked
  };

  RtcChipAdapter(Talon::CServerDataEngine& engine, I2cCommunicator& i2c);
  ~RtcChipAdapter() override;
  RtcChipAdapter(const RtcChipAdapter&) = delete;
  RtcChipAdapter& operator=(const RtcChipAdapter&) = delete;

  void Initialize();
  void AddChipVerifyPath(RTC_TYPE type, const std::string& path);
  RTC_TYPE GetCurrentRtcChip();
  void ClearSystemBootCount();
  int64_t GetSystemShutdownTime();

  // The chip found by Initialize (0 before it or when none answered).
  RTC_TYPE GetRtcType() const { return m_Type; }

  void ExecuteOp(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;
  void HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                   const std::string& newVal, const Talon::CParam& extra) override;

 private:
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine);
  void HandleVars(const std::string& label, const std::string& instance, const std::string& value);

  I2cCommunicator& m_I2c;
  Talon::CServerDataEngine& m_Engine;
  std::list<ST_RTC_CHIP_VERIFY> m_VerifyPaths;
  RTC_TYPE m_Type;
  std::unique_ptr<RtcChipControlHal> m_Driver;  // set only when a chip was found
  log4cpp::Category& m_Log;
};
