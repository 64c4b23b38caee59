// The simulated board's primary transport-stream input: the stream the board file names
// (BoardConfig::stream, see StreamSource.h) feeds the table-capture block (0xA60-0xA6A,
// 0xB60-0xB6A, TableCapture.h) and the PID monitor (0xA71, 0xA74, 0xA75, PidMonitor.h).
// The simulated FPGA device sends those registers here instead of to the register window.
//
// One input per path root and process, shared by every register device of the process that
// has it open (ForRoot); it goes with the last holder. The source starts on the first access
// to one of its registers, so a tool that opens the window does not receive the stream.
// The PIDs of the enabled slots of each path are written to
// "<root>/sim/board/table-capture.status" whenever a latch changes a slot ("primary: 0 1 17"),
// so the filter can be watched from outside the process.
// Threads: any; the parts lock themselves; the source has its own thread.
#pragma once

#include "simboard/PidMonitor.h"
#include "simboard/StreamSource.h"
#include "simboard/TableCapture.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace SimBoard {

class TsInput {
 public:
  static constexpr const char* kStatusPath = "/sim/board/table-capture.status";

  // The input of the current path root.
  static std::shared_ptr<TsInput> ForRoot();
  static bool IsRegister(unsigned reg) { return TableCapture::IsRegister(reg) || PidMonitor::IsRegister(reg); }

  explicit TsInput(const std::string& root);
  ~TsInput();
  TsInput(const TsInput&) = delete;
  TsInput& operator=(const TsInput&) = delete;

  uint32_t Read(unsigned reg);
  void Write(unsigned reg, uint32_t value);

  // Packets of the primary input, as the source delivers them (also a test hook).
  void Push(const uint8_t* packets, size_t count);
  TableCapture& Capture() { return m_Capture; }
  PidMonitor& Monitor() { return m_Monitor; }
  // Starts the board file's source now, if it names one and it is not running; false with a
  // reason when it cannot start.
  bool StartSource(std::string* error = nullptr);
  const StreamSource& Source() const { return m_Source; }

 private:
  void WriteStatus();

  const std::string m_Root;
  TableCapture m_Capture;
  PidMonitor m_Monitor;
  std::atomic<bool> m_SourceTried{false};
  std::mutex m_SourceLock;  // guards starting the source
  std::mutex m_StatusLock;  // one writer of the status file at a time
  StreamSource m_Source;    // last: stops before the parts it feeds go
};

}  // namespace SimBoard
