// Packs transport-stream packets into Ethernet frames: N packets (SetTpPerPacket, 1 to 7)
// per datagram, copied once (188 bytes each, the only copy on the packet path) into a
// pooled frame buffer behind Ethernet II, IPv4 (header checksum, identification counting
// datagrams, TTL 64, don't-fragment) and UDP (checksum) headers, and for encapsulation 2 an
// RTP header (version 2, payload type 33, sequence counting datagrams, 90 kHz stamp of the
// first packet, the configured SSRC); any other encapsulation frames as plain UDP.
// A frame is stamped (µs) with its last packet's stamp when use-last-timestamp is set,
// else with its first's; packet stamps are 27 MHz ticks.
//
// A new configuration applies from the next frame; a new count sends the part already
// gathered as a frame of its own first. FEC is not built: a configuration asking for it is
// logged once and framed without. An exhausted pool drops the packets and counts them.
// Threads: AddPacket on the feeding thread only (no lock there: configuration and count
// arrive through atomics, the configuration's copy under m_ConfigLock); the rest from any
// thread; frames reach the subscribers on the feeding thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "CFunctor.h"
#include "CSubscriberList.h"
#include "CUncopyable.h"
#include "vireo/BufferPool.h"
#include "vireo/EncapConfig_t.h"
#include "vireo/EthFrame.h"
#include "vireo/TsPacket.h"

namespace Vireo {

class TsNetEncapsulator : private XP::CUncopyable {
 public:
  typedef XP::CFunctor<void(const EthFrame&)> FrameFunctor_t;

  static constexpr unsigned int kMaxPacketsPerFrame = 7;
  static constexpr unsigned int kIpHeaderSize = 20;
  static constexpr unsigned int kUdpHeaderSize = 8;
  static constexpr unsigned int kRtpHeaderSize = 12;
  static constexpr unsigned int kFrameBufferSize = 1536;
  static constexpr unsigned int kFrameBuffers = 4096;  // some 40 ms at 1 Gbit/s

  TsNetEncapsulator();
  ~TsNetEncapsulator() { m_Subscribers.Clear(); }

  void ConfigureEncapsulator(const EncapConfig_t& config);
  // 1 to 7; any other count is refused (logged) and the current one stays.
  void SetTpPerPacket(unsigned int count);
  unsigned int GetTpPerPacket() const { return m_PendingCount.load(); }
  void AddPacket(const TsPacket& packet, unsigned long long stamp);

  void Subscribe(const FrameFunctor_t& functor) { m_Subscribers.Subscribe(functor); }
  void Unsubscribe(const FrameFunctor_t& functor) { m_Subscribers.Unsubscribe(functor); }

  uint64_t GetFrameCount() const { return m_Frames.load(); }
  uint64_t GetDroppedPackets() const { return m_Dropped.load(); }

 private:
  void ApplyConfig();  // feeding thread
  void SendFrame();    // feeding thread: closes the gathered frame

  std::mutex m_ConfigLock;  // guards m_NewConfig
  EncapConfig_t m_NewConfig;
  std::atomic<bool> m_ConfigChanged{false};
  std::atomic<unsigned int> m_PendingCount{7};
  std::atomic<bool> m_FecLogged{false};

  // Feeding thread only.
  EncapConfig_t m_Config;
  unsigned int m_Count = 7;
  BufferPool m_Pool;
  XP::CSlice<unsigned char> m_Buffer;
  unsigned int m_Gathered = 0;
  unsigned long long m_FirstStamp = 0;
  unsigned long long m_LastStamp = 0;
  uint32_t m_PayloadSum = 0;  // one's-complement partial sum of the TS bytes
  uint16_t m_Identification = 0;
  uint16_t m_RtpSequence = 0;

  std::atomic<uint64_t> m_Frames{0};
  std::atomic<uint64_t> m_Dropped{0};
  XP::CSubscriberList<void(const EthFrame&)> m_Subscribers;
};

}  // namespace Vireo
