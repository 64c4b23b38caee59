// Bit rate of what is counted into it, over a sliding window. Bytes are counted into time
// buckets (1/16 of the window) with the stamp they come with: 27 MHz ticks of
// XP::Time::GetTicks27M, the packet stamps' unit (now when none is given). The rate is the
// bytes counted after the oldest bucket still inside the window, over the time from that
// bucket's last stamp to now, so a caller that adds one sample per period (a byte total
// every 2000 ms) gets the mean of the periods in the window whatever the jitter of its
// timer, and a stream that stops reads 0 one window later. IsStable: a whole window has
// passed since Reset (or construction).
// Threads: made for one adding thread, one reading thread and one resetting thread at once;
// every field is an atomic and AddBytes takes no lock. A concurrent Reset may keep a byte
// count added at the same moment.
#pragma once

#include <atomic>
#include <cstdint>

namespace Vireo {

class BitrateCalculator {
 public:
  explicit BitrateCalculator(uint32_t windowMs = 4000);

  void AddBytes(uint64_t bytes);
  void AddBytes(uint64_t bytes, uint64_t stamp);

  // bit/s at now (or at the given 27 MHz time).
  uint64_t CalculateBitrate() const;
  uint64_t CalculateBitrate(uint64_t now) const;
  bool IsStable() const;
  bool IsStable(uint64_t now) const;
  void Reset();
  void Reset(uint64_t now);

  uint32_t GetWindowMs() const { return m_WindowMs; }

 private:
  static constexpr unsigned int kBuckets = 32;
  struct Bucket_t {
    std::atomic<uint64_t> tag{0};    // bucket number + 1; 0 empty
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> last{0};   // latest stamp counted in it
  };

  const uint32_t m_WindowMs;
  const uint64_t m_WindowTicks;
  const uint64_t m_BucketTicks;
  Bucket_t m_Buckets[kBuckets];
  std::atomic<uint64_t> m_ResetStamp;
};

}  // namespace Vireo
