// fabload run as a process on a simulated board in a temporary root.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "simboard/BoardConfig.h"
#include "simboard/SimBoardTest.h"
#include "simunit/SimUnit.h"
#include "sysenv/testing/SpawnInRoot.h"

namespace {

// 100001 is 4 * 25000 + 1, so the last word holds one image byte and the padded image takes
// kImageSize + 3 = 100004 bytes.
const unsigned kImageSize = 100001;  // odd: padded with three zero bytes

using SysEnv::Testing::Slurp;
using Result = SysEnv::Testing::RunResult;

// Each test gets a root with a lookup file, an image and two preset registers, runs the real
// binary there, and afterwards judges it by its exit status, its output and the register and DDR
// files under the root.
class FabloadTest : public SimBoardTest {
 protected:
  void SetUp() override {
    SimBoardTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no case goes on with a
    // half-built root.
    ASSERT_TRUE(SimUnit::Install(SimUnit::Full, m_root));
    ::setenv("KESTREL_SIMULATED", "1", 1);
    // The main board carries a spivixssw subsystem besides the A/V SoC, whose type is empty.
    std::ofstream(m_root + "/usr/share/subsystems/boardlookup.json") << R"({"Boards": {"0534": {"200534": {"*": {"02": {
      "Subsystems": [
        {"Description": "HISI_AV", "Type": "", "Bitfile": "", "Binfile": "/usr/share/sw/update.zip"},
        {"Description": "MAIN_VIXS", "Type": "spivixssw", "Bitfile": "", "Binfile": "/usr/share/sw/vixs.bin"}]}}}}}})";
    // The directory has to exist first: an ofstream creates a file but no directories.
    std::filesystem::create_directories(m_root + "/usr/share/sw");
    std::string image(kImageSize, '\0');
    // The i * 31 term alone repeats every 256 bytes. The shifted term adds one every 512 bytes:
    // bytes 0 and 256 are both 0, byte 512 is 1. The pattern as a whole repeats only after 131072
    // bytes, more than the image has, so a block at a wrong offset shows.
    for (unsigned i = 0; i < kImageSize; ++i) image[i] = static_cast<char>(i * 31 + (i >> 9));
    std::ofstream(m_root + "/usr/share/sw/vixs.bin", std::ios::binary) << image;
    m_image = image;
    std::ofstream(m_root + "/tmp/other.bin", std::ios::binary) << "other image";
    // Runs that write these registers leave 0 or 1 in them. Starting from 7 and 5 lets a test tell
    // an untouched register from a written one.
    SetRegister(0x110, 7);
    SetRegister(0x19, 5);
  }
  void TearDown() override {
    ::unsetenv("KESTREL_SIMULATED");
    SimBoardTest::TearDown();
  }
  Result Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{FABLOAD_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return SysEnv::Testing::RunInRoot(argv, m_root, 60000);
  }
  // Register reg is the 32-bit word at byte 4 * reg of the file, so 0x110 is read at byte 0x440. A
  // file too short to hold the word gives 0.
  uint32_t Register(unsigned reg) {
    const std::string window = Slurp(m_root + "/dev/fpgamem");
    uint32_t v = 0;
    if (window.size() >= 4 * reg + 4) std::memcpy(&v, window.data() + 4 * reg, 4);
    return v;
  }
  void SetRegister(unsigned reg, uint32_t value) {
    // Opening for both in and out keeps the other registers' contents; out alone would truncate
    // the file. It does not create a missing file.
    std::fstream f(m_root + "/dev/fpgamem", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4 * reg);
    f.write(reinterpret_cast<const char*>(&value), 4);
  }
  // A file shorter than size gives a shorter string, which then fails the comparison with the
  // expected bytes.
  std::string Ddr(size_t size) { return Slurp(m_root + "/sim/board/ddr").substr(0, size); }

  std::string m_image;
};

// A FIFO (or a directory) named as an image is refused at once, never opened to wait for a
// writer; the run's own timeout bounds the case should it block.
TEST_F(FabloadTest, OnlyRegularFilesAreImages) {
  ASSERT_EQ(::mkfifo((m_root + "/tmp/pipe.bin").c_str(), 0600), 0);
  // Both values are refused in one run: the first bad one does not end the parsing, so both
  // messages stand at the start of stderr, in the order of the options.
  Result r = SysEnv::Testing::RunInRoot({FABLOAD_BINARY, "-f", "/tmp/pipe.bin", "-s", "/tmp"}, m_root, 20000);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err.find("Invalid file path argument for -f\nInvalid file path argument for -s\n"), 0u) << r.err;
  r = SysEnv::Testing::RunInRoot({FABLOAD_BINARY, "-s", "/tmp/pipe.bin"}, m_root, 20000);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err.find("Invalid file path argument for -s\n"), 0u) << r.err;
  EXPECT_EQ(Register(0x110), 7u) << "nothing was programmed";
}

TEST_F(FabloadTest, ArgumentsTable) {
  const std::string usage = "Usage: fabload [OPTIONS]\n  -h --help\n";
  const std::string usageEnd = "     \"spivixsSw\" binFile only\n  -f --firmware /path/to/file.bit\n"
                               "  -s --software /path/to/file.bin\n  -i --id BOARD_ID (in hex without 0x, 0 is invalid)\n";
  const std::string invalid = "One or more arguments invalid...exiting.\n";
  // Status 0 is help, 255 a refused value, 1 a parse error. With "-h" first, the bad "-L 2" after
  // it is not reported. Of the board ids, "zz" has no hexadecimal digit and "100000000" is 2^32,
  // one more than 32 bits hold, so both count as the invalid 0. For an unknown long option
  // getopt_long leaves optopt at 0, hence "value=0x0".
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string out;
  } cases[] = {
      {{"-h", "-L", "2"}, 0, "", usage},
      {{"--help"}, 0, "", usageEnd},
      {{"-L", "2"}, 255, "Invalid loc string argument for -L\n" + invalid, usage},
      {{"-L", "1", "-t", "vixs"}, 255, "Invalid type string argument for -t\n" + invalid, usage},
      {{"-f", "/tmp/none.bit", "-s", "/tmp/none.bin"}, 255,
       "Invalid file path argument for -f\nInvalid file path argument for -s\n" + invalid, usage},
      {{"-i", "0"}, 255, "Invalid boardId argument for -i\n" + invalid, usage},
      {{"-i", "zz"}, 255, "Invalid boardId argument for -i\n" + invalid, usage},
      {{"-i", "100000000"}, 255, "Invalid boardId argument for -i\n" + invalid, usage},
      {{"-L", "1", "-d"}, 1, "Option -d requires argument. Try fabload --help\n", ""},
      {{"--software"}, 1, "Option -s requires argument. Try fabload --help\n", ""},
      {{"-x"}, 1, "Unknown option '-x'. Try fabload --help\n", ""},
      {{"--bogus"}, 1, "Unknown option character (value=0x0). Try fabload --help\n", ""},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    // The expected text must open stderr, but more may follow. An empty expectation matches at
    // position 0 whatever was printed, so the help rows do not check stderr.
    EXPECT_EQ(r.err.find(c.err), 0u) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
  // All cases share one root, so one check after the loop covers every run.
  EXPECT_EQ(Register(0x110), 7u) << "nothing was programmed";
  EXPECT_EQ(Ddr(16), std::string(16, '\0'));
}

TEST_F(FabloadTest, SingleSubsystemNeedsALocationOrDescription) {
  // Type and image alone do not say which subsystem is meant. The run still counts as an update
  // attempt and ends with 0, but register 0x110 goes from 7 to 0.
  Result r = Run({"-t", "SPIVIXSSW", "-s", "/tmp/other.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Config file Initialize success\n"
                       "Need at least location or description for single subsystem programming.\n"
                       "FillInfo failed, Failed to load subsystem\nFailed to load subsystem program\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Register(0x110), 0u);
  EXPECT_EQ(Ddr(11), std::string(11, '\0'));

  r = Run({"-L", "1", "-t", "SPIVIXSSW", "-s", "/tmp/other.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("FillInfo success\nWriteMaxDataChunk: WriteDataToFpgaDdr() success\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "WriteMaxDataChunk: Crc Verify is successfully\n");
  // The 11 bytes of the image are padded to 12. The explicit length is needed because a string
  // built from the bare literal would stop at the zero byte.
  EXPECT_EQ(Ddr(12), std::string("other image\0", 12));
  EXPECT_EQ(Register(0x110), 1u);
  EXPECT_EQ(Register(0x19), 1u);
}

TEST_F(FabloadTest, BoardIdAloneProgramsEverySubsystem) {
  // An id is no single-subsystem option, so the whole lookup list is tried. The entry with the
  // empty type gets no loader and is reported, and the other one is still programmed.
  Result r = Run({"-i", "1A", "-v", "-c", "/x.json", "-l", "/y.json", "-T", "extra", "words"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("Unknown extra arguments: extra words  - will attempt to run anyway\n"), 0u) << r.err;
  EXPECT_NE(r.err.find("Config file Initialize success\nFailed to create subsystem at slot 1\n"
                       "Detected Subsystems. Starting Program stages.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "WriteMaxDataChunk: Crc Verify is successfully\n");
  EXPECT_EQ(Ddr(kImageSize + 3), m_image + std::string(3, '\0'));
  EXPECT_EQ(Register(0x110), 1u);
  EXPECT_EQ(Register(0x19), 1u);
}

TEST_F(FabloadTest, NothingToProgramClearsTheLoadRegister) {
  // An empty but readable configuration initializes and gives an empty list; once the file is
  // removed below, the initialization itself fails. Both paths must clear 0x110.
  std::ofstream(m_root + "/tmp/systemconfig.json") << R"({"Boards": {}, "Unit": {}})";
  Result r = Run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("ssInfoList is empty, Failed to load subsystem\nFailed to load subsystem program\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Register(0x110), 0u);

  std::remove((m_root + "/tmp/systemconfig.json").c_str());
  // The first run left 0 here, so a new non-zero value is needed to see the second run clear it.
  SetRegister(0x110, 3);
  r = Run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Config file Initialize failed, Failed to load subsystem\nFailed to load subsystem program\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Register(0x110), 0u);
}

TEST_F(FabloadTest, DdrThatForgetsFailsBothAttempts) {
  SimBoard::BoardConfig config = SimBoard::BoardConfig::Load();
  // Writes seem to work but reads give zeros, so only the CRC of the data read back can show the
  // loss.
  config.ddrReadsZero = true;
  ASSERT_TRUE(config.Save());
  Result r = Run({"-d", "MAIN_VIXS"});
  EXPECT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  int crcLines = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.find("WriteMaxDataChunk: crc32PreVal:0x") == 0 && line.find(" != crc32PostVal:0x") != std::string::npos)
      ++crcLines;
  // One mismatch line for each attempt: the loader tries twice and then gives up.
  EXPECT_EQ(crcLines, 2) << r.out;
  EXPECT_EQ(r.out.find("Crc Verify is successfully"), std::string::npos);
  EXPECT_EQ(Register(0x19), 5u) << "no reset after a failed load";
  // 0x110 keeps its 1 after a failed load; only a run that gets no loader at all clears it in
  // these tests.
  EXPECT_EQ(Register(0x110), 1u);
}

TEST_F(FabloadTest, WithoutTheDeviceTheWindowIsReportedAndNothingLoads) {
  // Without the device there is no window to write through. The run reports that first and still
  // ends with 0.
  std::remove((m_root + "/dev/mem").c_str());
  Result r = Run({"-L", "1", "-d", "MAIN_VIXS"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("TsioCommunicator failed to instantiate MemAdapter.\n"), 0u) << r.err;
  EXPECT_EQ(Ddr(16), std::string(16, '\0'));
}

}  // namespace
