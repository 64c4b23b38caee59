// The shared test kit's helpers that hold logic: print capture, program look-up, the
// temporary directory and root, the environment and output of a spawned program.
#include "sysenv/SysPath.h"
#include "sysenv/testing/HaveProgram.h"
#include "sysenv/testing/PrintCapture.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "sysenv/testing/TempRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

using namespace SysEnv::Testing;

int g_Outer = 0;
int OuterHook(const char*, ...) { return ++g_Outer; }

TEST(PrintCaptureTest, KeepsWholeLinesAndGivesTheHookBack) {
  XP::Init(&OuterHook);
  {
    PrintCapture printed;
    XP::MyPrintf("one %d", 1);
    XP::pPrintf("%s", std::string(2000, 'y').c_str());  // longer than any fixed buffer
    EXPECT_EQ(printed.Lines(), (std::vector<std::string>{"one 1\n", std::string(2000, 'y')}));
    EXPECT_EQ(printed.Text(), "one 1\n" + std::string(2000, 'y'));
    EXPECT_EQ(printed.Count("one"), 1u);
    EXPECT_FALSE(printed.Has("two"));
    printed.Clear();
    EXPECT_TRUE(printed.Lines().empty());
  }
  XP::MyPrintf("after");
  EXPECT_EQ(g_Outer, 1);
  XP::Init(&std::printf);
  PrintCapture fresh;  // a new capture starts empty
  EXPECT_TRUE(fresh.Lines().empty());
}

TEST(HaveProgramTest, LooksAlongThePath) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string tool = dir.Write("tool", "#!/bin/sh\n");
  dir.Write("plain", "");
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  setenv("PATH", ("/nonexistent::" + dir.Path()).c_str(), 1);
  struct Case {
    std::string name;
    bool found;
  } cases[] = {{"tool", true}, {"plain", false}, {"absent", false}, {"", false}, {tool, true}, {dir / "plain", false}};
  for (const Case& c : cases) EXPECT_EQ(HaveProgram(c.name), c.found) << c.name;
  setenv("PATH", saved.c_str(), 1);
}

TEST(TempDirTest, RemovesItsTreeAndRootComesBack) {
  std::string path;
  {
    TempRoot root("kit");
    ASSERT_TRUE(root.Ok());
    path = root.Path();
    EXPECT_EQ(path.rfind("/tmp/kit", 0), 0u);
    EXPECT_EQ(SysEnv::Root(), path);
    const std::string file = root.WriteFile("/var/config/deep/a.txt", "x");
    EXPECT_EQ(file, path + "/var/config/deep/a.txt");
    struct stat info {};
    EXPECT_EQ(stat(file.c_str(), &info), 0);
  }
  struct stat info {};
  EXPECT_NE(stat(path.c_str(), &info), 0);
  EXPECT_EQ(SysEnv::Root(), "");
}

// The program sees the root, the entries set and not the ones removed; one file for both
// streams keeps the writing order.
TEST(SpawnInRootTest, SetsAndRemovesEnvironmentAndSharesOneOutputFile) {
  TempDir dir("kit");
  ASSERT_TRUE(dir.Ok());
  setenv("KIT_GONE", "still", 1);
  const std::string out = dir / "out";
  const pid_t pid = SpawnInRoot({"/bin/sh", "-c", "echo one; echo two >&2; echo \"$KESTREL_ROOT ${KIT_SET} ${KIT_GONE-unset}\""},
                                dir.Path(), out, out, {"KIT_SET=yes", "KIT_GONE"});
  EXPECT_EQ(WaitSpawned(pid), 0);
  EXPECT_EQ(Slurp(out), "one\ntwo\n" + dir.Path() + " yes unset\n");
  unsetenv("KIT_GONE");
}

}  // namespace
