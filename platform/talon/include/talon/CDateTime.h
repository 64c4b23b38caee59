// CDateTime: date and time of the unit as the group "DateTime" at ".0": datetimeNow (UTC
// "YYYY-MM-DD HH:MM:SS", refreshed every second by a thread of its own),
// datetimeShutdownTime (the last-alive time given at start-up) and datetimeNtpInterval
// (ms). Thin: it never sets the clock and runs no NTP client (nothing leaves the unit);
// the interval is only recorded.
// Threads: its refresh thread; SetNtpUpdateUserIntervalMs from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Talon {

class CServerDataEngine;

class CDateTime {
 public:
  CDateTime(CServerDataEngine& engine, int64_t shutdownTime);
  ~CDateTime();
  CDateTime(const CDateTime&) = delete;
  CDateTime& operator=(const CDateTime&) = delete;

  void SetNtpUpdateUserIntervalMs(uint32_t ms);
  uint32_t GetNtpUpdateUserIntervalMs() const;

 private:
  void Refresh();

  CServerDataEngine& m_engine;
  mutable std::mutex m_lock;  // guards m_stop and m_ntpMs
  std::condition_variable m_wake;
  bool m_stop = false;
  uint32_t m_ntpMs = 3600000;
  std::thread m_thread;
};

}  // namespace Talon
