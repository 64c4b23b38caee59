// plover's start-up and shutdown as a function of its own, so that the program's main is one
// call: the daemon frame in the foreground, the log configuration, the wait for the end of
// the SoC's boot and the settle after it, the adapters and the A/V library, the subsystem
// root, then the park until SIGINT or SIGTERM and the teardown in reverse order.
#pragma once

#include <string>

namespace Plover {

// The log configuration read with log4cpp's simple configurator; a file that is missing or
// does not configure is reported on standard output and start-up goes on.
void InitDebugLog(const std::string& file);

// The whole program; its exit status.
int Run();

}  // namespace Plover
