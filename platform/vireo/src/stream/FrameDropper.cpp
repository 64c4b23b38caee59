// Configured frame dropping (see FrameDropper.h).
#include "vireo/FrameDropper.h"

#include "Time.h"

namespace Vireo {

// Passes each frame to the subscribers or drops it, at a one-off request or for the first
// dropCount frames of each period; subscribers are called with m_Lock released.
FrameDropper::FrameDropper(Clock_t clock) : m_Clock(clock ? clock : Clock_t(&XP::Time::GetTicks1M)) {}

void FrameDropper::Configure(const Config_t& config) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Config = config;
  m_PeriodStart = m_Clock();
  m_DroppedInPeriod = 0;
}

void FrameDropper::DropFrame(const EthFrame& frame) {
  bool drop = m_DropOne.exchange(false);
  if (!drop) {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Config.enabled && m_Config.dropCount > 0) {
      uint64_t now = m_Clock();
      uint64_t period = static_cast<uint64_t>(m_Config.dropPeriod) * 1000;
      if (period == 0 || now >= m_PeriodStart + period) {
        // Keeps the period grid instead of restarting at now: start 0, period 1,000,000 and now
        // 2,300,000 give 2,000,000. A zero period restarts at every frame, so each one reaching
        // here is dropped.
        m_PeriodStart = period ? now - (now - m_PeriodStart) % period : now;
        m_DroppedInPeriod = 0;
      }
      if (m_DroppedInPeriod < m_Config.dropCount) {
        ++m_DroppedInPeriod;
        drop = true;
      }
    }
  }
  if (drop) {
    m_Dropped.fetch_add(1);
    return;
  }
  m_Subscribers(frame);
}

}  // namespace Vireo
