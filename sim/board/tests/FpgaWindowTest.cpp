/*
 * Checks that the register window is a plain file shared by whoever opens it. Values written
 * through one window are read back from the raw file and, after a fork, through a second window in
 * another process. Reads and writes outside the window, or without an open file, must fail.
 */
#include "TempRoot.h"
#include "simboard/FpgaWindow.h"

#include <sys/wait.h>
#include <unistd.h>

using SimBoard::FpgaWindow;

class FpgaWindowTest : public TempRoot {};

TEST_F(FpgaWindowTest, RegisterNIsTheWordAtByte4N) {
  FpgaWindow w;
  ASSERT_TRUE(w.Open(SysEnv::Path(FpgaWindow::kSystemPath)));
  EXPECT_EQ(w.Registers(), FpgaWindow::kDefaultRegisters);
  ASSERT_TRUE(w.Write(0xA22, 0x12345678));
  FILE* f = std::fopen(SysEnv::Path(FpgaWindow::kSystemPath).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  uint32_t word = 0;
  // Register 0xA22 lies at byte 4 * 2594 = 10376 of the file.
  std::fseek(f, 4 * 0xA22, SEEK_SET);
  ASSERT_EQ(std::fread(&word, 4, 1, f), 1u);
  std::fclose(f);
  EXPECT_EQ(word, 0x12345678u);

  // Starting from a nonzero value proves that a failed read sets its output to 0.
  uint32_t v = 7;
  EXPECT_FALSE(w.Read(FpgaWindow::kDefaultRegisters, v));
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(w.Write(FpgaWindow::kDefaultRegisters, 1));
}

TEST_F(FpgaWindowTest, MissingFileDoesNotOpen) {
  FpgaWindow w;
  EXPECT_FALSE(w.Open(SysEnv::Path("/dev/nothing")));
  uint32_t v = 1;
  EXPECT_FALSE(w.Read(0, v));
  EXPECT_EQ(v, 0u);
}

TEST_F(FpgaWindowTest, TwoProcessesSeeTheSameRegisters) {
  FpgaWindow w;
  ASSERT_TRUE(w.Open(SysEnv::Path(FpgaWindow::kSystemPath)));
  ASSERT_TRUE(w.Write(0x110, 41));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it runs none of the parent's test cleanup and reports its
  // result as the exit status.
  if (child == 0) {
    // Another program of the run: reads what the first wrote, answers in another register.
    FpgaWindow other;
    uint32_t v = 0;
    bool ok = other.Open(SysEnv::Path(FpgaWindow::kSystemPath)) && other.Read(0x110, v) && v == 41 &&
              other.Write(0xC02, v + 1);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  uint32_t v = 0;
  EXPECT_TRUE(w.Read(0xC02, v));
  EXPECT_EQ(v, 42u);
}
