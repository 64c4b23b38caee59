// Sliding-window bit rate over time buckets (see BitrateCalculator.h).
#include "vireo/BitrateCalculator.h"

#include "Time.h"
#include "vireo/Pcr.h"

namespace Vireo {

namespace {
// Counts bytes in a ring of time buckets, each about a sixteenth of the window long, and turns the
// buckets still inside the window into bits per second. AddBytes tags a bucket with its time slot
// and clears it when the ring comes round to it again; CalculateBitrate only reads. Reset moves
// the stamp from which IsStable measures and before which the rate ignores buckets.
constexpr uint64_t kTicksPerMs = Pcr::CLOCK_FREQUENCY / 1000;
}

BitrateCalculator::BitrateCalculator(uint32_t windowMs)
    : m_WindowMs(windowMs ? windowMs : 1),
      m_WindowTicks(static_cast<uint64_t>(m_WindowMs) * kTicksPerMs),
      m_BucketTicks(m_WindowTicks / 16 ? m_WindowTicks / 16 : 1),
      m_ResetStamp(XP::Time::GetTicks27M()) {}

void BitrateCalculator::AddBytes(uint64_t bytes) { AddBytes(bytes, XP::Time::GetTicks27M()); }

void BitrateCalculator::AddBytes(uint64_t bytes, uint64_t stamp) {
  // The added 1 keeps tag 0 free to mean an empty bucket, even for stamp 0.
  uint64_t tag = stamp / m_BucketTicks + 1;
  Bucket_t& b = m_Buckets[tag % kBuckets];
  if (b.tag.load(std::memory_order_acquire) != tag) {
    b.bytes.store(0, std::memory_order_relaxed);
    b.last.store(stamp, std::memory_order_relaxed);
    // Stored last with release order, so a reader that sees the new tag also sees the cleared
    // count.
    b.tag.store(tag, std::memory_order_release);
  }
  b.bytes.fetch_add(bytes, std::memory_order_relaxed);
  if (stamp > b.last.load(std::memory_order_relaxed)) b.last.store(stamp, std::memory_order_relaxed);
}

uint64_t BitrateCalculator::CalculateBitrate() const { return CalculateBitrate(XP::Time::GetTicks27M()); }

uint64_t BitrateCalculator::CalculateBitrate(uint64_t now) const {
  uint64_t windowStart = now > m_WindowTicks ? now - m_WindowTicks : 0;
  uint64_t resetStamp = m_ResetStamp.load(std::memory_order_acquire);
  uint64_t total = 0, oldestBytes = 0, oldestLast = UINT64_MAX;
  unsigned int found = 0;
  for (const Bucket_t& b : m_Buckets) {
    if (b.tag.load(std::memory_order_acquire) == 0) continue;
    uint64_t last = b.last.load(std::memory_order_relaxed);
    if (last < windowStart || last < resetStamp || last > now) continue;
    uint64_t bytes = b.bytes.load(std::memory_order_relaxed);
    ++found;
    total += bytes;
    if (last < oldestLast) {
      oldestLast = last;
      oldestBytes = bytes;
    }
  }
  if (found == 0) return 0;
  uint64_t start;
  // With a 1000 ms window, 1000 bytes last stamped at 27,000,000 and 2000 newer bytes, read at
  // 54,000,000, give 2000 * 8 bits over one second, 16000 bit/s.
  if (found >= 2) {
    // The oldest bucket's bytes came before its last stamp: it only marks the start.
    total -= oldestBytes;
    start = oldestLast;
  } else {
    start = resetStamp > windowStart ? resetStamp : windowStart;
  }
  if (now <= start) return 0;
  // Floating point, because bytes * 8 * 27,000,000 would pass 64 bits at about 85 GB.
  double bits = static_cast<double>(total) * 8.0 * static_cast<double>(Pcr::CLOCK_FREQUENCY);
  return static_cast<uint64_t>(bits / static_cast<double>(now - start));
}

bool BitrateCalculator::IsStable() const { return IsStable(XP::Time::GetTicks27M()); }

bool BitrateCalculator::IsStable(uint64_t now) const {
  return now >= m_ResetStamp.load(std::memory_order_acquire) + m_WindowTicks;
}

void BitrateCalculator::Reset() { Reset(XP::Time::GetTicks27M()); }

void BitrateCalculator::Reset(uint64_t now) {
  // Clearing the tag is enough: the next AddBytes finds a mismatch and zeroes the count itself.
  for (Bucket_t& b : m_Buckets) b.tag.store(0, std::memory_order_release);
  m_ResetStamp.store(now, std::memory_order_release);
}

}  // namespace Vireo
