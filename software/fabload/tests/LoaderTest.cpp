// The spivixssw loader in process: register sequence, the image in the window, the CRCs,
// refusals; the DDR window's access rules.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CIoCommunicator.h"
#include "CSpiVixsSw.h"
#include "CVmxSubsystemCreator.h"
#include "MemAdapter.h"
#include "RecordingMemAdapter.h"
#include "sysenv/SysPath.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The top byte of the low 32 bits of i times a large odd constant. Bytes 0, 1 and 2 are 0x00, 0x9E
// and 0x3C, so neighbours differ and swapped or shifted bytes are noticed.
uint8_t ImageByte(uint64_t i) { return static_cast<uint8_t>(((i * 2654435761u) & 0xFFFFFFFFu) >> 24); }

// CRC-32/MPEG-2 bit by bit, as the loader's description states it.
uint32_t BitLoopCrc(const uint8_t* data, size_t length, uint32_t crc) {
  for (size_t i = 0; i < length; ++i) {
    // Each byte enters at the top, so bits are taken from the most significant one down, without
    // reflection.
    crc ^= static_cast<uint32_t>(data[i]) << 24;
    // When the bit shifted out is set, the polynomial is XORed in. From crc 0, the byte 0x01
    // becomes 0x80000000 after seven shifts and 0x04C11DB7 after the eighth.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  // There is no final XOR, so a result can be passed in again as the start for the bytes that
  // follow.
  return crc;
}

// A window that never keeps what is written.
class ZeroWindow : public ICommunicator {
 public:
  uint8_t Read8(uint32_t) override { return 0; }
  bool Write8(uint32_t, uint8_t) override { return false; }
  uint16_t Read16(uint32_t) override { return 0; }
  bool Write16(uint32_t, uint16_t) override { return false; }
  uint32_t Read32(uint32_t) override { return 0; }
  // Reports success and only counts, so the loader sees no write error and has to find the loss by
  // reading back.
  bool Write32(uint32_t, uint32_t) override {
    ++writes;
    return true;
  }
  bool WaitForCondition(uint32_t, uint32_t, uint32_t, uint32_t) override { return false; }
  // 52428800 bytes, far more than the images used with this window, so the size check does not get
  // in the way.
  uint32_t GetSize() const override { return 0x3200000; }
  unsigned writes = 0;
};

// Holds a private directory, the image files made in it and the recorder that stands in for the
// registers. Tests build a loader from these and compare the recorded register writes, in order,
// with what they expect.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/ldXXXXXX";
    // mkdtemp writes the final name into its argument, so dir has to be a modifiable array.
    ASSERT_NE(::mkdtemp(dir), nullptr);
    m_dir = dir;
  }
  void TearDown() override {
    // The files go first because rmdir removes only an empty directory.
    for (const std::string& f : m_files) std::remove(f.c_str());
    ::rmdir(m_dir.c_str());
  }
  // An image of size deterministic bytes; its path.
  std::string Image(uint64_t size) {
    // The count of files so far numbers the name, so a second image in one test does not overwrite
    // the first.
    const std::string path = m_dir + "/image" + std::to_string(m_files.size()) + ".bin";
    std::vector<char> bytes(size);
    for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(ImageByte(i));
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    m_files.push_back(path);
    return path;
  }
  // The loader works on the caller's window and on m_registers, so both must outlive it. The tests
  // declare the window before the loader, which is therefore destroyed first.
  std::unique_ptr<CSpiVixsSw> Loader(const std::string& image, ICommunicator* window) {
    std::unique_ptr<CSpiVixsSw> loader(new CSpiVixsSw(m_registers));
    // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions that
    // return void.
    EXPECT_TRUE(loader->SetBinFile(image));
    loader->SetCommunicator(window);
    // Pauses go to the recorder, so a wait appears in the same journal as the writes around it, as
    // in "P 200".
    loader->SetPause([this](unsigned ms) { m_registers.Pause(ms); });
    return loader;
  }

  std::string m_dir;
  std::vector<std::string> m_files;
  RecordingMemAdapter m_registers;
};

TEST_F(LoaderTest, ImageLandsByteForByteThenTheSubsystemIsReset) {
  // 1000003 is 4 * 250000 + 3, so the last word carries three image bytes and one byte of padding.
  const uint64_t kSize = 1000003;
  CIoCommunicator window;
  ASSERT_TRUE(window.Initialize(MemAdapter::ANONYMOUS_ADDRESS, 0x200000));
  // The fill reaches past the end of the image, so a missing padding byte or a write beyond the
  // last word shows up against 0xAB.
  for (uint32_t offset = 0; offset < 0x100020; offset += 4) window.Write32(offset, 0xABABABABu);
  std::unique_ptr<CSpiVixsSw> loader = Loader(Image(kSize), &window);
  ASSERT_TRUE(loader->Initialize());
  CaptureStdout();
  CaptureStderr();
  // The result counts the image's own bytes, without the padding.
  EXPECT_EQ(loader->WriteTillDone(false), kSize);
  const std::string out = GetCapturedStdout(), err = GetCapturedStderr();
  EXPECT_EQ(out, "WriteMaxDataChunk: Crc Verify is successfully\n");
  EXPECT_EQ(err, "WriteMaxDataChunk: WriteDataToFpgaDdr() success\nWriteMaxDataChunk: ReadDataFromFpgaDdr() success\n");
  // The subsystem's reset is pulsed after the load: 0x19 goes to 0, stays there for a pause of 200
  // and goes back to 1.
  EXPECT_EQ(m_registers.Writes(), (std::vector<std::string>{"W 110 1", "W 19 0", "P 200", "W 19 1"}));
  // Byte k at offset k, then one zero byte up to the word's end, nothing beyond.
  uint64_t wrong = 0;
  // Runs over the full words only and stops at offset 1000000, where the padded word begins. The
  // lowest offset is the least significant byte of a word.
  for (uint32_t offset = 0; offset < kSize - 3; offset += 4) {
    const uint32_t word = window.Read32(offset);
    for (int k = 0; k < 4; ++k)
      if (static_cast<uint8_t>(word >> (8 * k)) != ImageByte(offset + k)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  const uint32_t last = window.Read32(1000000);
  // The top byte has to be 0, which proves that the padding replaced the 0xAB there.
  EXPECT_EQ(last, ImageByte(1000000) | ImageByte(1000001) << 8 | ImageByte(1000002) << 16);
  EXPECT_EQ(window.Read32(1000004), 0xABABABABu);
}

TEST_F(LoaderTest, CrcIsMpeg2OverThePaddedLength) {
  // References from python3-crcmod's "crc-32-mpeg".
  const std::string check = "123456789";
  // A start of 0 stands for a new CRC with the initial value 0xFFFFFFFF, as the comparison with
  // BitLoopCrc further down confirms.
  uint32_t crc = 0;
  ASSERT_TRUE(CSpiVixsSw::Crc32CalculateValue(reinterpret_cast<const uint8_t*>(check.data()), check.size(), crc));
  EXPECT_EQ(crc, 0x0376E6E7u);
  std::vector<uint8_t> padded(1000004, 0);
  for (size_t i = 0; i < 1000003; ++i) padded[i] = ImageByte(i);
  crc = 0;
  ASSERT_TRUE(CSpiVixsSw::Crc32CalculateValue(padded.data(), padded.size(), crc));
  EXPECT_EQ(crc, 0x7F8E5DCDu);
  crc = 0;
  ASSERT_TRUE(CSpiVixsSw::Crc32CalculateValue(padded.data(), padded.size() - 1, crc));
  EXPECT_EQ(crc, 0x1F0BD03Bu) << "the unpadded image differs: the padding byte counts";
  // A non-zero start continues a CRC; the table gives the bit loop's values.
  std::mt19937 random(7);
  std::vector<uint8_t> data(4099);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  uint32_t first = 0, whole = 0;
  ASSERT_TRUE(CSpiVixsSw::Crc32CalculateValue(data.data(), 1000, first));
  // The result of the first 1000 bytes is the start for the other 3099, and the two together must
  // equal one pass over all 4099.
  ASSERT_TRUE(CSpiVixsSw::Crc32CalculateValue(data.data() + 1000, data.size() - 1000, first));
  ASSERT_TRUE(CSpiVixsSw::Crc32CalculateValue(data.data(), data.size(), whole));
  EXPECT_EQ(first, whole);
  EXPECT_EQ(whole, BitLoopCrc(data.data(), data.size(), 0xFFFFFFFFu));
  EXPECT_FALSE(CSpiVixsSw::Crc32CalculateValue(nullptr, 4, crc));
}

TEST_F(LoaderTest, EmptyImageFailsEveryAttemptAndWritesNothing) {
  ZeroWindow window;
  std::unique_ptr<CSpiVixsSw> loader = Loader(Image(0), &window);
  ASSERT_TRUE(loader->Initialize());
  CaptureStderr();
  EXPECT_EQ(loader->WriteTillDone(false), 0u);
  // Reading the file fails in both attempts, before a word is written, and no reset follows.
  EXPECT_EQ(GetCapturedStderr(), "WriteMaxDataChunk: GetFileData() error\nWriteMaxDataChunk: GetFileData() error\n");
  EXPECT_EQ(window.writes, 0u);
  EXPECT_EQ(m_registers.Writes(), std::vector<std::string>{"W 110 1"});
}

TEST_F(LoaderTest, WindowReadingZerosFailsTwiceAndLeavesTheResetAlone) {
  ZeroWindow window;
  std::unique_ptr<CSpiVixsSw> loader = Loader(Image(4093), &window);
  ASSERT_TRUE(loader->Initialize());
  CaptureStdout();
  EXPECT_EQ(loader->WriteTillDone(false), 0u);
  const std::string out = GetCapturedStdout();
  // 4093 bytes are padded to 4096. The first CRC of the message is taken over these and the second
  // over the 4096 zeros the window gives back.
  std::vector<uint8_t> image(4096, 0);  // the CRC covers the three zero bytes of padding
  for (size_t i = 0; i < 4093; ++i) image[i] = ImageByte(i);
  char line[96];
  std::snprintf(line, sizeof line, "WriteMaxDataChunk: crc32PreVal:0x%x != crc32PostVal:0x%x\n",
                BitLoopCrc(image.data(), image.size(), 0xFFFFFFFFu),
                BitLoopCrc(std::vector<uint8_t>(4096, 0).data(), 4096, 0xFFFFFFFFu));
  EXPECT_EQ(out, std::string(line) + line);
  // 4096 bytes are 1024 words, so two full attempts make 2048 writes.
  EXPECT_EQ(window.writes, 2 * 1024u) << "each attempt writes the whole image again";
  EXPECT_EQ(m_registers.Writes(), std::vector<std::string>{"W 110 1"});
}

TEST_F(LoaderTest, ImageLargerThanTheWindowIsRefusedBeforeAnyWrite) {
  CIoCommunicator window;
  ASSERT_TRUE(window.Initialize(MemAdapter::ANONYMOUS_ADDRESS, 64));
  // 64 bytes fill the window exactly and are accepted; one byte more is refused.
  std::unique_ptr<CSpiVixsSw> fits = Loader(Image(64), &window);
  ASSERT_TRUE(fits->Initialize());
  CaptureStdout();
  EXPECT_EQ(fits->WriteTillDone(false), 64u);
  GetCapturedStdout();
  const uint32_t before = window.Read32(0);
  std::unique_ptr<CSpiVixsSw> over = Loader(Image(65), &window);
  ASSERT_TRUE(over->Initialize());
  CaptureStderr();
  EXPECT_EQ(over->WriteTillDone(false), 0u);
  EXPECT_NE(GetCapturedStderr().find("image of 65 bytes does not fit the DDR window of 64 bytes"), std::string::npos);
  EXPECT_EQ(window.Read32(0), before);
}

TEST_F(LoaderTest, ImageThatGrewAfterOpeningIsIncomplete) {
  ZeroWindow window;
  const std::string path = Image(100);
  std::unique_ptr<CSpiVixsSw> loader = Loader(path, &window);
  ASSERT_TRUE(loader->Initialize());
  // The four bytes are added once the loader knows the size as 100, so reading finds 104 and the
  // image is refused instead of being cut off.
  std::ofstream(path, std::ios::binary | std::ios::app) << "more";
  loader->ResetData();
  // Starts as true so that the check below proves the call itself clears it.
  bool done = true;
  CaptureStderr();
  EXPECT_EQ(loader->WriteMaxDataChunk(done, false), 0u);
  EXPECT_FALSE(done);
  EXPECT_EQ(GetCapturedStderr(),
            "GetFileData: Actual read file data is incomplete, fileSize:100 != readFileDataSize:104\n"
            "WriteMaxDataChunk: GetFileData() error\n");
  EXPECT_EQ(window.writes, 0u);
}

TEST_F(LoaderTest, WindowOffersOnlyWordsAndWaitsReadAtLeastOnce) {
  CIoCommunicator window;
  ASSERT_TRUE(window.Initialize(MemAdapter::ANONYMOUS_ADDRESS, 16));
  EXPECT_TRUE(window.Write32(4, 0x12345678u));
  // Byte and halfword writes are refused and change nothing: the word read below is still
  // 0x12345678. The matching reads give 0, not part of the word.
  EXPECT_FALSE(window.Write8(4, 1));
  EXPECT_FALSE(window.Write16(4, 1));
  EXPECT_EQ(window.Read8(4), 0u);
  EXPECT_EQ(window.Read16(4), 0u);
  EXPECT_EQ(window.Read32(4), 0x12345678u);
  // With mask 0 the condition holds for whatever word is read. A timeout of 0 must still give
  // true, since one read comes before giving up.
  EXPECT_TRUE(window.WaitForCondition(4, 0, 0, 0));
  EXPECT_TRUE(window.WaitForCondition(4, 0xFF, 0x78, 0));
  // 0x12345678 & 0xFF is 0x78 and so never 0x77: the wait has to end by its timeout, be it 0 or 30
  // milliseconds.
  EXPECT_FALSE(window.WaitForCondition(4, 0xFF, 0x77, 0));
  EXPECT_FALSE(window.WaitForCondition(4, 0xFF, 0x77, 30));
}

TEST_F(LoaderTest, CreatorMakesOnlySpiVixsSwLoadersOnReadableImages) {
  CIoCommunicator window;
  ASSERT_TRUE(window.Initialize(MemAdapter::ANONYMOUS_ADDRESS, 16));
  CVmxSubsystemCreator creator(m_registers);
  const std::string image = Image(8);
  // The creator hands back a raw pointer. The unique_ptr takes it over, so each loader is deleted
  // at the end of its check.
  auto make = [&](VmxSysConfigTypes::ProgramType_e type, const std::string& bin) {
    return std::unique_ptr<ISubsystem>(creator.CreateSubsystem(type, "", bin, {}, {}, &window, nullptr, 0x534));
  };
  EXPECT_NE(make(VmxSysConfigTypes::PROGRAM_TYPE_SPI_VIXS_SW, image), nullptr);
  EXPECT_EQ(make(VmxSysConfigTypes::PROGRAM_TYPE_NONE, image), nullptr);
  EXPECT_EQ(make(VmxSysConfigTypes::PROGRAM_TYPE_SPI_VIXS_SW, ""), nullptr);
  EXPECT_EQ(make(VmxSysConfigTypes::PROGRAM_TYPE_SPI_VIXS_SW, m_dir + "/missing.bin"), nullptr);
  EXPECT_EQ(make(VmxSysConfigTypes::PROGRAM_TYPE_SPI_VIXS_SW, m_dir), nullptr) << "a directory is no image";
  // Creating a loader touches no register, whether it succeeds or not.
  EXPECT_TRUE(m_registers.Writes().empty());

  // A FIFO is no image either, and is not opened (that would wait for a writer): tried in a
  // child that an alarm ends should it block.
  const std::string fifo = m_dir + "/pipe.bin";
  // The FIFO is not listed in m_files, so the test unlinks it itself; left in place, it would make
  // the rmdir in TearDown fail.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it runs neither the fixture's clean-up nor gtest's
  // reporting a second time.
  if (child == 0) {
    ::alarm(20);
    ::_exit(make(VmxSysConfigTypes::PROGRAM_TYPE_SPI_VIXS_SW, fifo) == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by the alarm has not exited normally, so blocking fails here just as a created
  // loader does.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  ::unlink(fifo.c_str());
}

}  // namespace
