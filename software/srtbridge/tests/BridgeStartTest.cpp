// srtbridge's ends before any stream: a command-line error, a plug-in that is not found and a
// unicast destination without a neighbour each end the program with status 1 and their
// message, after taking down what was built (the sanitizers see the teardown).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BridgeOptions.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "sysenv/testing/TempDir.h"

namespace {

TEST(BridgeStartTest, EndsWithStatusOneAndItsMessage) {
  SysEnv::Testing::TempDir root("srtbridge-start");
  SysEnv::Testing::TempDir onlySrt("srtbridge-plugins");
  ASSERT_TRUE(root.Ok() && onlySrt.Ok());
  ASSERT_EQ(::symlink(VIREO_PLUGIN_BUILD_DIR "/srtplug.so", (onlySrt.Path() + "/srtplug.so").c_str()), 0);
  const std::vector<std::string> input = {"-d", "239.1.1.1:5000", "-i", "eth0", "-c", "l", "-l", "127.0.0.1:9200"};
  std::vector<std::string> output = {"-s", "127.0.0.1:5000", "-i", "eth0", "-c", "l", "-l", "127.0.0.1:9200"};
  std::vector<std::string> toGroup = output, toHost = output;
  toGroup.insert(toGroup.end(), {"-d", "239.1.1.1:5000"});
  toHost.insert(toHost.end(), {"-d", "127.0.0.2:5000"});
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string plugins;
    std::string last;  // the last line printed
  } cases[] = {
      {"no arguments", {}, VIREO_PLUGIN_BUILD_DIR, ""},
      {"no haivision", input, root.Path(), "No plugin found for haivision\n"},
      {"no pcap", toGroup, onlySrt.Path(), "No plugin found for pcap\n"},
      // Loopback has no neighbours: a unicast destination there finds no MAC.
      {"no destination MAC", toHost, VIREO_PLUGIN_BUILD_DIR, "Destination MAC not found: 127.0.0.2\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {SRTBRIDGE_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string out = root.Path() + "/out", err = root.Path() + "/err";
    const pid_t pid = SysEnv::Testing::SpawnInRoot(
        argv, root.Path(), out, err,
        {"KESTREL_SIMULATED=1", "VIREO_PLUGIN_DIR=" + c.plugins, "LSAN_OPTIONS=suppressions=" SRTPLUG_LSAN_SUPPRESSIONS});
    struct {
      int status;
      std::string out, err;
    } r{SysEnv::Testing::WaitSpawned(pid, 20000), SysEnv::Testing::Slurp(out), SysEnv::Testing::Slurp(err)};
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;  // their status is 1 too
    if (c.last.empty()) {
      std::vector<const char*> parsed{"srtbridge"};
      EXPECT_EQ(r.out, SrtBridge::ParseCommandLine(1, parsed.data()).text);
    } else {
      ASSERT_GE(r.out.size(), c.last.size()) << r.out;
      EXPECT_EQ(r.out.substr(r.out.size() - c.last.size()), c.last) << r.out;
    }
  }
  ::unlink((onlySrt.Path() + "/srtplug.so").c_str());
}

}  // namespace
