// The simulated input stage's switch and monitors.
#include "simboard/InputSwitch.h"

#include "simboard/StateFile.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace SimBoard {

namespace {

// One flip at a time per process: an edge read and its flip must not interleave.
std::mutex& SwitchLock() {
  // A function-local static is built on first use and shared by every InputSwitch in the process,
  // so two instances on the same window also exclude each other.
  static std::mutex lock;
  return lock;
}

const char* SideName(uint32_t side) { return side ? "backup" : "primary"; }

}  // namespace

InputSwitch::InputSwitch(FpgaWindow& window, const std::string& root) : m_Window(window), m_Root(root) {}

uint64_t InputSwitch::NowMs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // 12 s and 345678901 ns give 12345. The clock is monotonic, so the figure orders events but is
  // not a time of day.
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

uint32_t InputSwitch::Read(unsigned reg) {
  uint32_t value = 0;
  // Registers other than kMonitorRate come straight from the window; the rate is looked up in a
  // second window, indexed by the stream now selected.
  if (reg != kMonitorRate) {
    m_Window.Read(reg, value);
    return value;
  }
  uint32_t stream = 0;
  m_Window.Read(kMonitorStream, stream);
  std::lock_guard<std::mutex> lock(m_CountsLock);
  if (!m_Counts) {
    std::unique_ptr<FpgaWindow> counts(new FpgaWindow);
    // A failed open leaves m_Counts empty, so this read gives 0 and the next one tries again.
    if (!counts->Open(m_Root + kCountsPath)) return 0;
    m_Counts = std::move(counts);
  }
  // Only the low byte selects: stream 0x105 reads entry 5.
  m_Counts->Read(stream & 0xFF, value);
  return value;
}

void InputSwitch::Write(unsigned reg, uint32_t value) {
  if (reg == kSide || reg == kMonitorRate) return;  // status registers
  if (reg != kManualSwitch) {
    m_Window.Write(reg, value);
    return;
  }
  std::lock_guard<std::mutex> lock(SwitchLock());
  uint32_t before = 0, side = 0;
  // The old value has to be read before the write replaces it, or the edge is lost.
  m_Window.Read(kManualSwitch, before);
  m_Window.Write(kManualSwitch, value);
  // Only bit 0 going from 0 to 1 flips the side. Writing 1 again does nothing until a 0 has been
  // written in between.
  if ((before & 1) || !(value & 1)) return;
  m_Window.Read(kSide, side);
  const uint32_t after = (side & 1) ^ 1;
  m_Window.Write(kSide, after);
  // Still under the switch lock, so this process's lines stand in the order of its flips.
  Journal(side & 1, after);
}

void InputSwitch::Journal(uint32_t from, uint32_t to) {
  const std::string path = m_Root + kJournalPath;
  // The flip has already happened, so a journal that cannot be opened costs only its line.
  if (!MakeParentDirs(path)) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[96];
  const int length = std::snprintf(line, sizeof line, "%llu %s -> %s\n", static_cast<unsigned long long>(NowMs()),
                                   SideName(from), SideName(to));
  // One write of a short line: appends of several processes never interleave.
  if (length > 0 && ::write(fd, line, static_cast<size_t>(length)) != length) {
  }
  ::close(fd);
}

}  // namespace SimBoard
