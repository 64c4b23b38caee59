// Seam under FpgaMemAdapter: the FPGA register device as the adapter uses it (open, one
// device-control call per access, close). The unit's mapping makes the system calls on
// "/dev/fpgamem"; the simulated board's mapping answers from the shared register window
// file. Owned by one adapter; its threads are the adapter's.
#pragma once

#include <string>

namespace BoardIo {

class IFpgaDevice {
 public:
  virtual ~IFpgaDevice() = default;
  // Opens the device (a path already resolved under the root) for reading and writing.
  virtual bool Open(const std::string& path) = 0;
  virtual bool IsOpen() const = 0;
  // One device-control request with the address of its argument record; true on success.
  virtual bool Control(unsigned int request, void* record) = 0;
  virtual void Close() = 0;
};

}  // namespace BoardIo
