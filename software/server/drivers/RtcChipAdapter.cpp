// Real-time clock adapter: chip detection from the kernel's RTC folders, driver ownership.
// Threads: see the header.
#include "RtcChipAdapter.h"

#include "Bm8563ControlHal.h"
#include "Ds1338ControlHal.h"
#include "I2cCommunicator.h"
#include "sysenv/SysPath.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"

#include <cstdlib>
#include <unistd.h>

// Picks the clock driver by checking which kernel RTC folder exists, then hands boot-count and
// shutdown-time requests to that driver. Construction touches no hardware: Initialize must run
// first, and until it has found a chip the requests do nothing or return 0. Framework operations
// pass from ExecuteOp through HandleOps to HandleVars, which only logs them.
RtcChipAdapter::RtcChipAdapter(Talon::CServerDataEngine& engine, I2cCommunicator& i2c)
    : m_I2c(i2c),
      m_Engine(engine),
      m_Type(RTC_NONE),
      m_Log(log4cpp::Category::getInstance("kestrel52.rtccchipadapter")) {}

// The driver was built on references the adapter does not own, so the I2C object and the engine
// must outlive it.
RtcChipAdapter::~RtcChipAdapter() { m_Driver.reset(); }

void RtcChipAdapter::Initialize() {
  // Only a successful call is final. If no chip was found m_Driver is still null, so another call
  // adds both paths again and repeats the probe; the duplicates do not change which entry matches
  // first.
  if (m_Driver) return;  // the chip is fixed by the first call
  // The paths must be added before the probe, and their order is the priority: BM8563 wins if both
  // folders exist.
  AddChipVerifyPath(RTC_BM8563, "/sys/devices/soc0/amba/e0004000.i2c/i2c-0/0-0051/rtc");
  AddChipVerifyPath(RTC_DS1338, "/sys/devices/soc0/amba/e0004000.i2c/i2c-0/0-0068/rtc");
  m_Type = GetCurrentRtcChip();
  switch (m_Type) {
    case RTC_BM8563:
      m_Driver.reset(new Bm8563ControlHal(m_Engine, m_I2c));
      m_Log.info("chip type is BM8563\n");
      break;
    case RTC_DS1338:
      m_Driver.reset(new Ds1338ControlHal(m_I2c));
      m_Log.info("chip type is DS1338\n");
      break;
    default:
      m_Log.error("rtc chip not found\n");
      // Leaves early because m_Driver is null here and the call below would dereference it.
      return;
  }
  // The driver reads the previous run's last-alive time here, before its writer thread starts to
  // overwrite it.
  m_Driver->Initialize();
}

void RtcChipAdapter::AddChipVerifyPath(RTC_TYPE type, const std::string& path) {
  m_VerifyPaths.push_back(ST_RTC_CHIP_VERIFY{type, path});
}

RtcChipAdapter::RTC_TYPE RtcChipAdapter::GetCurrentRtcChip() {
  for (const ST_RTC_CHIP_VERIFY& entry : m_VerifyPaths) {
    // F_OK tests only that the folder exists; nothing in it is read.
    if (::access(SysEnv::Path(entry.path).c_str(), F_OK) == 0) return entry.type;
  }
  return RTC_NONE;
}

void RtcChipAdapter::ClearSystemBootCount() {
  if (m_Driver) m_Driver->ClearSystemBootCount();
}

int64_t RtcChipAdapter::GetSystemShutdownTime() { return m_Driver ? m_Driver->GetSystemShutdownTime() : 0; }

void RtcChipAdapter::ExecuteOp(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) {
  HandleOps(op, txn, engine);
}

void RtcChipAdapter::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), op.Inst().OidStr(), op.Value().ToString(""));
}

void RtcChipAdapter::HandleVars(const std::string& label, const std::string&, const std::string& value) {
  m_Log.debug("%s() lable: %s value:%d", "HandleVars", label.c_str(),
              static_cast<unsigned int>(std::strtoul(value.c_str(), nullptr, 10)));
}

void RtcChipAdapter::HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                                 const std::string& newVal, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), inst.OidStr().c_str(),
              oldVal.c_str(), newVal.c_str());
}
