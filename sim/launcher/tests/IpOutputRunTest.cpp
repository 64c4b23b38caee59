// The FPGA's MPEG-over-IP output end to end on the unit's own network (--sim-net): kestreld
// selects it in one client transaction, the board's model of eth0's channel sends whole
// frames from the unit's side, and on eth0's wire tshark and ffprobe see them: unicast to
// 10.1.0.2 at wire0's MAC found by ARP, RTP with 5 x 5 FEC (the run's --check, see
// IpOutputRun.h). Skips where the simulated network is refused.
#include <gtest/gtest.h>

#include <string>

#include "WebApi.h"
#include "tests/SimNetRun.h"

namespace {

TEST(IpOutputRunTest, UnicastOnEth0sWireCarriesTheArpFoundMacTheFecAndTheFilesPrograms) {
  for (const char* tool : {"ffmpeg", "ffprobe", "tshark", "nginx", "spawn-fcgi", "ip", "nsenter"})
    if (Launcher::FindProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  const SimNetRun run = RunOnSimNet("kipo", {"--ip-output", "--ip-unicast", "--check"}, 400000);
  if (run.refused) GTEST_SKIP() << "the simulated network is refused here";
  const std::string& output = run.output;
  EXPECT_EQ(run.status, 0) << output;
  // The lines the check stands on, as a person reads them.
  for (const char* line :
       {"kestrel-sim: tshark on eth0's wire: ", "(to 10.1.0.2, wire0's MAC ",
        "0 RTP sequence gaps, 0 frames of another shape", "column FEC header as tshark reads it: offset 5, NA 5, D 0",
        "row FEC header as tshark reads it: offset 1, NA 5, D 1", "mpegiptxUnicastReceiverNotFound 1",
        "kestreld exited with status 0"})
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  EXPECT_EQ(output.find("the IP output check failed"), std::string::npos) << output;
  for (const char* report : {"Sanitizer", "runtime error"}) EXPECT_EQ(output.find(report), std::string::npos) << output;
}

}  // namespace
