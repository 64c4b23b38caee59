// The run command with the A/V road, as `kestrel-sim --av-stream FILE --check` runs it in a
// network namespace of the test's own: plover beside kestreld over the pty pair reports
// ready, its version and a rising heartbeat, its log shows no failed start of the A/V
// library, the stream played into the primary input reaches the board's capture block (the
// status lists match ffprobe's) and, through the internal transmitter and the FPGA's
// internal ports, plover's group, and everything stops with status 0 and no sanitizer report.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sysenv/testing/NetNamespace.h"
#include "sysenv/testing/SpawnInRoot.h"

namespace {

using SysEnv::Testing::Slurp;

TEST(AvRun, CheckRunsPloverBesideKestreldOnTheFedStream) {
  const std::string stream = std::string(DECBRIDGE_TEST_STREAMS) + "/mpeg2_576i.ts";
  if (!std::filesystem::exists(stream)) GTEST_SKIP() << "no test stream (ffmpeg missing when building)";
  char dir[] = "/tmp/avrunXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = dir;
  const int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    const std::string out = root + "/launcher.out";
    const pid_t launcher = SysEnv::Testing::SpawnInRoot(
        {KESTREL_SIM_BINARY, "--root", root, "--build", KESTREL_BUILD_DIR, "--av-stream", stream, "--check"}, root,
        out, out);
    EXPECT_GT(launcher, 0);
    EXPECT_EQ(SysEnv::Testing::WaitSpawned(launcher, 300000), 0) << Slurp(out);
    const std::string output = Slurp(out);
    for (const char* line : {"the SoC's group 227.11.22.33:1234 on 127.0.0.1 receives ", "hisisystemReady.0 = 1\n",
                             "hisisystemSoftwareVersion.0 = 1.0.0-sim\n", "selectedserviceVideoPid.1 = ",
                             "videooutputDecode.1 = ", "audiosrvSamplingRate.1.1 = ",
                             "the input's stream: local /sim/input/onair.sock",
                             "the status lists match ffprobe's programs and PIDs", "kestreld exited with status 0"})
      EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    EXPECT_EQ(output.find("227.11.22.33:1234 on 127.0.0.1 receives nothing"), std::string::npos) << output;
    // A rising heartbeat.
    int first = 0, later = 0;
    const size_t beat = output.find("hisisystemHeartBeatCount.0 = ");
    EXPECT_NE(beat, std::string::npos);
    if (beat != std::string::npos)
      std::sscanf(output.c_str() + beat, "hisisystemHeartBeatCount.0 = %d, then %d", &first, &later);
    EXPECT_GT(first, 0) << output;
    EXPECT_GT(later, first) << output;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
      EXPECT_EQ(output.find(report), std::string::npos) << output;
    // plover's player joined the group; the run's stop ended it in order.
    const std::string log = Slurp(root + "/var/log/plover.log");
    EXPECT_NE(log.find("receiving 227.11.22.33:1234 on 127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO main : exiting"), std::string::npos);
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  std::filesystem::remove_all(root);
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(rc, 0) << "the run failed (see above)";
}

}  // namespace
