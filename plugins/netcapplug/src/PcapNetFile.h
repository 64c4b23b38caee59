// Capture files of the "pcap" plug-in, in libpcap's classic format. Read mode delivers the
// records as Ethernet frames with µs stamps into the caller's frame buffer (bare-IP "RAW"
// captures get a made-up Ethernet header, the group's MAC for a multicast destination),
// tells the duration (a scan of the file at configuration unless the caller knows it), the
// position and the scan's progress, and seeks by ms. Write mode appends frames to a new
// file of link type Ethernet, snapshot length 1522.
// A record over 1522 bytes or shorter than on the wire is skipped with a message; so is one
// that does not fit the caller's frame (its buffer must hold the header and 1522 bytes).
// A truncated record or a corrupt header ends reading.
// Threads: everything on the caller's thread, except GetParseProgress and StopParsingFile,
// which a second thread may call while ConfigureFile scans; m_ScanLock and m_ScanSignal
// order the scan's end with a stop request. The progress and the stop request are atomics.
#pragma once

#include <pcap/pcap.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "vireo/NetFile.h"

class PcapNetFile : public Vireo::NetFile {
 public:
  static constexpr int kSnapshotLength = 1522;
  static constexpr unsigned int kIpv4HeaderSize = 20;  // the shortest record of a raw (bare IP) file

  PcapNetFile();
  ~PcapNetFile() override;

  bool ConfigureFile(const std::string& path, NetFileMode_e mode, uint64_t duration) override;
  uint64_t GetParseProgress() const override { return m_ParseProgress.load(); }
  void StopParsingFile() override;
  uint64_t GetDuration() const override;
  uint64_t GetPosition() const override;
  void SeekBegin(uint64_t milliseconds) override;
  bool Read(Vireo::EthFrame& frame) override;
  void Write(const Vireo::EthFrame& frame) override;

  void Close();

 private:
  // A capture time as the file holds it; signed so that a corrupt time shows as negative.
  struct TimeVal_t {
    int32_t sec;
    int32_t usec;
  };

  void InitializeFileStats(uint64_t duration);
  static TimeVal_t ToTimeVal(const struct timeval& t);
  // a - b with the µs part in [0, 1000000); false when the result is negative (corrupt).
  static bool CalculateTimeDiff(const TimeVal_t& a, const TimeVal_t& b, TimeVal_t& diff);
  static uint64_t ToMilliseconds(const TimeVal_t& t);

  NetFileMode_e m_Mode;
  std::string m_Path;
  pcap_t* m_Handle;          // read handle, or the dead handle behind the dump file
  pcap_dumper_t* m_Dumper;
  uint64_t m_Duration;       // ms
  TimeVal_t m_StartTime;
  TimeVal_t m_CurrentTime;
  bool m_Written;            // a frame was written: the start time is fixed
  bool m_Ready;
  int m_Raw;
  std::atomic<uint64_t> m_ParseProgress;
  std::atomic<bool> m_Scanning;  // the scan goes on while set
  bool m_ScanRunning;            // m_ScanLock
  std::mutex m_ScanLock;
  std::condition_variable m_ScanSignal;
};
