// Only the newest core dump is kept; names without a number count as time 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>

#include "CoreDumps.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/TempRoot.h"

namespace {

class CoreDumpsTest : public ::testing::Test {
 protected:
  SysEnv::Testing::TempRoot m_tmp{"cd"};  // the path root while the fixture lives
  void SetUp() override {
    ASSERT_TRUE(m_tmp.Ok());
    m_root = m_tmp.Path();
    m_dir = m_root + kCoreDumpDir;
  }
  void Make(const std::set<std::string>& names) {
    std::filesystem::create_directories(m_dir);
    for (const std::string& n : names) std::ofstream(m_dir + n) << "core";
  }
  std::set<std::string> Left() {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) out.insert(e.path().filename().string());
    return out;
  }
  std::string m_root, m_dir;
};

}  // namespace

TEST(CreationTimeTest, NumberBetweenLastDashAndFollowingDot) {
  const std::pair<const char*, unsigned> cases[] = {
      {"core-kestreld-100.gz", 100}, {"core-7", 7}, {"1234", 1234}, {"a-b.c-42.gz", 42},
      {"core-kestreld-x.gz", 0}, {"core-.gz", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(CreationTime(c.first), c.second) << c.first;
}

TEST_F(CoreDumpsTest, KeepsOnlyTheNewest) {
  Make({"core-a-100.gz", "core-b-300.gz", "core-c-200.gz", "core-d.gz"});
  std::filesystem::create_directories(m_dir + "sub-900");  // not a dump
  RemoveCoreDumps();
  EXPECT_EQ(Left(), (std::set<std::string>{"core-b-300.gz", "sub-900"}));
}

TEST_F(CoreDumpsTest, EqualTimesLeaveOne) {
  Make({"core-a-500.gz", "core-b-500.gz", "core-c-20.gz"});
  // Of equal times the one the listing gives last stays (it replaces the kept one).
  std::string last;
  for (const auto& e : std::filesystem::directory_iterator(m_dir)) {
    const std::string name = e.path().filename().string();
    if (name != "core-c-20.gz") last = name;
  }
  RemoveCoreDumps();
  EXPECT_EQ(Left(), std::set<std::string>{last});
}

TEST_F(CoreDumpsTest, EmptyOrAbsentFolder) {
  std::filesystem::create_directories(m_root + "/var/config/media");
  // Absent: made empty by the open, the owner's alone whatever the umask (a file planted
  // there by anyone else would always survive as the newest dump).
  const mode_t old = umask(0);
  RemoveCoreDumps();
  umask(old);
  EXPECT_TRUE(std::filesystem::is_directory(m_dir));
  EXPECT_EQ(std::filesystem::status(m_dir).permissions(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(Left().empty());
  RemoveCoreDumps();
  EXPECT_TRUE(Left().empty());
}
