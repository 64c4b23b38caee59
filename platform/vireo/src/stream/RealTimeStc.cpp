// Wall-clock anchored system time clock.
#include "vireo/RealTimeStc.h"

namespace Vireo {

// Ties one stream time to one wall tick count and converts both ways from that pair, which the
// lock keeps consistent. An update with an invalid time leaves the earlier anchor in place;
// without an anchor the conversions return an invalid Pcr or false.
void RealTimeStc::UpdateClock(const Pcr& streamTime, const Pcr& wallTime) {
  if (!wallTime.IsValid()) return;
  UpdateClock(streamTime, wallTime.GetValue());
}

void RealTimeStc::UpdateClock(const Pcr& streamTime, uint64_t wallTicks) {
  if (!streamTime.IsValid()) return;
  std::lock_guard<std::mutex> guard(m_Lock);
  m_AnchorStream = streamTime;
  m_AnchorWall = wallTicks;
}

bool RealTimeStc::IsSet() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_AnchorStream.IsValid();
}

Pcr RealTimeStc::GetStreamTime(uint64_t wallTicks) const {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (!m_AnchorStream.IsValid()) return Pcr();
  // Two branches, because the tick difference is unsigned and must not go below 0.
  if (wallTicks >= m_AnchorWall) return m_AnchorStream + (wallTicks - m_AnchorWall);
  return m_AnchorStream - (m_AnchorWall - wallTicks);
}

bool RealTimeStc::GetWallTime(const Pcr& streamTime, uint64_t& wallTicks) const {
  if (!streamTime.IsValid()) return false;
  std::lock_guard<std::mutex> guard(m_Lock);
  if (!m_AnchorStream.IsValid()) return false;
  int64_t d = m_AnchorStream.SignedDiffTo(streamTime);
  // A stream time from before wall tick 0 gives 0: with the anchor at 100, d = -150 would
  // otherwise wrap.
  if (d < 0 && static_cast<uint64_t>(-d) > m_AnchorWall)
    wallTicks = 0;
  else
    wallTicks = static_cast<uint64_t>(static_cast<int64_t>(m_AnchorWall) + d);
  return true;
}

}  // namespace Vireo
