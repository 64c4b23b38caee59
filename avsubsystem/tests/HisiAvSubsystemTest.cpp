// The subsystem root's reads of the SoC's files: the software version (first line, one
// record, "unknown" without one) and the scan for a running Samba server; and the sender's
// texts, which fit one record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "FakeAdapters.h"
#include "HisiAvOpSender.h"
#include "HisiAvSubsystem.h"
#include "sysenv/SysPath.h"

namespace {

class SocFilesTest : public ::testing::Test {
 protected:
  SocFilesTest() {
    m_Root = (std::filesystem::temp_directory_path() / "plover-files-XXXXXX").string();
    if (mkdtemp(&m_Root[0]) == nullptr) std::abort();
    SysEnv::SetRoot(m_Root);
    std::filesystem::create_directories(m_Root + "/system/vendor/etc");
  }
  ~SocFilesTest() override {
    SysEnv::SetRoot("");
    std::filesystem::remove_all(m_Root);
  }
  void Version(const std::string& text) { std::ofstream(m_Root + "/system/vendor/etc/version") << text; }
  void Process(const std::string& entry, const char* comm) {
    std::filesystem::create_directories(m_Root + "/proc/" + entry);
    if (comm) std::ofstream(m_Root + "/proc/" + entry + "/comm") << comm;
  }

  std::string m_Root;
};

TEST_F(SocFilesTest, TheVersionIsTheFirstLineOfItsKeyWithinOneRecord) {
  EXPECT_EQ(HisiAvSubsystem::ReadSoftwareVersion(), "unknown");
  Version("build=7\nversion=4.5.6\r\nother=x\n");
  EXPECT_EQ(HisiAvSubsystem::ReadSoftwareVersion(), "4.5.6");
  Version("version=\n");
  EXPECT_EQ(HisiAvSubsystem::ReadSoftwareVersion(), "unknown");
  Version("version=" + std::string(300, 'v') + "\n");
  EXPECT_EQ(HisiAvSubsystem::ReadSoftwareVersion(), std::string(240, 'v'));
}

TEST_F(SocFilesTest, SambaRunsWhenAProcessEntryIsNamedSmbd) {
  const std::string proc = m_Root + "/proc";
  EXPECT_FALSE(HisiAvSubsystem::IsProcessRunning(proc, "smbd")) << "no process directory";
  Process("1", "init\n");
  Process("self", "smbd\n");     // not a process number
  Process("77", nullptr);        // gone while listed: no comm
  Process("78", "smbd-helper\n");
  Process("79", "nmbd\n");
  EXPECT_FALSE(HisiAvSubsystem::IsProcessRunning(proc, "smbd"));
  Process("812", "smbd\n");
  EXPECT_TRUE(HisiAvSubsystem::IsProcessRunning(proc, "smbd"));
}

TEST(OpSender, TextsFitOneRecordAndUnknownItemsAreNotSent) {
  COpSsDataMap items;
  HisiAvSubsystem::FillItemMap(items);
  RecordingBus bus;
  HisiAvOpSender sender(bus, items);
  EXPECT_TRUE(sender.TransmitStatus(226, 0, std::string(300, 'n')));
  ASSERT_EQ(bus.Sent().size(), 1u);
  EXPECT_EQ(bus.Sent()[0].GetDataString(), std::string(240, 'n'));
  // A number in the width of the item's type; an op id the map lacks sends nothing.
  EXPECT_TRUE(sender.TransmitStatus<uint32_t>(213, 1, 0x1FFF));
  EXPECT_EQ(bus.Sent()[1].GetRawData(), (std::vector<unsigned char>{0x1F, 0xFF}));
  EXPECT_EQ(bus.Sent()[1].GetIndexList(), std::vector<unsigned char>{1});
  EXPECT_FALSE(sender.TransmitStatus<uint32_t>(302, 0, 1));
  EXPECT_EQ(bus.Sent().size(), 2u);
  bus.failing = true;
  EXPECT_FALSE(sender.TransmitStatus(3, 0, std::string("hisiav_ready")));
}

}  // namespace
