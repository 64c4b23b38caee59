// The player's receive buffer: a ring of datagram slots between the receive thread (the
// one producer) and the player thread (the one consumer), bounded by a threshold in bytes.
// Slots are received into in place and read in place: no datagram is copied. The producer
// may reorder the free slots it received into (their buffers are swapped, not copied).
// Threads: one producer and one consumer at a time (the owner serialises each side).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace DecBridge {

class DatagramRing {
 public:
  // Largest datagram taken: ten packets; longer ones are cut by the socket and refused.
  static constexpr size_t kSlotBytes = 1880;
  // Slots are counted for datagrams of seven packets, the usual size.
  static constexpr size_t kTypicalDatagram = 1316;

  explicit DatagramRing(uint32_t thresholdBytes);

  uint32_t Threshold() const { return m_Threshold; }
  uint32_t Usage() const { return m_Usage.load(std::memory_order_relaxed); }
  size_t Slots() const { return m_SlotCount; }

  // Producer: buffers of up to max free slots, in ring order; their number.
  size_t Writable(uint8_t** buffers, size_t max);
  // Producer: of the slots handed out, the first count are filled with the datagrams of
  // these lengths, in order; true for each one within the threshold, which is published.
  // Slot k is taken only when the bytes in use stay within the threshold.
  size_t Commit(const uint32_t* lengths, const bool* good, size_t count, uint64_t& overflows);

  // Consumer: datagrams ready to read, and the nth of them.
  size_t Readable() const;
  const uint8_t* Peek(size_t n, uint32_t& length) const;
  // Consumer: the first count datagrams are done with.
  void Release(size_t count);

 private:
  uint32_t m_Threshold;
  size_t m_SlotCount;
  std::unique_ptr<uint8_t[]> m_Memory;
  std::vector<uint8_t*> m_Slots;
  std::vector<uint32_t> m_Lengths;
  std::atomic<uint64_t> m_Head;  // written by the producer
  std::atomic<uint64_t> m_Tail;  // written by the consumer
  std::atomic<uint32_t> m_Usage;
};

}  // namespace DecBridge
