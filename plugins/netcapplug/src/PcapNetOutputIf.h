// Raw frame output of the "pcap" plug-in: each frame handed in is scheduled on the media
// framework's precise scheduler at its time stamp and then injected unchanged on one network
// interface with pcap_inject. A frame later than the time-out is not sent and raises one
// output-overflow event instead; a frame with no interface open is dropped silently.
// ConfigureIf and the destructor raise state 1 (or 2), drain every scheduled frame, and only
// then replace (or close) the handle, so what was scheduled before goes out on the old one.
// Adapter names go through Vireo::NetAdapter: on the simulated board only its own adapters
// can be opened.
// Threads: SendFrame on the feeding thread; TransmitData on the scheduler's thread (or the
// feeding thread for a frame the scheduler refuses); ConfigureIf, SetTimeout and the
// destructor on the owner's. m_HandleLock guards m_Handle: an injection never overlaps the
// handle's replacement. The pending count and the time-out are atomics.
#pragma once

#include <pcap/pcap.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "CSlice.h"
#include "vireo/NetOutputIf.h"
#include "vireo/PreciseScheduler.h"

class PcapNetOutputIf : public Vireo::NetOutputIf {
 public:
  static constexpr uint64_t kDefaultTimeoutUs = 10000;
  static constexpr int kSnapshotLength = 8192;
  static constexpr unsigned int kDrainPollMs = 10;

  PcapNetOutputIf();
  // On a scheduler of the caller's (tests: an injected clock).
  explicit PcapNetOutputIf(Vireo::PreciseScheduler& scheduler);
  ~PcapNetOutputIf() override;

  void SendFrame(const Vireo::EthFrame& frame) override;
  void ConfigureIf(const std::string& name) override;
  void SetTimeout(uint64_t timeout) override;

  // Frames scheduled whose callback has not finished yet.
  uint32_t GetPendingFrames() const { return m_PendingFrames.load(); }
  bool IsOpen() const;

 private:
  struct Transmit_t;  // the bound call the scheduler stores inline

  void TransmitData(const XP::CSlice<unsigned char>& data, uint64_t lateness);
  void WaitForPendingFrames() const;
  void CloseHandle();

  mutable std::mutex m_HandleLock;           // guards m_Handle, held around each injection
  pcap_t* m_Handle;                          // open injection port, null when none
  std::atomic<uint32_t> m_PendingFrames;     // scheduled, callback not finished
  std::atomic<uint64_t> m_Timeout;           // µs; largest lateness still sent
  Vireo::PreciseScheduler& m_Scheduler;
};
