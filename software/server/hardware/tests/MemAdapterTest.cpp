#include "FpgaMemAdapter.h"
#include "MemAdapter.h"
#include "SimRoot.h"
#include "simboard/BoardConfig.h"
#include "simboard/MdioController.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

class FpgaMemAdapterTest : public SimRoot {};

TEST_F(FpgaMemAdapterTest, RegistersLiveInTheSharedWindowFile) {
  FpgaMemAdapter fpga(FpgaMemAdapter::TYPE_0);
  ASSERT_TRUE(fpga.IsValid());
  fpga.Write(0xA22, 0xCAFEF00D);
  EXPECT_EQ(fpga.Read(0xA22), 0xCAFEF00Du);
  EXPECT_EQ(fpga.Read(0xA23), 0u);
  // Register n is the word at byte 4n of the window file.
  FILE* f = std::fopen(SysEnv::Path("/dev/fpgamem").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  uint32_t word = 0;
  std::fseek(f, 4 * 0xA22, SEEK_SET);
  ASSERT_EQ(std::fread(&word, 4, 1, f), 1u);
  std::fclose(f);
  EXPECT_EQ(word, 0xCAFEF00Du);
  // Channel forms are not served; a register the window does not hold reads 0.
  EXPECT_EQ(fpga.Read(1, 0xA22), 0u);
  fpga.Write(1, 0xA22, 5);
  EXPECT_EQ(fpga.Read(0xA22), 0xCAFEF00Du);
  fpga.Write(0x10000, 9);
  EXPECT_EQ(fpga.Read(0x10000), 0u);
}

TEST_F(FpgaMemAdapterTest, TwoProcessesShareTheRegisters) {
  FpgaMemAdapter fpga(FpgaMemAdapter::TYPE_0);
  fpga.Write(0x110, 7);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FpgaMemAdapter other(FpgaMemAdapter::TYPE_0);
    bool ok = other.IsValid() && other.Read(0x110) == 7;
    other.Write(0xC02, 0x1234);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(fpga.Read(0xC02), 0x1234u);
}

TEST_F(FpgaMemAdapterTest, MissingDeviceIsInvalidAndInert) {
  const std::string path = SysEnv::Path("/dev/fpgamem");
  EXPECT_EQ(FpgaMemAdapter(FpgaMemAdapter::TYPE_0).GetOpenError(), 0);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // The adapter keeps why the device did not open, for the tools' messages.
  struct Case {
    const char* name;
    void (*make)(const std::string&);
    int error;
  } cases[] = {
      {"empty", [](const std::string& p) { std::fclose(std::fopen(p.c_str(), "w")); }, ENXIO},
      {"a directory", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, EISDIR},
      {"no regular file", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, ENODEV},
      {"missing", [](const std::string&) {}, ENOENT},
  };
  for (const Case& c : cases) {
    c.make(path);
    FpgaMemAdapter broken(FpgaMemAdapter::TYPE_0);
    EXPECT_FALSE(broken.IsValid()) << c.name;
    EXPECT_EQ(broken.GetOpenError(), c.error) << c.name;
    ::remove(path.c_str());
  }
  FpgaMemAdapter fpga(FpgaMemAdapter::TYPE_0);
  EXPECT_FALSE(fpga.IsValid());
  fpga.Write(0x10, 1);
  EXPECT_EQ(fpga.Read(0x10), 0u);
  // The second register space is not on the simulated board: reads give 0.
  FpgaMemAdapter second(FpgaMemAdapter::TYPE_1);
  EXPECT_EQ(second.Read(0x10), 0u);
}

class MemAdapterTest : public SimRoot {};

TEST_F(MemAdapterTest, AnonymousWindowRefusesAccessOutsideIt) {
  MemAdapter mem(MemAdapter::ANONYMOUS_ADDRESS, 64);
  ASSERT_TRUE(mem.IsValid());
  mem.Write(60, 0xAABBCCDD);
  EXPECT_EQ(mem.Read(60), 0xAABBCCDDu);
  struct Case { unsigned int offset; } outside[] = {{61}, {62}, {64}, {0xFFFFFFFC}, {0xFFFFFFFF}};
  for (const Case& c : outside) {
    mem.Write(c.offset, 1);  // nothing written, an error line
    EXPECT_EQ(mem.Read(c.offset), 0u) << c.offset;
  }
  EXPECT_EQ(mem.Read(60), 0xAABBCCDDu);
  EXPECT_EQ(mem.Read(0, 60), 0u);  // no channels
}

TEST_F(MemAdapterTest, UnmappedWindowReadsZero) {
  MemAdapter nowhere(0xE000D000, 4095);  // no device there on this board
  EXPECT_FALSE(nowhere.IsValid());
  EXPECT_EQ(nowhere.Read(0x08), 0u);
  nowhere.Write(0x34, 1);
  ASSERT_EQ(::unlink(SysEnv::Path("/dev/mem").c_str()), 0);
  MemAdapter noDevice(0xE000B000, 4095);
  EXPECT_FALSE(noDevice.IsValid());
}

// The FPGA's DDR memory: one shared file, so a second mapping (another program) sees what
// the first wrote; a window reaching past it does not map; the board file can make it
// read back zeros.
TEST_F(MemAdapterTest, DdrWindowIsTheSharedDdrFile) {
  const unsigned kBase = 0x80000000u, kSize = 0x3200000u;
  MemAdapter ddr(kBase, kSize);
  ASSERT_TRUE(ddr.IsValid());
  ddr.Write(0, 0x11223344u);
  ddr.Write(kSize - 4, 0xA5A5A5A5u);
  MemAdapter upper(kBase + 0x1000004, 8);  // not page aligned
  ASSERT_TRUE(upper.IsValid());
  upper.Write(4, 0xCAFEF00Du);
  EXPECT_EQ(ddr.Read(0x1000008), 0xCAFEF00Du);
  EXPECT_EQ(ddr.Read(kSize - 4), 0xA5A5A5A5u);
  FILE* f = std::fopen(SysEnv::Path("/sim/board/ddr").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  uint32_t word = 0;
  ASSERT_EQ(std::fread(&word, 4, 1, f), 1u);
  std::fclose(f);
  EXPECT_EQ(word, 0x11223344u);
  EXPECT_FALSE(MemAdapter(kBase, kSize + 4).IsValid());
  EXPECT_FALSE(MemAdapter(kBase + kSize, 4).IsValid());

  SimBoard::BoardConfig config = SimBoard::BoardConfig::Load();
  config.ddrReadsZero = true;
  ASSERT_TRUE(config.Save());
  MemAdapter forgetful(kBase, kSize);
  ASSERT_TRUE(forgetful.IsValid());
  forgetful.Write(16, 7);
  EXPECT_EQ(forgetful.Read(0), 0u);
  EXPECT_EQ(forgetful.Read(16), 0u);
}

// Plain-memory windows are reached without the lock: writers on words of their own, each
// through its own mapping of the DDR file, lose nothing, and a reader sees every word
// either as it was or as written, never torn.
TEST_F(MemAdapterTest, ConcurrentWordsOfOneDdrWindowAreAllKept) {
  const unsigned kBase = 0x80000000u, kWords = 4096, kThreads = 4;
  MemAdapter reader(kBase, kWords * 4);
  ASSERT_TRUE(reader.IsValid());
  auto value = [](unsigned word) { return 0x9E3779B9u * (word + 1); };
  std::atomic<bool> stop{false};
  std::atomic<unsigned> torn{0};
  std::thread watcher([&] {
    while (!stop.load())
      for (unsigned w = 0; w < kWords; w += 61) {
        const unsigned v = reader.Read(4 * w);
        if (v != 0 && v != value(w)) torn.fetch_add(1);
      }
  });
  std::vector<std::thread> writers;
  for (unsigned t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      MemAdapter mine(kBase, kWords * 4);
      for (unsigned w = t; w < kWords; w += kThreads) mine.Write(4 * w, value(w));
    });
  for (std::thread& w : writers) w.join();
  stop.store(true);
  watcher.join();
  EXPECT_EQ(torn.load(), 0u);
  unsigned wrong = 0;
  for (unsigned w = 0; w < kWords; ++w) wrong += reader.Read(4 * w) != value(w);
  EXPECT_EQ(wrong, 0u);
}

TEST_F(MemAdapterTest, EthernetControllerBlocks) {
  MemAdapter eth0(0xE000B000, 4095);
  ASSERT_TRUE(eth0.IsValid());
  EXPECT_TRUE(eth0.Read(0x08) & 0x4);  // management interface idle
  eth0.Write(0x34, 0x60020000u | 2u << 18);  // read PHY 0 register 2
  EXPECT_EQ(eth0.Read(0x34) & 0xFFFF, 0x0141u);
  // The controller holds words up to 4092, but the last whole word of a 4095-byte window
  // is 4088: 4092 is refused, not read.
  SimBoard::MdioController::Get(0).Write(4088, 0x11223344u);
  SimBoard::MdioController::Get(0).Write(4092, 0x55667788u);
  EXPECT_EQ(eth0.Read(4088), 0x11223344u);
  EXPECT_EQ(eth0.Read(4092), 0u);
}
