// The simulated PID monitor.
#include "simboard/PidMonitor.h"

#include <algorithm>
#include <chrono>

namespace SimBoard {

namespace {

// Counts transport packets per PID in one-second windows and reports the last finished window.
// Feed adds to m_Current and a count read comes from m_Last; both call Roll first, so windows
// close on access and no timer is needed.
constexpr uint64_t kWindowMs = 1000;

uint64_t SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

PidMonitor::PidMonitor() : m_Clock(SteadyMs), m_Current(8192, 0), m_Last(8192, 0) {
  m_WindowStart = m_Clock();
}

void PidMonitor::SetClock(const Clock_t& clock) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Clock = clock;
  // Times from two clocks cannot be compared, so the window and both counts start afresh.
  m_WindowStart = m_Clock();
  std::fill(m_Current.begin(), m_Current.end(), 0);
  std::fill(m_Last.begin(), m_Last.end(), 0);
}

void PidMonitor::Roll(uint64_t now) {
  if (now < m_WindowStart + kWindowMs) return;
  // A gap of a whole window or more leaves nothing counted for the last one.
  if (now < m_WindowStart + 2 * kWindowMs)
    m_Last.swap(m_Current);
  else
    std::fill(m_Last.begin(), m_Last.end(), 0);
  std::fill(m_Current.begin(), m_Current.end(), 0);
  // Moves by whole windows to keep the edges on one grid: start 0 and now 2500 give 2000.
  m_WindowStart += (now - m_WindowStart) / kWindowMs * kWindowMs;
}

uint32_t PidMonitor::Read(unsigned reg) {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (reg == kStream) return m_Stream;
  if (reg == kPid) return m_Pid;
  Roll(m_Clock());
  // Only a stream number with a zero low byte has counts; the mask keeps the index within the 8192
  // entries.
  return (m_Stream & 0xFF) == 0 ? m_Last[m_Pid & 0x1FFF] : 0;
}

void PidMonitor::Write(unsigned reg, uint32_t value) {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (reg == kStream) m_Stream = value;
  if (reg == kPid) m_Pid = value;
}

void PidMonitor::Feed(const uint8_t* packets, size_t count) {
  std::lock_guard<std::mutex> lock(m_Lock);
  Roll(m_Clock());
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = packets + i * 188;
    ++m_Current[((p[1] & 0x1F) << 8) | p[2]];
  }
}

}  // namespace SimBoard
