// regpeek's run (see RegPeek.h).
#include "RegPeek.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FpgaMemAdapter.h"

namespace RegPeek {

// Carries out one run: opens the device, reads the arguments strictly, then does a single word
// read or write. Run turns each way out into an exit status, and it parses every argument it needs
// before touching a register, so a bad value leaves the device unwritten. ParseNumber sets its
// result only on success.
bool ParseNumber(const std::string& text, uint32_t& value) {
  // strtoul alone would take a sign or leading blanks and wrap what does not fit.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  // strtoull sets errno only on failure, so an old ERANGE would look like one.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // "0x" and "08" both stop after the "0" and are refused for the rest; 4294967296 parses but
  // exceeds 32 bits.
  if (errno == ERANGE || *end != '\0' || v > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

void Usage() {
  const std::string stars(79, '*');
  std::printf("\n%s\n", stars.c_str());
  std::printf(" regpeek ADDRESS [VALUE]\n");
  std::printf(" ADDRESS  Offset in HPS System memory region\n");
  std::printf(" VALUE    Value to go in the offset, if present. Read offset if not present\n");
  std::printf("%s\n\n", stars.c_str());
}

int Run(int argc, char** argv) {
  FpgaMemAdapter fpga(FpgaMemAdapter::TYPE_0);
  if (!fpga.IsValid()) {
    std::fprintf(stderr, "Could not open fpgamem device! %s\n", std::strerror(fpga.GetOpenError()));
    return 255;
  }
  if (argc < 2) {
    Usage();
    return 0;
  }
  uint32_t address = 0, value = 0;
  if (!ParseNumber(argv[1], address)) {
    std::fprintf(stderr, "regpeek: ADDRESS \"%s\" is not an unsigned 32-bit number\n", argv[1]);
    return 1;
  }
  // Arguments after VALUE are ignored.
  if (argc == 2) {
    std::printf("0x%08x\n", fpga.Read(address));
    return 0;
  }
  if (!ParseNumber(argv[2], value)) {
    std::fprintf(stderr, "regpeek: VALUE \"%s\" is not an unsigned 32-bit number\n", argv[2]);
    return 1;
  }
  fpga.Write(address, value);
  return 0;
}

}  // namespace RegPeek
