// On the simulated board, "ifconfig" is answered (not run) with the board's interfaces:
// one entry per folder of "/sys/class/net/" under the path root, in name order, in the
// unit's ifconfig layout ("eth1:1    Link encap:Ethernet ..."). A virtual interface that
// is up at boot appears as its own folder ("eth1:1"); the launcher lays it out.
// Threads: the answer may run on any thread (it only reads the folder).
#pragma once

#include <string>

namespace SimInterfaces {

// The listing as the unit's ifconfig prints it.
std::string Listing();
// Registers the answer with the command runner.
void Install();

}  // namespace SimInterfaces
