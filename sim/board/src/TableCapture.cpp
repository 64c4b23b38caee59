// The simulated table-capture block.
#include "simboard/TableCapture.h"

#include <cstring>

namespace SimBoard {

namespace {

// Each record opens with these 8 bytes, which Feed zeroes. WORD_INDEX counts 4-byte words from the
// record's start, so the packet's first byte is reached at word 2.
constexpr unsigned kHeaderBytes = 8;
constexpr unsigned kPacketSize = 188;
constexpr uint32_t kSlotEnable = 0x2000;

}  // namespace

TableCapture::TableCapture() {
  for (PathState& p : m_Paths) p.ring.assign(size_t(kDepth) * kRecordBytes, 0);
}

bool TableCapture::IsRegister(unsigned reg) {
  return (reg >= kPrimaryBase && reg <= kPrimaryBase + DATA) || (reg >= kBackupBase && reg <= kBackupBase + DATA);
}

uint32_t TableCapture::Read(unsigned reg) {
  std::lock_guard<std::mutex> lock(m_Lock);
  PathState& p = m_Paths[reg >= kBackupBase ? BACKUP : PRIMARY];
  const unsigned offset = reg - (reg >= kBackupBase ? kBackupBase : kPrimaryBase);
  // A nonzero stuck count replaces the real fill level here and makes DATA read 0, while the ring
  // underneath goes on filling and can still be released.
  if (offset == COUNT) return p.stuck ? p.stuck : p.size;
  if (offset == DATA) {
    const uint32_t word = p.regs[WORD_INDEX];
    if (p.stuck || p.size == 0 || word >= kRecordWords) return 0;
    // Reading never moves head, so the words of the oldest record can be read in any order and
    // again until RELEASE drops it. Packet bytes 47 40 11 10 read as 0x47401110.
    const uint8_t* b = &p.ring[size_t(p.head) * kRecordBytes + word * 4];
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  }
  return p.regs[offset];
}

void TableCapture::Write(unsigned reg, uint32_t value) {
  std::lock_guard<std::mutex> lock(m_Lock);
  PathState& p = m_Paths[reg >= kBackupBase ? BACKUP : PRIMARY];
  const unsigned offset = reg - (reg >= kBackupBase ? kBackupBase : kPrimaryBase);
  if (offset == COUNT || offset == DATA) return;  // read only
  // The old value has to be taken before the store, because the actions below depend on the change
  // and not on the new level alone.
  const uint32_t before = p.regs[offset];
  p.regs[offset] = value;
  if (!Rising(before, value)) return;
  if (offset == STROBE) {
    Latch(p);
  } else if (offset == RESET) {
    p.head = p.size = 0;
  } else if (offset == RELEASE && p.size > 0) {
    p.head = (p.head + 1) % kDepth;
    --p.size;
  }
}

// Runs with m_Lock already held by Write.
void TableCapture::Latch(PathState& p) {
  const uint32_t index = p.regs[SLOT_INDEX];
  // Latching a value the slot already holds changes nothing, so the generation stays and
  // TsInput::Write leaves its status file alone.
  if (index >= kSlots || p.slots[index] == p.regs[SLOT_VALUE]) return;
  p.slots[index] = p.regs[SLOT_VALUE];
  // The set is rebuilt from every slot because two slots may name the same PID: clearing one must
  // not stop the other. Slot value 0x2011 enables PID 0x11.
  p.pids.reset();
  for (uint32_t slot : p.slots)
    if (slot & kSlotEnable) p.pids.set(slot & 0x1FFF);
  ++m_Generation;
}

void TableCapture::Feed(const uint8_t* packets, size_t count) {
  std::lock_guard<std::mutex> lock(m_Lock);
  for (PathState& p : m_Paths) {
    if ((p.regs[SOURCE] & 1) != 0 || p.regs[STREAM_ID] != 0 || p.pids.none()) continue;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* packet = packets + i * kPacketSize;
      if (!p.pids.test(((packet[1] & 0x1F) << 8) | packet[2])) continue;
      // A full ring keeps its old records and loses the new packet. Packets that no slot selects
      // were skipped above and never count as dropped.
      if (p.size == kDepth) {
        ++p.dropped;
        continue;
      }
      uint8_t* record = &p.ring[size_t((p.head + p.size) % kDepth) * kRecordBytes];
      std::memset(record, 0, kHeaderBytes);
      std::memcpy(record + kHeaderBytes, packet, kPacketSize);
      ++p.size;
    }
  }
}

void TableCapture::SetStuckCount(Path_e path, uint32_t count) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Paths[path].stuck = count;
}

unsigned TableCapture::Buffered(Path_e path) {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_Paths[path].size;
}

uint64_t TableCapture::Dropped(Path_e path) {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_Paths[path].dropped;
}

std::vector<uint32_t> TableCapture::Slots(Path_e path) {
  std::lock_guard<std::mutex> lock(m_Lock);
  return std::vector<uint32_t>(m_Paths[path].slots, m_Paths[path].slots + kSlots);
}

uint64_t TableCapture::SlotGeneration() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_Generation;
}

}  // namespace SimBoard
