// A capture file of Ethernet frames with µs time stamps (the "pcap" plug-in implements it):
// read mode delivers the frames one by one and tells the duration, the position and how far
// the duration scan has got, and seeks by time; write mode appends frames. Positions and
// durations are in ms from the first frame. Implementations say their threads.
#pragma once

#include <cstdint>
#include <string>

#include "CUncopyable.h"
#include "vireo/EthFrame.h"

namespace Vireo {

class NetFile : private XP::CUncopyable {
 public:
  enum NetFileMode_e : uint32_t { NetFileModeNone = 0, NetFileModeRead = 1, NetFileModeWrite = 2 };

  virtual ~NetFile() {}

  // duration: a known duration (ms) in read mode, which spares the scan; 0 to scan.
  virtual bool ConfigureFile(const std::string& path, NetFileMode_e mode, uint64_t duration) = 0;
  virtual uint64_t GetParseProgress() const = 0;
  virtual void StopParsingFile() = 0;
  virtual uint64_t GetDuration() const = 0;
  virtual uint64_t GetPosition() const = 0;
  virtual void SeekBegin(uint64_t milliseconds) = 0;
  virtual bool Read(EthFrame& frame) = 0;
  virtual void Write(const EthFrame& frame) = 0;
};

}  // namespace Vireo
