// libFuzzer target: arbitrary bytes as a capture file (an anonymous in-memory file), read
// record by record into a frame as the capture-file input does, a seek in between. Built
// by the clang stage (KESTREL_FUZZ).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "PcapNetFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("capture", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    PcapNetFile file;
    if (file.ConfigureFile(path, Vireo::NetFile::NetFileModeRead, 0)) {
      Vireo::EthFrame frame(XP::CSlice<unsigned char>(1600), 0);
      // A false read is a refused record or the end: bounded by what the bytes can hold.
      for (size_t i = 0; i < size / 16 + 2; ++i) {
        file.Read(frame);
        if (i == 3) file.SeekBegin(size % 1000);
      }
    }
  }
  ::close(fd);
  return 0;
}
