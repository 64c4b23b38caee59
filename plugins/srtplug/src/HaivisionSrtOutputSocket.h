// HaivisionSrtOutputSocket: the sending SRT socket: sender role, peer latency, 100 MiB send
// buffer, TTL and TOS, key length and pass phrase by encryption mode, and the bandwidth
// overhead; writes one SRT message at a time and turns libsrt's send statistics into the
// output status record.
// Threads: as HaivisionSrtSocketBase.
#pragma once

#include "CSlice.h"
#include "HaivisionSrtSocketBase.h"

class HaivisionSrtOutputSocket : public HaivisionSrtSocketBase {
 public:
  static constexpr unsigned int SRT_LIVE_MAX_PLSIZE = 1456;

  explicit HaivisionSrtOutputSocket(const Vireo::SrtOutputConfig_t& config);

  // Bytes sent as one message, 0 on failure.
  int Write(const XP::CSlice<unsigned char>& slice);
  void GetStats(Vireo::SrtOutputStatus_t& status, bool clear);
  void GetStatus(Vireo::SrtOutputStatus_t& status);
  static void TranslateOutputStats(const CBytePerfMon& stats, Vireo::SrtOutputStatus_t& status);

 protected:
  bool ConfigureOptions() override;
  bool ConfigurePostConnectOptions() override;

 private:
  const Vireo::SrtOutputConfig_t* m_Config;  // only while the constructor runs
};
