// Seam under the FPGA caption adapter: the caption interrupt driver as the adapter uses it
// (open, one device-control request per call, close). The unit's mapping makes the system
// calls on "/dev/CcInterrupt"; the simulated board's mapping answers from its caption
// inserter model. Owned by one adapter; requests may come from two of its threads at once
// (independent calls on one descriptor, as on the unit).
#pragma once

#include <string>

namespace BoardIo {

class ICcDevice {
 public:
  virtual ~ICcDevice() = default;
  // Opens the device (a path already resolved under the root) for reading and writing;
  // the descriptor, -1 on failure.
  virtual int Open(const std::string& path) = 0;
  // One request with the address of its payload; true on success (errno on failure).
  virtual bool Request(unsigned long request, void* payload) = 0;
  virtual void Close() = 0;
};

}  // namespace BoardIo
