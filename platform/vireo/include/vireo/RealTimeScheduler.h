// The scheduling switch of the real-time frame schedulers: while disabled they drop every
// frame. Threads: any thread switches; the flag is an atomic.
#pragma once

#include <atomic>

namespace Vireo {

class RealTimeScheduler {
 public:
  RealTimeScheduler() : m_Enabled(true) {}
  virtual ~RealTimeScheduler() {}

  void EnableSchedule(bool enable) { m_Enabled.store(enable); }
  bool IsScheduleEnabled() const { return m_Enabled.load(); }

 private:
  std::atomic<bool> m_Enabled;
};

}  // namespace Vireo
