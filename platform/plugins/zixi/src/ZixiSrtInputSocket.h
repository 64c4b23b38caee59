// ZixiSrtInputSocket: one receiving SRT socket of the Zixi stand-in, an SRT caller from the
// local address to the remote the cursor gives when it connects. On top of the options SRT
// sockets share: latency, the receive buffer sized for the latency at 30 Mbit/s (at most
// 100 MiB), the packet filter (FEC), key length and pass phrase, enforced encryption. Reads
// one message at a time with its source time, for the jitter; its statistics are counters
// since the last reset.
// Threads: as HaivisionSrtSocketBase: under its connection's mutex, except Connect and
// Read, made with it released (the jitter is atomic for the status readers).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "CSlice.h"
#include "HaivisionSrtSocketBase.h"
#include "ZixiSrtLink.h"
#include "vireo/SrtRecords.h"
#include "vireo/ZixiRecords.h"

// The configuration the connection core keeps and rebuilds each socket from.
struct ZixiSrtInputConfig_t : Vireo::SrtInputConfig_t {
  std::shared_ptr<ZixiSrt::RemoteCursor> cursor;
  std::string packetFilter;
  int keyLength = 0;
};

// The status the connection core fills: its state, reconnections and error, and the Zixi
// record the socket fills while connected.
struct ZixiCoreStatus_t {
  Vireo::SrtConnectionState_e connectionState = Vireo::SrtConnectionInvalid;
  uint64_t reconnections = 0;
  Vireo::SrtConnectionError_e connectionError = Vireo::SrtErrorNone;
  Vireo::ZixiInputStatus_t zixi;
};

class ZixiSrtInputSocket : public HaivisionSrtSocketBase {
 public:
  static constexpr uint64_t RATE_BYTES_PER_S = 31457280 / 8;  // 30 Mbit/s

  explicit ZixiSrtInputSocket(const ZixiSrtInputConfig_t& config);

  // Takes the cursor's next remote, waits out its pause, then connects; false when there is
  // none or it does not resolve.
  bool Connect();
  // Bytes of one message into slice (at most its size), 0 on failure.
  int Read(XP::CSlice<unsigned char>& slice);
  void GetStats(ZixiCoreStatus_t& status, bool reset);
  void GetStatus(ZixiCoreStatus_t& status);
  static int ReceiveBufferBytes(uint32_t latencyMs);

 protected:
  bool ConfigureOptions() override;
  bool ConfigurePostConnectOptions() override;

 private:
  const ZixiSrtInputConfig_t* m_Config;  // only while the constructor runs
  std::shared_ptr<ZixiSrt::RemoteCursor> m_Cursor;
  ZixiSrt::ReceiveCounters_t m_Counters, m_Base;
  std::atomic<uint64_t> m_JitterUs{0};
  int64_t m_LastArrival = -1, m_LastSource = -1;  // Read's thread only
  double m_Jitter = 0;
};
