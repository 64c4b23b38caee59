// Cuts buffers of transport-stream bytes (an SRT message, a datagram payload) into packets.
// PutBuffer copies the aligned packets of the buffer once into a pooled buffer and hands out
// packets sharing it, so the caller may reuse its buffer at once and the extractor keeps no
// reference to it. Data out of step is resynchronised on 0x47 at 188-byte spacing; bytes
// that belong to no whole packet are counted as left over. After the packets come the
// status subscribers, with the buffer's count. A buffer larger than a pooled buffer is cut
// into several; when the pool is empty the packets are dropped and counted.
// Threads: PutBuffer on one thread (the input's); subscribers run on it; subscriptions from
// any thread (XP::CSubscriberList).
#pragma once

#include <atomic>
#include <cstdint>

#include "CFunctor.h"
#include "CSlice.h"
#include "CSubscriberList.h"
#include "vireo/BufferPool.h"
#include "vireo/TsPacket.h"

namespace Vireo {

class TsExtractor {
 public:
  struct TsExtractorStatus_t {
    uint32_t packets = 0;        // whole packets found in the buffer
    uint32_t leftoverBytes = 0;  // bytes of the buffer in no whole packet
    uint64_t time = 0;           // the buffer's time as given
  };
  typedef XP::CFunctor<void(const TsPacket&)> PacketFunctor_t;
  typedef XP::CFunctor<void(const TsExtractorStatus_t&)> StatusFunctor_t;

  static constexpr unsigned int kPacketsPerBuffer = 8;

  explicit TsExtractor(unsigned int poolBuffers = 256);

  void PutBuffer(XP::CSlice<unsigned char> buffer, uint64_t time);

  void Subscribe(const PacketFunctor_t& functor) { m_Packets.Subscribe(functor); }
  void Unsubscribe(const PacketFunctor_t& functor) { m_Packets.Unsubscribe(functor); }
  void SubscribeStatus(const StatusFunctor_t& functor) { m_Status.Subscribe(functor); }
  void UnsubscribeStatus(const StatusFunctor_t& functor) { m_Status.Unsubscribe(functor); }

  uint64_t GetLeftoverBytes() const { return m_Leftover.load(); }
  uint64_t GetDroppedPackets() const { return m_Dropped.load(); }

 private:
  BufferPool m_Pool;
  XP::CSubscriberList<void(const TsPacket&)> m_Packets;
  XP::CSubscriberList<void(const TsExtractorStatus_t&)> m_Status;
  std::atomic<uint64_t> m_Leftover{0};
  std::atomic<uint64_t> m_Dropped{0};
};

}  // namespace Vireo
