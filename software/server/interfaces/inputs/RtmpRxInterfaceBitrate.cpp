// The RTMP input's bitrate measurement and mux-rate lock (see RtmpRxInterface.h): every
// 2000 ms while started, the container's byte count gives the input rate, which opens or
// closes the packet output and, once five samples agree, locks the generator's rate.
#include "RtmpRxInterface.h"

#include <string>

void RtmpRxInterface::CalculateBitrate() {
  if (!m_UrlContainer) {
    m_BitrateCalculator.AddBytes(0);
    m_LastByteCount = 0;
    PublishAttached("rtmpinputTsBitrate", "0");
    PublishAttached("rtmpinputTsSync", "2");
    return;
  }
  const uint64_t total = m_UrlContainer->GetTotalBytes();
  // A total below the last one (a count that started again) is all new.
  const uint64_t now = Wall27M();
  m_BitrateCalculator.AddBytes(total >= m_LastByteCount ? total - m_LastByteCount : total, now);
  m_LastByteCount = total;
  const uint64_t rate = m_BitrateCalculator.CalculateBitrate(now);
  m_RxBitrate.store(rate);
  const bool inSync = rate != 0 && m_UrlContainer->GetState() == Vireo::UrlContainer::StateReceiving;
  m_TsOutputInSync.store(inSync);
  PublishAttached("rtmpinputTsBitrate", std::to_string(rate));
  PublishAttached("rtmpinputTsSync", inSync ? "1" : "2");
  if (rate == 0) {
    m_BitrateLocked = false;
    return;
  }
  if (!m_BitrateLocked) {
    uint64_t mean = 0;
    if (!MonitorInputBitrate(rate, mean)) return;
    m_BitrateLocked = true;
    m_LockedBitrate = mean;
    m_MuxRate = mean / 1000000 * 1000000 + m_MuxRateHeadroom;
    m_Log.debug("update udp output muxrate %lld", static_cast<long long>(m_MuxRate));
    m_TsGenerator->SetBitrate(m_MuxRate > MIN_MUX_RATE ? m_MuxRate : MIN_MUX_RATE);
    return;
  }
  const uint64_t drift = m_LockedBitrate > rate ? m_LockedBitrate - rate : rate - m_LockedBitrate;
  if (drift > m_BitrateDriftLimit) m_BitrateLocked = false;
}

bool RtmpRxInterface::MonitorInputBitrate(uint64_t sample, uint64_t& mean) {
  if (m_BitrateSamples.size() >= m_BitrateSampleCount) m_BitrateSamples.pop_front();
  m_BitrateSamples.push_back(sample);
  if (m_BitrateSamples.size() != m_BitrateSampleCount) return false;
  uint64_t sum = 0;
  for (uint64_t s : m_BitrateSamples) sum += s;
  const uint64_t windowMean = sum / m_BitrateSampleCount;
  for (uint64_t s : m_BitrateSamples) {
    const uint64_t distance = s > windowMean ? s - windowMean : windowMean - s;
    if (distance >= m_BitrateTolerance) return false;
  }
  mean = windowMean;
  return true;
}
