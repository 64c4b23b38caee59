// Re-stamping of frames onto real time (see NetRealTimeScheduler.h).
#include "vireo/NetRealTimeScheduler.h"

#include "Time.h"

namespace Vireo {

// Moves frame timestamps onto a microsecond clock by adding one offset, which keeps the spacing of
// the frames, and hands on a re-stamped copy.
NetRealTimeScheduler::NetRealTimeScheduler(Clock_t clock)
    : m_Clock(clock ? clock : Clock_t(&XP::Time::GetTicks1M)) {}

void NetRealTimeScheduler::TransmitFrames(bool transmit) {
  if (transmit && !m_Transmit.load()) m_Resync.store(true);
  m_Transmit.store(transmit);
}

void NetRealTimeScheduler::ScheduleFrame(const EthFrame& frame) {
  if (!m_Transmit.load() || !IsScheduleEnabled()) {
    m_Dropped.fetch_add(1);
    return;
  }
  int64_t now = static_cast<int64_t>(m_Clock());
  int64_t stamp = static_cast<int64_t>(frame.GetTimestamp());
  int64_t mapped = stamp + m_Offset;
  // The first frame after transmission starts, or one mapped more than kResyncUs away from now,
  // sets a new offset: stamp 1000 at clock 501000 gives 500000, and stamp 3000 then leaves as
  // 503000.
  if (m_Resync.exchange(false) || mapped < now - static_cast<int64_t>(kResyncUs) ||
      mapped > now + static_cast<int64_t>(kResyncUs)) {
    m_Offset = now - stamp;
    mapped = now;
  }
  EthFrame out(frame);
  out.SetTimestamp(static_cast<uint64_t>(mapped));
  m_Subscribers(out);
}

}  // namespace Vireo
