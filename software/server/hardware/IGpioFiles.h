// Seam under GpioControl: the sysfs GPIO files (open, read, write, close, and whether a
// pin's folder exists). The unit's mapping makes the system calls; the simulated board's
// mapping acts on the files under the root as the kernel would (export makes the pin's
// folder, direction and value take the kernel's words). One object per process; stateless
// on the unit, a descriptor table under a mutex on the simulated board.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace BoardIo {

class IGpioFiles {
 public:
  virtual ~IGpioFiles() = default;
  virtual int Open(const std::string& path, int flags) = 0;  // descriptor, or -1
  virtual int Close(int fd) = 0;
  virtual ssize_t Read(int fd, void* data, size_t length) = 0;
  virtual ssize_t Write(int fd, const void* data, size_t length) = 0;
  virtual bool IsDirectory(const std::string& path) = 0;
};

}  // namespace BoardIo
