// Helpers shared by the stream tests: packets with a PID and a continuity counter, a
// temporary directory, a pcap file writer, running an outside program and reading its
// output, and finding a program on PATH.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CSlice.h"
#include "vireo/EthFrame.h"
#include "sysenv/testing/HaveProgram.h"
#include "vireo/TsPacket.h"

namespace VireoStreamTest {

// A packet of PID pid with counter cc, payload only, filled with fill.
Vireo::TsPacket MakePacket(uint16_t pid, uint8_t cc, uint8_t fill = 0xFF);

// A directory removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return m_Path; }

 private:
  std::string m_Path;
};

// Writes frames as a classic pcap file (link type Ethernet, µs stamps).
bool WritePcap(const std::string& path, const std::vector<Vireo::EthFrame>& frames);

// Runs argv and gives its standard output (and its exit status in status); standard error
// goes to /dev/null.
std::string RunAndRead(const std::vector<std::string>& argv, int* status = nullptr);

// True when name is an executable on PATH.
using SysEnv::Testing::HaveProgram;

}  // namespace VireoStreamTest
