#include "HisiUpgradeSettings.h"

#include <log4cpp/Category.hh>

#include <cstdlib>

#include "CEnvBlock.h"
#include "CIpAddress.h"
#include "sysenv/SysPath.h"

namespace {

const char* const kUnset = "\x01";  // no key can hold it: CEnvBlock drops empty values

unsigned short Port(const XP::CEnvBlock& block, const char* key, unsigned short def, log4cpp::Category& log) {
  const std::string text = block.GetValue(key, kUnset);
  if (text == kUnset) return def;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || text[0] == '-' || text[0] == '+' || value == 0 || value > 65535) {
    log.error("HisiUpgradeSettings: %s \"%s\" is not a port; %u is used", key, text.c_str(), def);
    return def;
  }
  return static_cast<unsigned short>(value);
}

}  // namespace

HisiUpgradeSettings_t HisiUpgradeSettings_t::Load(log4cpp::Category& log) {
  HisiUpgradeSettings_t s;
  const XP::CEnvBlock block(SysEnv::Path(kFile).c_str());
  const std::string address = block.GetValue("socAddress", kUnset);
  if (address != kUnset) {
    // Only the parsed address goes on, so nothing after it can reach a connect or a mount.
    XP::CIpAddress ip;
    if (ip.SetIp(address) && ip.IsUnicast() && ip.GetIpInt() != 0 && ip.GetIp() == address)
      s.socAddress = ip.GetIp();
    else
      log.error("HisiUpgradeSettings: socAddress \"%s\" is not a dotted IPv4 address; %s is used", address.c_str(),
                kDefaultSocAddress);
  }
  // The simulated board's internal link is loopback: nothing of a run or a test may reach
  // the host's networks.
  if (SysEnv::IsSimulated() && s.socAddress.rfind("127.", 0) != 0) {
    if (address != kUnset)
      log.error("HisiUpgradeSettings: socAddress %s is not on loopback; the simulated board uses 127.0.0.1",
                s.socAddress.c_str());
    s.socAddress = "127.0.0.1";
  }
  s.smbPassword = block.GetValue("smbPassword", "");
  s.transferPort = Port(block, "transferPort", kDefaultTransferPort, log);
  s.probePort = Port(block, "probePort", kDefaultProbePort, log);
  return s;
}
