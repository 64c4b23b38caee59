// The FPGA's output-copy entry on the simulated board (see OutputCopyLatch.h).
#include "simboard/OutputCopyLatch.h"

#include <cstring>

namespace SimBoard {

namespace {

// Watches for the strobe register going from 0 to 1 and then copies the selected word registers
// into a small state file. ReadEntry returns the stored words from that file as one entry.
constexpr size_t kWords = 4;

}  // namespace

OutputCopyLatch::OutputCopyLatch(FpgaWindow& window, const std::string& root) : m_Window(window), m_Root(root) {}

void OutputCopyLatch::BeforeWrite(unsigned reg, uint32_t value) {
  if (reg != kStrobe || value != 1) return;
  uint32_t previous = 0, select = 0, word0 = 0, word1 = 0;
  // The window must still hold the old strobe here, so this has to run before the write itself
  // lands.
  m_Window.Read(kStrobe, previous);
  if (previous != 0) return;
  m_Window.Read(kSelect, select);
  m_Window.Read(kWord0, word0);
  m_Window.Read(kWord1, word1);
  if (!m_State.IsOpen() && !m_State.Open(m_Root + kStatePath, kWords * sizeof(uint32_t), 0)) return;
  uint32_t* words = reinterpret_cast<uint32_t*>(m_State.Data());
  m_State.Lock();
  if (select == 0) {
    words[0] = word1;
  } else if (select == 256) {
    words[2] = word0;
    // Word 1 is split: 0x12345678 stores 0x1234 here and 0x5678 as the port.
    words[3] = word1 >> 16;
    words[1] = word1 & 0xFFFF;
  }
  m_State.Unlock();
}

bool OutputCopyLatch::ReadEntry(StateFile& file, const std::string& root, Entry_t& entry) {
  if (!file.IsOpen() && !file.Open(root + kStatePath, kWords * sizeof(uint32_t), 0)) return false;
  const volatile uint32_t* words = reinterpret_cast<const volatile uint32_t*>(file.Data());
  entry.group = words[0];
  entry.port = words[1];
  entry.macTop = words[2];
  entry.macBottom = words[3];
  return true;
}

}  // namespace SimBoard
