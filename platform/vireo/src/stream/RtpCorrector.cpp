// RTP sequence handling state (see RtpCorrector.h; the rules are templates there).
#include "vireo/RtpCorrector.h"

namespace Vireo {

// Keeps the state of RTP sequence handling: held datagrams, the SSRC and a bit history of passed
// sequences. Reset clears these but leaves the loss counters, which only GetCounters clears here.
void RtpCorrector::Reset() {
  m_Started = false;
  m_Next = 0;
  for (unsigned int i = 0; i < kWindow; ++i) {
    m_Held[i] = Item_t();
    m_IsHeld[i] = false;
    m_HeldSinceMs[i] = 0;
  }
  m_HasSsrc = false;
  m_Ssrc = 0;
  m_HeldCount = 0;
  m_Passed = 0;
}

// Sequences s and s + kHistory share a bit, so the newer one overwrites the older.
void RtpCorrector::Remember(uint16_t sequence, bool passed) {
  uint64_t bit = uint64_t(1) << (sequence % kHistory);
  m_Passed = passed ? (m_Passed | bit) : (m_Passed & ~bit);
}

RtpCorrector::RtpCounters_t RtpCorrector::GetCounters(bool reset) {
  RtpCounters_t c;
  if (reset) {
    // Reading and clearing in one step loses no count added in between.
    c.lost = m_Lost.exchange(0);
    c.duplicate = m_Duplicate.exchange(0);
    c.outOfOrder = m_OutOfOrder.exchange(0);
    c.discontinuity = m_Discontinuity.exchange(0);
  } else {
    c.lost = m_Lost.load();
    c.duplicate = m_Duplicate.load();
    c.outOfOrder = m_OutOfOrder.load();
    c.discontinuity = m_Discontinuity.load();
  }
  return c;
}

}  // namespace Vireo
