// Settings of the A/V SoC's start-up probe and package upgrade, kept in the key=value file
// "/var/config/hisiupgrade.conf" (owner-only; it holds the SMB password):
//   socAddress     the SoC's internal address, dotted IPv4 (default 192.168.37.98)
//   smbPassword    password of the SoC's SMB share "cache" (default empty); never logged
//   transferPort   TCP port of the SoC's package receiver (default 8888)
//   probePort      TCP port the reachability probe connects to (default 12345)
// The ports only move on the simulated board and in tests, where several runs share a host.
// A value that does not parse falls back to its default with an error line. On the simulated
// board the SoC's address is always on loopback (127.0.0.1 unless another 127.x is set).
// Threads: pure function of the file.
#pragma once

#include <string>

namespace log4cpp {
class Category;
}

struct HisiUpgradeSettings_t {
  static constexpr const char* kFile = "/var/config/hisiupgrade.conf";
  static constexpr const char* kDefaultSocAddress = "192.168.37.98";
  static constexpr unsigned short kDefaultTransferPort = 8888;
  static constexpr unsigned short kDefaultProbePort = 12345;

  std::string socAddress = kDefaultSocAddress;  // always dotted IPv4 text
  std::string smbPassword;
  unsigned short transferPort = kDefaultTransferPort;
  unsigned short probePort = kDefaultProbePort;

  // Reads SysEnv::Path(kFile); log takes the error lines of values that do not parse.
  static HisiUpgradeSettings_t Load(log4cpp::Category& log);
};
