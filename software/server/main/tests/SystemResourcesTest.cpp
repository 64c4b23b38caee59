// The system resources of a simulated unit: configuration read from the root, one shared
// register window, no boot adapter, and a front-panel socket that only shows whether the
// serial hub was there.
#include <gtest/gtest.h>

#include "CStreamSocket.h"
#include "IMemAdapter.h"
#include "ISystemBootAdapter.h"
#include "SimRoot.h"
#include "SystemResources.h"
#include "VmxSystemConfig.h"
#include "talon/CParam.h"

using namespace ServerTest;

TEST(SystemResourcesTest, HoldsTheBoardsResources) {
  SimRoot root(SimUnit::Full, true);
  ASSERT_TRUE(root.Ok());
  std::shared_ptr<IMemAdapter> window;
  {
    SystemResources resources;
    ISystemResources& r = resources;
    EXPECT_EQ(r.GetConfig()->GetUnitSerial(), "KU25110037");
    EXPECT_EQ((*r.GetConfigParam())["Unit"]["ProductID"].ToString(), "KESTREL52");
    EXPECT_EQ(r.GetBootstrapStatusOffset(), 0x40020u);
    EXPECT_EQ(r.GetSystemBootAdapter(), nullptr);
    EXPECT_FALSE(r.GetFpHardware()->IsValid());  // no serial hub listens
    window = r.GetIpMem();
    EXPECT_EQ(window, r.GetIpMem());
    ASSERT_TRUE(window->IsValid());
    window->Write(0x20, 7);
  }
  // The window outlives the resources while a holder keeps it.
  EXPECT_EQ(window.use_count(), 1);
  EXPECT_EQ(window->Read(0x20), 7u);
}

TEST(SystemResourcesTest, MissingConfigurationGivesEmptyAnswers) {
  SimRoot root(SimUnit::Full, true);
  ASSERT_TRUE(root.Ok());
  std::remove(root.File("/tmp/systemconfig.json").c_str());
  ASSERT_TRUE(root.StartPanel());
  SystemResources resources;
  EXPECT_EQ(resources.GetConfig()->GetUnitSerial(), "");
  EXPECT_EQ(resources.GetConfig()->GetBoardCount(), 0u);
  EXPECT_TRUE(resources.GetFpHardware()->IsValid());
}
