// Date and time of the unit (see CDateTime.h).
#include "talon/CDateTime.h"

#include <chrono>
#include <string>

#include "talon/CDataEngine.h"
#include "talon/CServerDataEngine.h"
#include "talon/CServiceModel.h"

namespace Talon {

// Publishes the unit's time as a status variable that a background thread rewrites about once a
// second, beside the shutdown time and the NTP interval. The constructor creates the group with
// its first values before it starts the thread, so Refresh has a variable to update. The
// destructor sets m_stop under m_lock, wakes the thread and joins it; m_lock also guards m_ntpMs.
CDateTime::CDateTime(CServerDataEngine& engine, int64_t shutdownTime) : m_engine(engine) {
  using V = CServiceModel::Var_t;
  CServiceModel::DeclareGroupOnce(
      "DateTime", false, false,
      {V{"datetimeNow", SCHEMA_STATUS, VAR_TYPE_STRING, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR},
       V{"datetimeShutdownTime", SCHEMA_STATUS, VAR_TYPE_INT, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR},
       V{"datetimeNtpInterval", SCHEMA_STATUS, VAR_TYPE_INT, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR}});
  CParam init(PARAM_OBJECT);
  init["datetimeNow"] = CServiceModel::NowText();
  init["datetimeShutdownTime"] = std::to_string(shutdownTime);
  init["datetimeNtpInterval"] = std::to_string(m_ntpMs);
  m_engine.CreateGroup("DateTime", COid(0), nullptr, init, CParam(), CParam());
  m_thread = std::thread(&CDateTime::Refresh, this);
}

CDateTime::~CDateTime() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

void CDateTime::SetNtpUpdateUserIntervalMs(uint32_t ms) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ntpMs = ms;
  }
  m_engine.UpdateVar("datetimeNtpInterval", COid(0), std::to_string(ms));
}

uint32_t CDateTime::GetNtpUpdateUserIntervalMs() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_ntpMs;
}

void CDateTime::Refresh() {
  CDataEngine::AttachThread();
  std::unique_lock<std::mutex> lock(m_lock);
  while (!m_stop) {
    // The engine is called without m_lock, so a slow update does not hold up the destructor's stop
    // request or the interval's accessors.
    lock.unlock();
    m_engine.UpdateVar("datetimeNow", COid(0), CServiceModel::NowText());
    lock.lock();
    // The predicate ends the wait at once on a stop, even one set during the update above.
    m_wake.wait_for(lock, std::chrono::seconds(1), [&] { return m_stop; });
  }
  CDataEngine::DetachThread();
}

}  // namespace Talon
