// Capture times of libpcap (struct timeval) as the media framework's µs stamps and as ms.
#pragma once

#include <sys/time.h>

#include <cstdint>

namespace PcapTime {

inline uint64_t TimeValToMicroseconds(const struct timeval& t) {
  return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_usec);
}

inline uint64_t TimeValToMilliseconds(const struct timeval& t) {
  return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_usec) / 1000u;
}

}  // namespace PcapTime
