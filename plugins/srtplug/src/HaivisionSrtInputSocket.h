// HaivisionSrtInputSocket: the receiving SRT socket: latency, flow window, 100 MiB buffer
// and pass phrase on top of the shared options; reads one SRT message at a time and turns
// libsrt's receive statistics into the input status record.
// Threads: as HaivisionSrtSocketBase.
#pragma once

#include "CSlice.h"
#include "HaivisionSrtSocketBase.h"

class HaivisionSrtInputSocket : public HaivisionSrtSocketBase {
 public:
  explicit HaivisionSrtInputSocket(const Vireo::SrtInputConfig_t& config);

  // Bytes of one message received into slice (at most its size), 0 on failure.
  int Read(XP::CSlice<unsigned char>& slice);
  void GetStats(Vireo::SrtInputStatus_t& status, bool clear);
  void GetStatus(Vireo::SrtInputStatus_t& status);
  static void TranslateInputStats(const CBytePerfMon& stats, Vireo::SrtInputStatus_t& status);

 protected:
  bool ConfigureOptions() override;
  bool ConfigurePostConnectOptions() override;

 private:
  const Vireo::SrtInputConfig_t* m_Config;  // only while the constructor runs
};
