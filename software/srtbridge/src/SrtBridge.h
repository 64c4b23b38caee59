// srtbridge's two chains, built from the settings of BridgeOptions.h once they passed the
// start checks, run on the main thread until SIGINT or SIGTERM and taken down in reverse.
//   RunMpegIpOutput: SRT input -> timestamper -> encapsulator -> "pcap" output on the
//     interface (frames from the source to the destination address).
//   RunMpegIpInput: socket input on the interface -> SRT output.
// Both give the exit status: 0 after a quit signal, 1 when the chain cannot be built (a
// plug-in not found, no destination MAC).
// Threads: the main thread builds, prints the status every second and reconfigures; packets
// flow on the sources' threads.
#pragma once

namespace SrtBridge {

int RunMpegIpOutput();
int RunMpegIpInput();

// Writes text to standard output at once (tests and pipes read it as it comes).
void Print(const char* text);

}  // namespace SrtBridge
