// The stream of a run: what the simulated board's primary input receives, and the start
// check's look at the table road (the status lists that kestreld made of it beside
// ffprobe's view of the file).
//
//   --ts FILE   plays the file in a loop (BoardConfig "stream file ...");
//   --udp PORT  receives from a sender on 127.0.0.1:PORT (ffmpeg -re ... -f mpegts
//               udp://127.0.0.1:PORT?pkt_size=1316);
//   neither     plays a short three-program stream that ffmpeg makes once under the root
//               ("<root>/sim/streams/three.ts"); without ffmpeg the input receives nothing.
// Threads: the caller's.
#pragma once

#include <set>
#include <string>

namespace Launcher {

struct RunStream {
  std::string spec;  // the board file's stream source; empty for none
  std::string file;  // the file played (what ffprobe reads); empty for UDP or none
};

// Chooses (and for the default, makes) the run's stream; false with a reason in error.
bool ChooseStream(const std::string& root, const std::string& ts, int udpPort, RunStream& out, std::string& error);
// Writes the stream source into the board file of the current root.
bool SetBoardStream(const std::string& spec, std::string& error);
// Prints the PAT, PMT and service lists as a framework client reads them, beside ffprobe's
// programs of the played file. With wait it first waits (bounded) for the lists to hold
// every program ffprobe names (for UDP: for a PAT and its programs' PMTs); then true only when
// they agree, service names included.
bool ShowStreamTables(const RunStream& stream, bool wait);
// The same lists against the one program a re-multiplexing input makes (its PIDs, one of
// them video and the PCR's, the service and provider names as it sets them), not ffprobe's
// view of the file it came from. With wait, waits (bounded) for them; true when they hold
// that program alone.
bool ShowExpectedProgram(unsigned number, unsigned pmtPid, const std::set<unsigned>& pids, const std::string& name,
                         const std::string& provider, bool wait);

}  // namespace Launcher
