// Conversions of MPEG-over-IP object ids: the last four numbers of an id as an IPv4
// address, and the first six as a MAC address.
#pragma once

#include "CIpAddress.h"
#include "CMacAddress.h"
#include "talon/COid.h"

namespace MpegIp {

// ".x.x.192.168.1.20" gives 192.168.1.20.
XP::CIpAddress InstToIp(const Talon::COid& oid);
// ".1.2.3.4.5.6.7" gives 01:02:03:04:05:06: the first six numbers, each cut to 8 bits.
XP::CMacAddress OidToMac(const Talon::COid& oid);

}  // namespace MpegIp
