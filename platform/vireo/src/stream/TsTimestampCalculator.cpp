// Rate-derived packet stamps (see TsTimestampCalculator.h).
#include "vireo/TsTimestampCalculator.h"

#include "Time.h"
#include "vireo/Pcr.h"

namespace Vireo {

namespace {
constexpr uint64_t kRestartBehindTicks = Pcr::CLOCK_FREQUENCY;  // a pause of 1 s starts a new run
}

TsTimestampCalculator::TsTimestampCalculator(Clock_t clock)
    : m_Clock(clock ? clock : Clock_t(&XP::Time::GetTicks27M)) {}

void TsTimestampCalculator::SetBitrate(uint32_t bitrate) {
  m_Bitrate.store(bitrate);
  m_Restart.store(true);
}

void TsTimestampCalculator::AddPacket(const TsPacket& packet) {
  uint32_t rate = m_Bitrate.load(std::memory_order_relaxed);
  if (rate == 0) {
    m_Dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  uint64_t now = m_Clock();
  // Stamp n of a run: anchor + n x 188 x 8 x 27e6 / rate, split to stay within 64 bits.
  const uint64_t bitsPerPacket = TsPacket::SIZE * 8;
  uint64_t stamp = 0;
  bool restart = m_Restart.exchange(false) || rate != m_RunRate;
  if (!restart) {
    uint64_t bits = m_Count * bitsPerPacket;
    stamp = m_Anchor + (bits / rate) * Pcr::CLOCK_FREQUENCY + (bits % rate) * Pcr::CLOCK_FREQUENCY / rate;
    if (stamp + kRestartBehindTicks < now) restart = true;
  }
  if (restart) {
    m_Anchor = now;
    m_RunRate = rate;
    m_Count = 0;
    stamp = now;
  }
  ++m_Count;
  m_Subscribers(packet, stamp);
}

}  // namespace Vireo
