// Timing jitter of transmitted frames (see NetTimeImpairer.h).
#include "vireo/NetTimeImpairer.h"

#include <cmath>

namespace Vireo {

// Delays frames by a periodic wave computed from their own timestamps, so equal stamps and
// settings give equal delays. ImpairFrame copies the settings under the lock and calls the
// subscribers without it.
void NetTimeImpairer::Configure(const Config_t& config) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Config = config;
}

uint64_t NetTimeImpairer::GetDelay(const Config_t& config, uint64_t stamp) {
  if (!config.enabled || config.period == 0) return 0;
  uint64_t period = static_cast<uint64_t>(config.period) * 1000;
  double phase = static_cast<double>(stamp % period) / static_cast<double>(period);
  double amplitude = 1000.0 * (phase < 0.5 ? config.amplitude : config.secondAmplitude);
  double level;  // 0..1 over each half period
  double half = phase < 0.5 ? phase * 2.0 : (phase - 0.5) * 2.0;
  switch (config.shape) {
    case ShapeSquare:
      level = 1.0;
      break;
    case ShapeTriangle:
      // Rises to 1 at the middle of each half period and falls back. With period 10 and amplitude
      // 2, stamp 2500 has phase 0.25, half 0.5 and level 1: a delay of 2000.
      level = half < 0.5 ? half * 2.0 : (1.0 - half) * 2.0;
      break;
    default:
      level = std::sin(half * 3.14159265358979323846);
      break;
  }
  return static_cast<uint64_t>(amplitude * level);
}

void NetTimeImpairer::ImpairFrame(const EthFrame& frame) {
  Config_t config;
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    config = m_Config;
  }
  if (!config.enabled) {
    m_Subscribers(frame);
    return;
  }
  uint64_t stamp = frame.GetTimestamp() + GetDelay(config, frame.GetTimestamp());
  // Keeps the order when the delay drops: 4900 delayed by 2000 gives 6900, so an undelayed 5000 is
  // raised to 6900.
  if (stamp < m_LastStamp) stamp = m_LastStamp;
  m_LastStamp = stamp;
  EthFrame out(frame);
  out.SetTimestamp(stamp);
  m_Subscribers(out);
}

}  // namespace Vireo
