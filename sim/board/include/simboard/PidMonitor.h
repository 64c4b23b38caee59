// The FPGA's PID monitor on the simulated board: 0xA71 bits 0-7 choose the stream (its
// stream id), 0xA74 the PID, and 0xA75 reads how many packets of that PID the stream carried
// in the last whole second (the count of the second before the current one; 0 once a second
// has passed without any). The board's stream is stream id 0; every other stream reads 0.
// Threads: any; one mutex guards the counts. The clock (ms) can be replaced for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace SimBoard {

class PidMonitor {
 public:
  static constexpr unsigned kStream = 0xA71;
  static constexpr unsigned kPid = 0xA74;
  static constexpr unsigned kRate = 0xA75;
  typedef std::function<uint64_t()> Clock_t;

  PidMonitor();
  PidMonitor(const PidMonitor&) = delete;
  PidMonitor& operator=(const PidMonitor&) = delete;

  static bool IsRegister(unsigned reg) { return reg == kStream || reg == kPid || reg == kRate; }
  uint32_t Read(unsigned reg);
  void Write(unsigned reg, uint32_t value);
  // Packets (188 bytes each, back to back) of the board's stream.
  void Feed(const uint8_t* packets, size_t count);
  void SetClock(const Clock_t& clock);

 private:
  void Roll(uint64_t now);

  std::mutex m_Lock;
  Clock_t m_Clock;
  uint32_t m_Stream = 0, m_Pid = 0;
  uint64_t m_WindowStart = 0;
  std::vector<uint32_t> m_Current, m_Last;  // per PID
};

}  // namespace SimBoard
