// Ethernet address helpers of the network stages, all through NetAdapter's mapping.
//
// GetMulticastMacAddress: the IPv4 group's Ethernet address (01:00:5E and the low 23 bits of
// the group); all zero for an address that is not multicast.
// GetNicMacAddress: the adapter's MAC from "/sys/class/net/<name>/address" under the path
// root (the simulated board writes there the MACs its network settings publish); all zero
// when unreadable or the name is refused.
// ArpMacAddressFromIpAddress: the MAC of a neighbour on the adapter. It reads the kernel's
// neighbour table over rtnetlink and takes an entry the kernel has confirmed lately; an
// unknown address is resolved by the kernel (one empty UDP datagram to its discard port on
// that interface), and a known but unconfirmed one (stale, delay, probe) only by an ARP
// reply to a request sent now (a packet socket; without one, NTF_USE asks the kernel). It
// returns within 1 s, all zero without an answer, on loopback and for a refused name.
// SendGratuitousArp: announces address with mac on the adapter (an ARP request for its own
// address, broadcast) through a packet socket; false without the right to open one, on
// loopback and for a refused name.
// Stateless; any thread; the ARP look-up blocks its caller up to 1 s.
#pragma once

#include <string>

#include "CIpAddress.h"
#include "CMacAddress.h"

namespace Vireo {

XP::CMacAddress GetMulticastMacAddress(const XP::CIpAddress& address);
XP::CMacAddress GetNicMacAddress(const std::string& name);
XP::CMacAddress ArpMacAddressFromIpAddress(const XP::CIpAddress& address, const std::string& name);
bool SendGratuitousArp(const XP::CIpAddress& address, const std::string& name, const XP::CMacAddress& mac);

}  // namespace Vireo
