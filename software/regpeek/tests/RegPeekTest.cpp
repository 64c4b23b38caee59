// regpeek run as a process on a simulated board in a temporary root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "simboard/SimBoardTest.h"
#include "sysenv/testing/SpawnInRoot.h"

namespace {

using SysEnv::Testing::Slurp;
using Result = SysEnv::Testing::RunResult;

// Starts regpeek as a process for each call and checks its status and output, and for writes the
// file that stands for the register window. The base fixture supplies the temporary root with the
// device in it; Run launches the tool there and Window returns the file's bytes, so a write can be
// checked without going through the tool's own read.
class RegPeekTest : public SimBoardTest {
 protected:
  void SetUp() override {
    SimBoardTest::SetUp();
    ::setenv("KESTREL_SIMULATED", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("KESTREL_SIMULATED");
    SimBoardTest::TearDown();
  }
  Result Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{REGPEEK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return SysEnv::Testing::RunInRoot(argv, m_root, 30000);
  }
  std::string Window() { return Slurp(m_root + "/dev/fpgamem"); }
};

TEST_F(RegPeekTest, WritesAndReadsOneWordInAnyNotation) {
  Result r = Run({"0x110", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  r = Run({"0x110"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0x00000001\n");
  uint32_t word = 0;
  // Registers are 4 bytes wide, so number 0x110 (272) lies at byte 1088.
  std::memcpy(&word, Window().data() + 4 * 0x110, 4);
  EXPECT_EQ(word, 1u) << "the address is the register number";

  ASSERT_EQ(Run({"272", "0xDEADBEEF", "ignored"}).status, 0);
  // One register in four spellings: octal 0420 is 4 * 64 + 2 * 8 = 272 = 0x110.
  for (const char* address : {"0x110", "0X110", "0420", "272"}) {
    r = Run({address});
    EXPECT_EQ(r.status, 0) << address;
    EXPECT_EQ(r.out, "0xdeadbeef\n") << address;
  }
  // The octal value is 2^32 - 1, the largest accepted.
  ASSERT_EQ(Run({"0420", "037777777777"}).status, 0);
  EXPECT_EQ(Run({"0x110"}).out, "0xffffffff\n");
  ASSERT_EQ(Run({"0x110", "4294967295"}).status, 0);
  EXPECT_EQ(Run({"0"}).out, "0x00000000\n");
}

TEST_F(RegPeekTest, NoArgumentsGiveTheUsage) {
  Result r = Run({});
  EXPECT_EQ(r.status, 0);
  const std::string stars(79, '*');
  EXPECT_EQ(r.out, "\n" + stars + "\n regpeek ADDRESS [VALUE]\n ADDRESS  Offset in HPS System memory region\n"
                   " VALUE    Value to go in the offset, if present. Read offset if not present\n" + stars + "\n\n");
}

TEST_F(RegPeekTest, WhatIsNoNumberIsRefusedAndNothingWritten) {
  const std::string before = Window();
  // Signs, a leading blank, bare "0x", trailing characters, an invalid octal digit, the first
  // value past 32 bits and empty text.
  for (const char* bad : {"-1", "+5", "0x", "12z", "4294967296", "0x100000000", "", "08", " 5", "x"}) {
    Result r = Run({"0x110", bad});
    EXPECT_EQ(r.status, 1) << "value " << bad;
    EXPECT_NE(r.err.find("is not an unsigned 32-bit number"), std::string::npos) << r.err;
    r = Run({bad, "1"});
    EXPECT_EQ(r.status, 1) << "address " << bad;
    r = Run({bad});
    EXPECT_EQ(r.status, 1) << "address " << bad;
    EXPECT_EQ(r.out, "");
  }
  // Also covers a good address with a bad value: nothing is written before both have parsed.
  EXPECT_EQ(Window(), before);
}

TEST_F(RegPeekTest, WithoutTheDeviceEveryCallFails) {
  const std::string path = m_root + "/dev/fpgamem";
  ASSERT_EQ(std::remove(path.c_str()), 0);
  // Even no arguments or junk give 255, as the device is opened before they are looked at.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"0x110"}, {"0x110", "1"}, {"junk"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Could not open fpgamem device! No such file or directory\n");
    EXPECT_EQ(r.out, "");
  }
  // The node now exists but is empty, so opening fails with ENXIO instead of a missing file.
  std::ofstream(path).close();  // an empty window: no registers behind the node
  Result r = Run({"0x110"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, std::string("Could not open fpgamem device! ") + std::strerror(ENXIO) + "\n");
}

}  // namespace
