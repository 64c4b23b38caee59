/*
 * Turns the numbers of an object id into addresses: IPv4 from its right end, MAC from its left.
 */
#include "MpegIp.h"

namespace MpegIp {

XP::CIpAddress InstToIp(const Talon::COid& oid) {
  std::string text = oid.OidSubStrR(4);
  // The text begins with a dot, as in ".192.168.1.20", and SetIp gets it without one.
  if (!text.empty()) text.erase(0, 1);
  XP::CIpAddress ip;
  ip.SetIp(text);
  return ip;
}

XP::CMacAddress OidToMac(const Talon::COid& oid) {
  XP::CMacAddress mac;
  for (unsigned i = 0; i < XP::CMacAddress::OCTET_COUNT; ++i)
    mac[i] = static_cast<unsigned char>(oid.GetDigitL(i) & 0xFF);
  return mac;
}

}  // namespace MpegIp
