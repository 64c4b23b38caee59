// srtbridge: bridges an SRT stream and an MPEG-over-IP stream for tests (see SrtBridge.h).
//   srtbridge -c l -l 10.1.0.1:9000 -s 10.1.0.1:5000 -d 239.1.1.1:5000 -i eth0   SRT in, MPEG/IP out
//   srtbridge -c c -l 127.0.0.1:9001 -r 127.0.0.1:9000 -d 239.1.1.1:5000 -i eth0  MPEG/IP in, SRT out
// Its own lines go to standard output; exit status 1 after a command-line error, 0 after
// SIGINT or SIGTERM.
#include "BridgeOptions.h"
#include "SrtBridge.h"

int main(int argc, char** argv) {
  const SrtBridge::ParseResult_t parsed = SrtBridge::ParseCommandLine(argc, argv);
  SrtBridge::Print(parsed.text.c_str());
  if (!parsed.run) return parsed.status;
  return SrtBridge::g_MpegIpDirection == SrtBridge::MpegIpOutput ? SrtBridge::RunMpegIpOutput()
                                                                 : SrtBridge::RunMpegIpInput();
}
