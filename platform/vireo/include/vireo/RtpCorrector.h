// RTP sequence handling on receive: duplicates are dropped, datagrams that arrive early are
// held in a small window until the gap before them fills, and the four counters are kept.
// The rules, for a datagram of sequence s, d = s - next (16-bit, signed), W = kWindow:
//
//   | case                         | action                                 | counts          |
//   |------------------------------|----------------------------------------|-----------------|
//   | first datagram               | pass, next = s + 1                     |                 |
//   | d = 0                        | pass, then every held one that follows | out of order 1  |
//   |                              |                                        | when any held   |
//   | 1 <= d < W, not held         | hold; when d = W - 1 the window is full| lost 1 per      |
//   |                              | and the oldest missing one is given up;| sequence given  |
//   |                              | held ones that now follow pass         | up              |
//   | 1 <= d < W, already held     | drop                                   | duplicate 1     |
//   | d >= W, or d < -W            | held ones pass, pass s, next = s + 1   | discontinuity 1 |
//   |                              | (a jump: resynchronise, no loss)       |                 |
//   | -W <= d < 0, passed before   | drop                                   | duplicate 1     |
//   | -W <= d < 0, given up as lost| drop (too late to pass in order)       | out of order 1  |
//
// In-order datagrams are never delayed. Wrap-around at 65535 is part of the arithmetic.
// Two more rules when the caller gives the SSRC and its clock (ms):
//   - nothing is held longer than kMaxHoldMs: Expire (and each Put) gives up the gaps in
//     front of a datagram held that long (lost 1 each) and passes what is held, so a sender
//     that pauses behind a hole does not leave stale data to arrive after the pause;
//   - another SSRC is another sender (a restart): what is held passes, the state starts
//     afresh with its first datagram (discontinuity 1), so its numbers are never taken for
//     duplicates of the old sender's.
// Items are opaque to it (the datagram's TS payload). Threads: one thread puts and expires;
// counters are read with GetCounters from any thread (atomics).
#pragma once

#include <atomic>
#include <cstdint>

#include "CSlice.h"

namespace Vireo {

class RtpCorrector {
 public:
  struct RtpCounters_t {
    uint32_t lost = 0;
    uint32_t duplicate = 0;
    uint32_t outOfOrder = 0;
    uint32_t discontinuity = 0;
  };
  typedef XP::CSlice<unsigned char> Item_t;

  static constexpr unsigned int kWindow = 8;
  static constexpr unsigned int kHistory = 64;  // sequences remembered as passed or lost
  static constexpr unsigned int kMaxHoldMs = 50;

  RtpCorrector() { Reset(); }

  // Puts one datagram; emit(const Item_t&) is called for every datagram that passes, in
  // sequence order, on this thread.
  template <typename Emit>
  void Put(uint16_t sequence, const Item_t& item, Emit&& emit);
  // The same for a datagram of the given SSRC arriving at nowMs (any monotonic ms clock).
  template <typename Emit>
  void Put(uint16_t sequence, uint32_t ssrc, uint64_t nowMs, const Item_t& item, Emit&& emit);
  // Passes what has been held kMaxHoldMs or longer at nowMs, giving up the gaps before it;
  // called by the receiving thread also when no datagram comes.
  template <typename Emit>
  void Expire(uint64_t nowMs, Emit&& emit);

  // Passes every held datagram in order (a stop, a reconfiguration) and forgets the state.
  template <typename Emit>
  void Flush(Emit&& emit);
  void Reset();

  RtpCounters_t GetCounters(bool reset = false);

 private:
  template <typename Emit>
  void Pass(uint16_t sequence, const Item_t& item, Emit& emit);
  template <typename Emit>
  void ReleaseHeld(Emit& emit, bool giveUpGaps);
  void Remember(uint16_t sequence, bool passed);

  bool m_Started;
  uint16_t m_Next;
  Item_t m_Held[kWindow];
  bool m_IsHeld[kWindow];
  uint64_t m_HeldSinceMs[kWindow];  // arrival of each held one (0 when no clock is given)
  bool m_HasSsrc;
  uint32_t m_Ssrc;
  unsigned int m_HeldCount;
  // Sequences behind m_Next: bit set when passed, clear when given up (index sequence % 64).
  uint64_t m_Passed;
  std::atomic<uint32_t> m_Lost{0}, m_Duplicate{0}, m_OutOfOrder{0}, m_Discontinuity{0};
};

template <typename Emit>
void RtpCorrector::Put(uint16_t sequence, uint32_t ssrc, uint64_t nowMs, const Item_t& item, Emit&& emit) {
  if (m_Started && m_HasSsrc && ssrc != m_Ssrc) {
    m_Discontinuity.fetch_add(1, std::memory_order_relaxed);
    Flush(emit);
    Reset();
  }
  m_HasSsrc = true;
  m_Ssrc = ssrc;
  Expire(nowMs, emit);
  Put(sequence, item, emit);
  const unsigned int slot = sequence % kWindow;
  if (m_IsHeld[slot] && m_HeldSinceMs[slot] == 0) m_HeldSinceMs[slot] = nowMs ? nowMs : 1;
}

template <typename Emit>
void RtpCorrector::Expire(uint64_t nowMs, Emit&& emit) {
  if (!m_HeldCount) return;
  bool due = false;
  for (unsigned int i = 0; i < kWindow; ++i)
    if (m_IsHeld[i] && m_HeldSinceMs[i] != 0 && nowMs >= m_HeldSinceMs[i] + kMaxHoldMs) due = true;
  if (!due) return;
  // Everything held passes: the gaps before and between them are given up.
  while (m_HeldCount) ReleaseHeld(emit, true);
}

template <typename Emit>
void RtpCorrector::Put(uint16_t sequence, const Item_t& item, Emit&& emit) {
  if (!m_Started) {
    m_Started = true;
    m_Next = sequence;
    Pass(sequence, item, emit);
    return;
  }
  int16_t d = static_cast<int16_t>(static_cast<uint16_t>(sequence - m_Next));
  const int w = static_cast<int>(kWindow);
  if (d == 0) {
    if (m_HeldCount) m_OutOfOrder.fetch_add(1, std::memory_order_relaxed);
    Pass(sequence, item, emit);
    ReleaseHeld(emit, false);
  } else if (d > 0 && d < w) {
    unsigned int slot = sequence % kWindow;
    if (m_IsHeld[slot]) {
      m_Duplicate.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    m_Held[slot] = item;
    m_IsHeld[slot] = true;
    ++m_HeldCount;
    if (d == w - 1) ReleaseHeld(emit, true);  // full: slide by giving up the oldest gap
  } else if (d < 0 && d >= -w) {
    bool passed = (m_Passed >> (sequence % kHistory)) & 1u;
    if (passed)
      m_Duplicate.fetch_add(1, std::memory_order_relaxed);
    else
      m_OutOfOrder.fetch_add(1, std::memory_order_relaxed);
  } else {
    m_Discontinuity.fetch_add(1, std::memory_order_relaxed);
    Flush(emit);
    m_Started = true;
    m_Next = sequence;
    Pass(sequence, item, emit);
  }
}

template <typename Emit>
void RtpCorrector::Pass(uint16_t sequence, const Item_t& item, Emit& emit) {
  Remember(sequence, true);
  m_Next = static_cast<uint16_t>(sequence + 1);
  emit(item);
}

// Passes held datagrams from m_Next on. With giveUpGaps, one missing sequence is counted lost
// and skipped (the window is full), and the held ones that follow it pass.
template <typename Emit>
void RtpCorrector::ReleaseHeld(Emit& emit, bool giveUpGaps) {
  while (m_HeldCount) {
    unsigned int slot = m_Next % kWindow;
    if (m_IsHeld[slot]) {
      Item_t item = m_Held[slot];
      m_Held[slot] = Item_t();
      m_IsHeld[slot] = false;
      m_HeldSinceMs[slot] = 0;
      --m_HeldCount;
      Pass(m_Next, item, emit);
    } else if (giveUpGaps) {
      m_Lost.fetch_add(1, std::memory_order_relaxed);
      Remember(m_Next, false);
      m_Next = static_cast<uint16_t>(m_Next + 1);
      giveUpGaps = false;
    } else {
      return;
    }
  }
}

template <typename Emit>
void RtpCorrector::Flush(Emit&& emit) {
  // A jump or a stop: the held ones pass in order; their gaps are not counted as lost.
  while (m_HeldCount) {
    unsigned int slot = m_Next % kWindow;
    if (m_IsHeld[slot]) {
      Item_t item = m_Held[slot];
      m_Held[slot] = Item_t();
      m_IsHeld[slot] = false;
      m_HeldSinceMs[slot] = 0;
      --m_HeldCount;
      Pass(m_Next, item, emit);
    } else {
      Remember(m_Next, false);
      m_Next = static_cast<uint16_t>(m_Next + 1);
    }
  }
  m_Started = false;
}

}  // namespace Vireo
