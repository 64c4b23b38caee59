// Receive-buffer ring.
#include "DatagramRing.h"

#include <algorithm>
#include <utility>

namespace DecBridge {

// Passes datagrams between two threads without a lock. The producer asks for free slots, fills
// them and commits; the consumer peeks and releases. Head and tail only grow and are taken modulo
// the slot count, so their difference is the fill level.
DatagramRing::DatagramRing(uint32_t thresholdBytes)
    : m_Threshold(thresholdBytes),
      m_SlotCount(std::max<size_t>(8, thresholdBytes / kTypicalDatagram + 1)),
      m_Memory(new uint8_t[m_SlotCount * kSlotBytes]),
      m_Slots(m_SlotCount),
      m_Lengths(m_SlotCount, 0),
      m_Head(0),
      m_Tail(0),
      m_Usage(0) {
  for (size_t i = 0; i < m_SlotCount; ++i)
    m_Slots[i] = m_Memory.get() + i * kSlotBytes;
}

size_t DatagramRing::Writable(uint8_t** buffers, size_t max) {
  uint64_t head = m_Head.load(std::memory_order_relaxed);
  // Acquire pairs with the store in Release, so a slot is reused only once the consumer has
  // finished with it.
  uint64_t tail = m_Tail.load(std::memory_order_acquire);
  size_t free = m_SlotCount - static_cast<size_t>(head - tail);
  size_t n = std::min(free, max);
  for (size_t k = 0; k < n; ++k)
    buffers[k] = m_Slots[(head + k) % m_SlotCount];
  return n;
}

size_t DatagramRing::Commit(const uint32_t* lengths, const bool* good, size_t count, uint64_t& overflows) {
  uint64_t head = m_Head.load(std::memory_order_relaxed);
  size_t written = 0;
  uint32_t usage = m_Usage.load(std::memory_order_relaxed);
  uint32_t added = 0;
  for (size_t k = 0; k < count; ++k) {
    if (!good[k])
      continue;
    // Summed in 64 bits so that the check cannot wrap.
    if (static_cast<uint64_t>(usage) + added + lengths[k] > m_Threshold) {
      ++overflows;
      continue;
    }
    // Closes gaps: if slot 0 is refused and slot 1 kept, their buffers swap and the datagram
    // becomes the first.
    size_t to = (head + written) % m_SlotCount;
    size_t from = (head + k) % m_SlotCount;
    if (to != from)
      std::swap(m_Slots[to], m_Slots[from]);
    m_Lengths[to] = lengths[k];
    added += lengths[k];
    ++written;
  }
  // Counted before head publishes the slots, so Release never subtracts bytes not yet added.
  m_Usage.fetch_add(added, std::memory_order_relaxed);
  m_Head.store(head + written, std::memory_order_release);
  return written;
}

size_t DatagramRing::Readable() const {
  return static_cast<size_t>(m_Head.load(std::memory_order_acquire) - m_Tail.load(std::memory_order_relaxed));
}

const uint8_t* DatagramRing::Peek(size_t n, uint32_t& length) const {
  size_t at = (m_Tail.load(std::memory_order_relaxed) + n) % m_SlotCount;
  length = m_Lengths[at];
  return m_Slots[at];
}

void DatagramRing::Release(size_t count) {
  uint64_t tail = m_Tail.load(std::memory_order_relaxed);
  uint32_t bytes = 0;
  for (size_t k = 0; k < count; ++k)
    bytes += m_Lengths[(tail + k) % m_SlotCount];
  m_Usage.fetch_sub(bytes, std::memory_order_relaxed);
  // Stored last, since the producer may overwrite the slots and lengths from here on.
  m_Tail.store(tail + count, std::memory_order_release);
}

}  // namespace DecBridge
