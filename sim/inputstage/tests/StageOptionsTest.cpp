// kestrel-inputstage's command line, and the network ports of the unit's side made before
// the stage enters the wire's namespace.
#include <gtest/gtest.h>

#include <net/if.h>

#include <memory>
#include <string>
#include <vector>

#include "simboard/SimBoardTest.h"
#include "siminput/InputStage.h"
#include "siminput/NetworkTxChannel.h"
#include "siminput/StageOptions.h"
#include "sysenv/testing/NetNamespace.h"

using SimInput::StageOptions;

namespace {

bool Parse(std::vector<const char*> args, StageOptions& o) {
  args.insert(args.begin(), "kestrel-inputstage");
  return o.Parse(static_cast<int>(args.size()), args.data());
}

TEST(StageOptionsTest, ParsesThePortsOptionsAndRefusesMalformedOnes) {
  StageOptions o;
  ASSERT_TRUE(Parse({"--root", "/r", "--network-tx", "eth0,eth1", "--network-ports", "--wire-netns", "/proc/1/ns/net",
                     "--asi-port", "4000", "--internal-rx", "wire1", "--soc-interface", "192.168.37.95"},
                    o));
  EXPECT_EQ(o.root, "/r");
  EXPECT_EQ(o.networkTx[0], "eth0");
  EXPECT_EQ(o.networkTx[1], "eth1");
  EXPECT_TRUE(o.networkPorts);
  EXPECT_EQ(o.wireNetns, "/proc/1/ns/net");
  EXPECT_EQ(o.asiPort, 4000);
  EXPECT_EQ(o.internalRx, "wire1");
  EXPECT_EQ(o.socInterface, "192.168.37.95");

  const std::vector<std::vector<const char*>> refused = {
      {},                                                  // no root
      {"--root", "/r", "--network-tx", "eth0"},            // one interface
      {"--root", "/r", "--network-tx", ",eth1"},           // an empty name
      {"--root", "/r", "--network-tx", "eth0,"},           //
      {"--root", "/r", "--asi-port", "70000"},             // past 16 bits
      {"--root", "/r", "--asi-port", "12x"},               // not a number
      {"--root", "/r", "--wire-netns"},                    // no path
      {"--root", "/r", "--network-port"},                  // unknown
  };
  for (const auto& args : refused) {
    StageOptions r;
    std::string line;
    for (const char* a : args) line += std::string(a) + " ";
    EXPECT_FALSE(Parse(args, r)) << line;
  }
}

class UnitSideTest : public SimBoardTest {};

// The transmit channels and the receive ports open on the unit's eth0 and eth1 before the
// stage enters the wire's namespace, where no such adapters exist.
TEST_F(UnitSideTest, PortsOpenOnTheUnitsAdaptersThenTheWiresNamespaceIsEntered) {
  const std::string root = m_root;
  const int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    SysEnv::Testing::PeerNamespace wire;
    if (!wire.IsReady() || !wire.AddVethPair("eth0", "wire0") || !wire.AddVethPair("eth1", "wire1"))
      return SysEnv::Testing::kNetNamespaceRefused;
    StageOptions o;
    o.root = root;
    o.networkPorts = true;
    o.networkTx[0] = "eth0";
    o.networkTx[1] = "eth1";
    o.wireNetns = "/proc/" + std::to_string(wire.Pid()) + "/ns/net";
    SimInput::InputStage stage;
    std::vector<std::shared_ptr<SimInput::NetworkTxChannel>> tx;
    std::string why;
    if (!SimInput::OpenUnitSide(o, stage, tx, &why)) {
      std::fprintf(stderr, "OpenUnitSide: %s\n", why.c_str());
      return 1;
    }
    int failures = 0;
    if (tx.size() != 2 || !tx[0]->IsOpen() || !tx[1]->IsOpen()) ++failures;
    std::string error;
    if (!stage.Start(root, 0, &error) || !stage.NetworkRx(0) || !stage.NetworkRx(1)) {
      std::fprintf(stderr, "Start: %s\n", error.c_str());
      ++failures;
    }
    stage.Stop();
    // Now in the wire's namespace.
    if (::if_nametoindex("wire0") == 0 || ::if_nametoindex("eth0") != 0) ++failures;
    return failures;
  });
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespaces with veth pairs";
  EXPECT_EQ(rc, 0);
}

}  // namespace
