// Raw frame input of the "pcap" plug-in: captures Ethernet frames on one interface, kept to
// one destination address and port when configured so, on a reader thread of its own
// ("Vireo-PcapInIf"), stamps each with its capture time (µs) and hands it to every
// subscriber in a pooled buffer (1000 x 1522 bytes). A frame longer than 1522 bytes or
// truncated is dropped with a message; one that finds every buffer held by subscribers is
// dropped and counted with the dropped packets. When the interface cannot be opened, or the
// capture fails, the reader tries again every 1000 ms; each successful open resets the
// counters. Adapter names go through Vireo::NetAdapter, and only Ethernet links are taken.
// Threads: the owner calls Configure, Start, Stop, the counters and the destructor; the
// reader runs ReadInterface, OpenInterface and HandlePacket, and the subscribers.
// m_Lock guards the filter text, the name, the thread pointer, the handle's opening and
// closing and the drop baseline; Stop breaks the loop and joins the reader without it.
// Packets and bytes are atomics written by the reader only.
#pragma once

#include <pcap/pcap.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "CIpAddress.h"
#include "CThread.h"
#include "vireo/BufferPool.h"
#include "vireo/NetInputIf.h"

class PcapNetInputIf : public Vireo::NetInputIf {
 public:
  static constexpr int kSnapshotLength = 1522;
  static constexpr int kReadTimeoutMs = 1;
  static constexpr int kKernelBufferSize = 2097152;
  static constexpr unsigned int kPoolBuffers = 1000;
  static constexpr unsigned int kReopenDelayMs = 1000;

  PcapNetInputIf();
  ~PcapNetInputIf() override;

  void Start() override;
  void Stop() override;
  bool Configure(const std::string& name, const XP::CIpAddress& address, unsigned int port) override;
  Counters_t GetCounters() override;
  void ResetCounters() override;

  static std::string GenerateFilterExpression(const XP::CIpAddress& address, unsigned int port);

 private:
  bool ReadInterface();
  bool OpenInterface();
  void CloseInterface();
  void HandlePacket(const struct pcap_pkthdr* header, const u_char* bytes);
  static void PcapLoopHandler(u_char* user, const struct pcap_pkthdr* header, const u_char* bytes);

  pcap_t* m_Handle;                          // m_Lock
  std::string m_FilterText;                  // m_Lock; only a text that compiled
  Vireo::BufferPool m_BufferPool;
  std::unique_ptr<XP::CThread> m_Thread;     // m_Lock
  std::string m_InterfaceName;               // m_Lock
  std::atomic<uint64_t> m_Packets;
  std::atomic<uint64_t> m_Bytes;
  std::atomic<uint64_t> m_DropBaseline;      // written under m_Lock
  std::atomic<uint64_t> m_PoolDrops;         // frames with no free buffer since the reset
  std::atomic<bool> m_Stopping;              // Stop runs: the reader opens nothing more
  std::mutex m_Lock;
};
