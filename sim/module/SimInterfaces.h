// On the simulated board, "ifconfig" is answered (not run) with the board's interfaces:
// one entry per folder of "/sys/class/net/" under the path root, in name order, in the
// unit's ifconfig layout ("eth1:1    Link encap:Ethernet ...", net-tools 1.x), or in the
// layout of net-tools 2.x ("eth1:1: flags=4163<UP,...>  mtu 1500") when the file
// "/sim/board/ifconfig-layout" under the root holds "net-tools-2". A virtual interface
// that is up at boot appears as its own folder ("eth1:1"); the launcher lays it out.
// Threads: the answer may run on any thread (it only reads the folder).
#pragma once

#include <string>

namespace SimInterfaces {

enum Layout_e { LAYOUT_NET_TOOLS_1, LAYOUT_NET_TOOLS_2 };
constexpr const char* kLayoutFile = "/sim/board/ifconfig-layout";

// The listing as ifconfig prints it, in the given layout, or in the one the root names.
std::string Listing(Layout_e layout);
std::string Listing();
// Registers the answer with the command runner.
void Install();

}  // namespace SimInterfaces
