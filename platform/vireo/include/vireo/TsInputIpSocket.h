// The MPEG-over-IP socket input: a UDP socket on an adapter (through NetAdapter's mapping),
// multicast with a source filter or unicast, read by one receive thread "Vireo-IpRx" in
// batches (recvmmsg) into pooled buffers; each datagram's packets are sub-slices of its
// buffer. RTP datagrams pass through an RtpCorrector; plain UDP ones go straight through.
//
// ConfigureIp makes a new socket (a large receive buffer, bound to the group's or the
// adapter's address at the port; on loopback a unicast receive binds 127.0.0.1) and refuses,
// with a log line naming the cause, an adapter name that is refused or absent, address
// 0.0.0.0, port 0, and more sources than the kernel takes per socket
// (net.ipv4.igmp_max_msf). An input whose last ConfigureIp failed is unconfigured: it has no
// socket, Start receives nothing (logged once) and SendIgmpJoin joins nothing; its cause is
// kept for the receiver's status (GetConfigureError).
//
// Membership is held while started: Start joins the group (include: each listed source;
// exclude: the group, blocking each listed source; include without sources joins nothing),
// Stop and SendIgmpLeave leave. SendIgmpJoin acts on a started input only; on a joined group
// it leaves and joins again so that the kernel sends fresh reports.
// IP status goes out at the first datagram after Start and whenever it changes.
// The thread blocks in recvmmsg (each call takes every datagram waiting, at least one, and a
// read that found few is followed by a short wait so that the next finds more); Stop
// wakes it with SIGUSR1 (a do-nothing handler without restart, as XP::CThread's) and, should
// the signal come just before the read, the read's time-out ends it within
// kReceiveTimeoutMs. Stop may be called from a subscriber on the receive thread (it then
// does not wait); the thread then delivers nothing more.
//
// Bad datagrams: truncated (larger than a pooled buffer), neither RTP nor TS, or an RTP
// header running past the datagram: dropped and counted; a payload with a tail that is no
// whole packet delivers its packets and counts the tail. An exhausted pool drops the
// datagram and counts it. FEC is not decoded here: SetFecEnabled is logged once and
// ignored, the FEC status reads zero.
//
// Threads: control calls from any thread (m_Lock guards the socket, the configuration and
// the thread's state, m_Changed signals it); packets and IP status on "Vireo-IpRx". The
// input is not destroyed from inside its own subscriber (Stop it there, destroy it later).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <sys/socket.h>

#include "vireo/BufferPool.h"
#include "vireo/IpPayloadReceive.h"
#include "vireo/RtpCorrector.h"
#include "vireo/TsInputIp.h"

namespace Vireo {

class TsInputIpSocket : public TsInputIp {
 public:
  struct FecStatus_t {
    uint32_t words[6] = {0, 0, 0, 0, 0, 0};
  };
  struct RtpStatus_t {
    RtpCorrector::RtpCounters_t counters;
    FecStatus_t fec;
  };
  struct Counters_t {
    uint64_t datagrams = 0;      // read from the socket
    uint64_t truncated = 0;      // larger than a pooled buffer
    uint64_t unrecognised = 0;   // neither RTP nor TS, or a broken RTP header
    uint64_t poolExhausted = 0;  // no free buffer
    uint64_t leftoverBytes = 0;  // tails that were no whole packet
    uint64_t membershipErrors = 0;  // joins, blocks and leaves the kernel refused
  };

  static constexpr unsigned int kBatch = 32;
  static constexpr unsigned int kBufferSize = 2048;
  static constexpr unsigned int kBufferCount = 1024;
  static constexpr int kReceiveTimeoutMs = 100;  // the thread's longest block in one read
  // One read takes whatever has arrived, up to kBatch datagrams, and the next read follows
  // at once: batches grow with the rate by themselves, and no datagram waits for company.
  static constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;

  TsInputIpSocket();
  ~TsInputIpSocket() override;

  bool ConfigureIp(const IpPayloadReceive::IpConfig_t& config);
  void Start() override;
  void Stop() override;
  void SendIgmpJoin();
  void SendIgmpLeave();
  void SetFecEnabled(bool enabled);
  RtpStatus_t GetRtpStatus(bool reset);

  bool IsConfigured() const;
  // Why the last ConfigureIp refused its configuration; empty after one that succeeded.
  std::string GetConfigureError() const;
  bool IsStarted() const { return m_Started.load(); }
  bool IsJoined() const;
  Counters_t GetCounters() const;
  // The kernel's limit of sources per socket and group (net.ipv4.igmp_max_msf).
  static unsigned int GetKernelSourceLimit();

 private:
  void Join();   // under m_Lock
  void Leave();  // under m_Lock
  void CloseSocket();  // under m_Lock
  void WakeThread();
  void ParkThread(std::unique_lock<std::mutex>& lock);  // waits until the thread is idle
  bool OnReceiveThread() const;
  void ThreadBody();
  void ReceiveBatch(int fd);  // blocks up to kReceiveTimeoutMs
  void Deliver(const XP::CSlice<unsigned char>& buffer, unsigned int size, uint64_t stamp);
  void DeliverItem(const XP::CSlice<unsigned char>& item, uint64_t stamp);
  // Passes RTP datagrams held too long (stamp in 27 MHz ticks).
  void ExpireHeld(uint64_t stamp);
  static constexpr uint64_t kTicksPerMs = 27000;

  mutable std::mutex m_Lock;
  std::condition_variable m_Changed;
  int m_Fd = -1;
  IpPayloadReceive::IpConfig_t m_Config;
  std::string m_ConfigureError;  // under m_Lock
  unsigned int m_Interface = 0;  // interface index of the membership
  bool m_Multicast = false;
  bool m_Joined = false;
  bool m_Busy = false;       // the thread is reading or delivering
  bool m_Quit = false;
  bool m_NotConfiguredLogged = false;
  std::atomic<bool> m_Started{false};
  std::atomic<bool> m_InRead{false};  // the thread is in (or about to enter) its read
  std::atomic<bool> m_FecLogged{false};
  std::thread m_Thread;
  std::atomic<std::thread::id> m_ThreadId{};

  // Receive thread only.
  BufferPool m_Pool;
  XP::CSlice<unsigned char> m_Slots[kBatch];
  unsigned char m_Scratch[kBufferSize];
  RtpCorrector m_Rtp;
  IpStatus_t m_LastStatus;
  bool m_StatusSent = false;
  std::atomic<bool> m_ResetStream{true};  // set by Start/ConfigureIp: forget RTP and status

  std::atomic<uint64_t> m_Datagrams{0}, m_Truncated{0}, m_Unrecognised{0}, m_PoolExhausted{0}, m_Leftover{0},
      m_MembershipErrors{0};
};

}  // namespace Vireo
