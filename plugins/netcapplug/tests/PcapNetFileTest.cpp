// Capture files: written files as capinfos and tshark read them, bare-IP captures, bad
// records, corrupt times, seeking, the duration scan and stopping it, wrong-mode calls.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "NetcapTestSupport.h"
#include "PcapNetFile.h"
#include "TestSupport.h"

namespace {

using NetcapTest::MakeRecord;
using NetcapTest::PrintCapture;
using NetcapTest::Record_t;

// These values go straight into the file header's link type field. libpcap's DLT_RAW constant has
// another value on Linux and can't stand in for kLinkRaw.
const uint32_t kLinkEthernet = 1;
const uint32_t kLinkRaw = 101;

// Has room for the largest record the tests expect to be accepted, 1522 bytes, so one frame can be
// reused for a whole series of reads.
Vireo::EthFrame BigFrame() { return Vireo::EthFrame(XP::CSlice<unsigned char>(1600), 0); }

std::vector<uint8_t> Bytes(const Vireo::EthFrame& frame) {
  const XP::CSlice<unsigned char>& d = frame.GetData();
  return std::vector<uint8_t>(d.GetBegin(), d.GetEnd());
}

// Records at the given ms offsets from 1000 s, each frame numbered by its index.
std::vector<Record_t> Timeline(const std::vector<uint64_t>& offsetsMs) {
  std::vector<Record_t> records;
  // Offsets become microseconds: 100 gives the stamp 1000100000, stored as sec 1000 and usec
  // 100000.
  for (size_t i = 0; i < offsetsMs.size(); ++i)
    records.push_back(MakeRecord(1000000000ull + offsetsMs[i] * 1000, NetcapTest::MakeFrame(60, static_cast<uint32_t>(i))));
  return records;
}

// Googletest builds a new fixture for each test, so each starts with its own directory and no
// printed lines. A test that counts the same message in several rounds has to clear m_Printed
// between them.
class PcapNetFileTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) { return m_Dir.Path() + "/" + name; }
  VireoStreamTest::TempDir m_Dir;
  PrintCapture m_Printed;
};

}  // namespace

TEST_F(PcapNetFileTest, WrittenFileReadsBackAndOtherToolsAgree) {
  const std::string path = PathOf("out.pcap");
  std::vector<std::vector<uint8_t>> frames;
  {
    // The inner block destroys the writer before the file is opened by the other programs and by
    // the second PcapNetFile, so they see it after the writer has let go of it.
    PcapNetFile file;
    ASSERT_TRUE(file.ConfigureFile(path, Vireo::NetFile::NetFileModeWrite, 0));
    const uint64_t stamps[] = {0, 1500000, 2500250};
    // Milliseconds since the first frame, rounded down: 2500250 µs gives 2500.
    const uint64_t durations[] = {0, 1500, 2500};
    for (int i = 0; i < 3; ++i) {
      // Sizes 100, 600 and 1100, the same three that tshark is expected to list below.
      frames.push_back(NetcapTest::MakeFrame(100 + 500 * i, i));
      XP::CSlice<unsigned char> buffer = XP::CSlice<unsigned char>::Clone(frames.back().data(), frames.back().size());
      file.Write(Vireo::EthFrame(buffer, stamps[i]));
      // The first frame fixes the start, although it is stamped 0.
      EXPECT_EQ(file.GetDuration(), durations[i]);
    }
  }
  // The outside programs are optional: without them the test still checks the file by reading it
  // back.
  if (VireoStreamTest::HaveProgram("capinfos")) {
    std::string info = VireoStreamTest::RunAndRead({"capinfos", "-c", "-E", "-l", path});
    EXPECT_NE(info.find("Number of packets:   3"), std::string::npos) << info;
    EXPECT_NE(info.find("Ethernet"), std::string::npos) << info;
    EXPECT_NE(info.find("1522"), std::string::npos) << info;
  }
  if (VireoStreamTest::HaveProgram("tshark")) {
    std::string lens = VireoStreamTest::RunAndRead({"tshark", "-r", path, "-T", "fields", "-e", "frame.len"});
    EXPECT_EQ(lens, "100\n600\n1100\n");
  }
  PcapNetFile file;
  ASSERT_TRUE(file.ConfigureFile(path, Vireo::NetFile::NetFileModeRead, 0));
  EXPECT_EQ(file.GetDuration(), 2500u);
  Vireo::EthFrame frame = BigFrame();
  const uint64_t stamps[] = {0, 1500000, 2500250};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(file.Read(frame));
    EXPECT_EQ(Bytes(frame), frames[i]);
    EXPECT_EQ(frame.GetTimestamp(), stamps[i]);
  }
  // The position is that of the last frame read, so after the third one it equals the duration.
  EXPECT_EQ(file.GetPosition(), 2500u);
  EXPECT_FALSE(file.Read(frame));
}

TEST_F(PcapNetFileTest, BareIpCapturesGetAnEthernetHeader) {
  const std::string path = PathOf("raw.pcap");
  const std::vector<uint8_t> group = NetcapTest::MakeIpPacket("239.1.1.1", 100);
  const std::vector<uint8_t> unicast = NetcapTest::MakeIpPacket("10.1.2.3", 100);
  ASSERT_TRUE(NetcapTest::WriteCaptureFile(path, kLinkRaw, {MakeRecord(5000000, group), MakeRecord(5001000, unicast)}));
  PcapNetFile file;
  ASSERT_TRUE(file.ConfigureFile(path, Vireo::NetFile::NetFileModeRead, 0));
  struct Case_t {
    const std::vector<uint8_t>* packet;
    uint64_t dst;
  } cases[] = {{&group, 0x01005E010101ull}, {&unicast, 0}};
  Vireo::EthFrame frame = BigFrame();
  for (const Case_t& c : cases) {
    ASSERT_TRUE(file.Read(frame));
    EXPECT_EQ(frame.GetDstAddress(), c.dst);
    EXPECT_EQ(frame.GetSrcAddress(), 0u);
    EXPECT_EQ(frame.GetLengthType(), 0x0800);
    // The added header is 14 bytes: two addresses of 6 and the type 0x0800 for IPv4. The packet
    // behind it must be unchanged.
    EXPECT_EQ(frame.GetData().GetSize(), 14 + c.packet->size());
    XP::CSlice<unsigned char> payload = frame.GetPayload();
    EXPECT_EQ(std::vector<uint8_t>(payload.GetBegin(), payload.GetEnd()), *c.packet);
  }
  EXPECT_EQ(frame.GetTimestamp(), 5001000u);
}

TEST_F(PcapNetFileTest, BadRecordsAreSkippedAndACutFileEndsReading) {
  const std::string path = PathOf("bad.pcap");
  std::vector<Record_t> records = Timeline({0, 10, 20, 30, 40});
  records[1] = MakeRecord(1000010000, std::vector<uint8_t>(1523, 0xAB));  // over 1522
  records[2].len = records[2].caplen + 40;                                 // shorter than on the wire
  // The last record has 60 bytes of data, so cutting 20 leaves its header promising more than the
  // file holds.
  ASSERT_TRUE(NetcapTest::WriteCaptureFile(path, kLinkEthernet, records, 20));  // last record cut
  PcapNetFile file;
  ASSERT_TRUE(file.ConfigureFile(path, Vireo::NetFile::NetFileModeRead, 0));
  Vireo::EthFrame frame = BigFrame();
  // One entry for each read: record 0 is good, 1 is too long, 2 is incomplete, 3 is good, 4 is cut
  // off, and the sixth read finds nothing more. A refused record is consumed, which is why record
  // 3 still comes through.
  const bool expected[] = {true, false, false, true, false, false};
  for (size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(file.Read(frame), expected[i]) << "read " << i;
  // Only records 1 and 2 count here. The cut record ends the reading without this message.
  EXPECT_EQ(m_Printed.Count("Error reading packet from interface. Invalid packet size."), 2u);
  // Two reads have failed since record 3 was delivered, so this also shows that a failed read
  // leaves the frame's bytes as they were.
  EXPECT_EQ(Bytes(frame), records[3].bytes);

  // A frame too small for the record is refused, never written past.
  ASSERT_TRUE(file.ConfigureFile(path, Vireo::NetFile::NetFileModeRead, 0));
  // 40 bytes against a first record of 60.
  Vireo::EthFrame small(XP::CSlice<unsigned char>(40), 0);
  EXPECT_FALSE(file.Read(small));
  EXPECT_EQ(m_Printed.Count("buffer is too small"), 1u);
}

// Empty records in both kinds of file, and bare-IP records too short for an IPv4 header:
// an empty Ethernet record reads as an empty frame, a short raw one is refused.
TEST_F(PcapNetFileTest, EmptyAndShortRecordsReadSafely) {
  // 20 bytes of IPv4 header, 8 of UDP and 8 of payload: 36 in all.
  const std::vector<uint8_t> ip = NetcapTest::MakeIpPacket("239.1.1.1", 8);
  const struct {
    uint32_t link;
    std::vector<std::vector<uint8_t>> records;
    // Results of successive reads, one more than there are records, so the last entry is the end
    // of the file. In the raw case 19 bytes is the longest record still refused, one short of the
    // smallest IPv4 header.
    std::vector<bool> read;
  } cases[] = {
      {kLinkEthernet, {{}, NetcapTest::MakeFrame(60, 1), {}}, {true, true, true, false}},
      {kLinkRaw, {{}, ip, std::vector<uint8_t>(2, 0x45), std::vector<uint8_t>(ip.begin(), ip.begin() + 19), ip},
       {false, true, false, false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string path = PathOf("short.pcap");
    std::vector<Record_t> records;
    for (size_t i = 0; i < c.records.size(); ++i) records.push_back(MakeRecord(1000000 + i * 1000, c.records[i]));
    ASSERT_TRUE(NetcapTest::WriteCaptureFile(path, c.link, records));
    PcapNetFile file;
    ASSERT_TRUE(file.ConfigureFile(path, Vireo::NetFile::NetFileModeRead, 0));
    Vireo::EthFrame frame = BigFrame();
    for (size_t i = 0; i < c.read.size(); ++i) {
      ASSERT_EQ(file.Read(frame), c.read[i]) << "read " << i;
      // After a refused read the frame holds nothing of this record, so there is nothing to
      // compare.
      if (!c.read[i]) continue;
      if (c.link == kLinkEthernet) {
        EXPECT_EQ(Bytes(frame), c.records[i]);
      } else {
        // Both good raw records are the same packet: 36 bytes behind a 14-byte header makes 50.
        EXPECT_EQ(frame.GetData().GetSize(), 14 + ip.size());
      }
    }
  }
}

TEST_F(PcapNetFileTest, NegativeTimesAreReportedAsCorrupt) {
  const std::string path = PathOf("negative.pcap");
  std::vector<Record_t> records = Timeline({0, 100});
  // As a signed 32-bit number this is -2147483648, far before the first record's 1000 s.
  records[1].sec = 0x80000000u;  // reads as a negative second count
  ASSERT_TRUE(NetcapTest::WriteCaptureFile(path, kLinkEthernet, records));
  PcapNetFile file;
  ASSERT_TRUE(file.ConfigureFile(path, Vireo::NetFile::NetFileModeRead, 0));
  EXPECT_EQ(m_Printed.Count("InitializeFileStats(): Negative time value, file could be corrupted."), 1u);
  EXPECT_EQ(file.GetDuration(), 0u);
  Vireo::EthFrame frame = BigFrame();
  // A corrupt time doesn't make a record unreadable: both are delivered, and only the time results
  // suffer.
  ASSERT_TRUE(file.Read(frame));
  ASSERT_TRUE(file.Read(frame));
  // The last record read is the one with the negative time, so the position falls back to 0
  // instead of wrapping to a huge unsigned value.
  EXPECT_EQ(file.GetPosition(), 0u);
  EXPECT_EQ(m_Printed.Count("GetPosition(): Negative time value, file could be corrupted."), 1u);
}

TEST_F(PcapNetFileTest, SeekingByTime) {
  const std::string path = PathOf("seek.pcap");
  ASSERT_TRUE(NetcapTest::WriteCaptureFile(path, kLinkEthernet, Timeline({0, 100, 200, 300})));
  // A seek reads on until a frame lies at or after the wanted time, and that frame is used up.
  // With frames at 0, 100, 200 and 300, seeking to 100 consumes index 1 and the next Read gives
  // index 2. Seeking to 0 is the exception: it consumes nothing.
  struct Case_t {
    std::vector<uint64_t> seeks;
    int nextIndex;  // frame the next Read gives, -1 none
    unsigned int refused;
  } cases[] = {
      {{0}, 0, 0},            // reads nothing, reopens nothing
      {{150}, 3, 0},          // stops at the frame at 200, which is consumed
      {{100}, 2, 0},
      {{299}, -1, 0},         // duration - 1 ends at the last frame
      {{300}, 0, 1},          // the duration itself is refused; nothing moved
      {{250, 50}, 2, 0},      // backwards reopens, then stops at 100
      {{50, 150}, 3, 0},      // forwards goes on from where it is
      {{250, 0}, 0, 0},
  };
  for (const Case_t& c : cases) {
    m_Printed.Clear();
    // A new object for each case, so no position is carried over from the seeks before.
    PcapNetFile file;
    ASSERT_TRUE(file.ConfigureFile(path, Vireo::NetFile::NetFileModeRead, 0));
    ASSERT_EQ(file.GetDuration(), 300u);
    for (uint64_t s : c.seeks) file.SeekBegin(s);
    EXPECT_EQ(m_Printed.Count("Seek time exceeds duration of pcap file."), c.refused);
    Vireo::EthFrame frame = BigFrame();
    bool got = file.Read(frame);
    EXPECT_EQ(got, c.nextIndex >= 0) << "after seeking to " << c.seeks.back();
    if (got && c.nextIndex >= 0) {
      // Frames are 100000 µs apart, so index 2 is stamped 1000200000.
      EXPECT_EQ(frame.GetTimestamp(), 1000000000ull + 100000ull * static_cast<uint64_t>(c.nextIndex))
          << "after seeking to " << c.seeks.back();
    }
  }
  // A file of one frame has duration 0 and cannot be seeked.
  ASSERT_TRUE(NetcapTest::WriteCaptureFile(path, kLinkEthernet, Timeline({0})));
  PcapNetFile file;
  ASSERT_TRUE(file.ConfigureFile(path, Vireo::NetFile::NetFileModeRead, 0));
  m_Printed.Clear();
  // The time must be below the duration, and 0 is not below 0, so here even the start is refused.
  file.SeekBegin(0);
  EXPECT_EQ(m_Printed.Count("Seek time exceeds duration of pcap file."), 1u);
}

TEST_F(PcapNetFileTest, DurationScanGivenDurationAndStop) {
  const std::string path = PathOf("long.pcap");
  std::vector<Record_t> records;
  // One record each millisecond, so the duration is 299999 ms. The number is large so that the
  // scan is still running when the stopper thread below interrupts it; with few records it could
  // finish first.
  const unsigned int kRecords = 300000;
  const std::vector<uint8_t> bytes = NetcapTest::MakeFrame(60, 0);
  for (unsigned int i = 0; i < kRecords; ++i) records.push_back(MakeRecord(1000000000ull + i * 1000ull, bytes));
  ASSERT_TRUE(NetcapTest::WriteCaptureFile(path, kLinkEthernet, records));
  {
    PcapNetFile file;
    ASSERT_TRUE(file.ConfigureFile(path, Vireo::NetFile::NetFileModeRead, 0));
    EXPECT_EQ(file.GetDuration(), kRecords - 1);
    // Progress adds up record bytes: 299999 records of 60 bytes make 17999940.
    EXPECT_EQ(file.GetParseProgress(), (kRecords - 1) * 60ull);  // the first record is not counted
  }
  {
    PcapNetFile file;
    // A duration given by the caller is taken as it is and no scan runs, which the progress of 0
    // below confirms.
    ASSERT_TRUE(file.ConfigureFile(path, Vireo::NetFile::NetFileModeRead, 1234));
    EXPECT_EQ(file.GetDuration(), 1234u);
    EXPECT_EQ(file.GetParseProgress(), 0u);
  }
  PcapNetFile file;
  file.StopParsingFile();  // no scan: returns at once
  std::atomic<bool> stopped{false};
  // The scan runs inside ConfigureFile, so the stop has to come from a second thread. It waits for
  // progress to leave 0, because a stop issued before the scan begins would have nothing to
  // interrupt.
  std::thread stopper([&] {
    while (file.GetParseProgress() == 0) std::this_thread::yield();
    file.StopParsingFile();
    stopped = true;
  });
  ASSERT_TRUE(file.ConfigureFile(path, Vireo::NetFile::NetFileModeRead, 0));
  stopper.join();
  EXPECT_TRUE(stopped.load());
  // Both values must fall short of the full scan's 17999940 bytes and 299999 ms, which proves that
  // the scan ended early and didn't merely finish before the stop.
  EXPECT_LT(file.GetParseProgress(), (kRecords - 1) * 60ull);
  EXPECT_LT(file.GetDuration(), kRecords - 1);
  Vireo::EthFrame frame = BigFrame();
  EXPECT_TRUE(file.Read(frame));  // reading starts at the first record all the same
  EXPECT_EQ(frame.GetTimestamp(), 1000000000ull);
}

TEST_F(PcapNetFileTest, WrongModesAndMissingFiles) {
  PcapNetFile file;
  Vireo::EthFrame frame = BigFrame();
  // The object has no file yet, so each of these three calls prints its own refusal. Their order
  // here is the order of the texts in want.
  EXPECT_FALSE(file.Read(frame));
  file.Write(frame);
  file.SeekBegin(0);
  EXPECT_EQ(file.GetDuration(), 0u);
  EXPECT_FALSE(file.ConfigureFile(PathOf("missing.pcap"), Vireo::NetFile::NetFileModeRead, 0));
  // The mode was set to read but no file opened, so this read fails without a message. The count
  // of 1 at the end depends on that.
  EXPECT_FALSE(file.Read(frame));
  EXPECT_FALSE(file.ConfigureFile(PathOf("nodir/out.pcap"), Vireo::NetFile::NetFileModeWrite, 0));
  EXPECT_FALSE(file.ConfigureFile(PathOf("x.pcap"), Vireo::NetFile::NetFileModeNone, 0));
  const std::vector<std::string> want = {"Can only read from a file that is set to read.\n",
                                         "Can only write to a file that is set to write.\n",
                                         "Can only seek on a file that is set to read.\n"};
  std::vector<std::string> lines = m_Printed.Lines();
  // Has to stop the test when it fails, since lines[0] to lines[3] are indexed below.
  ASSERT_GE(lines.size(), 4u);
  // A captured line is expected to end in two newlines: the one already in want and the one added
  // here.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i] + "\n");
  EXPECT_EQ(lines[3].rfind("Error reading pcap file: ", 0), 0u) << lines[3];
  EXPECT_EQ(m_Printed.Count("Can only read from a file that is set to read."), 1u);  // not for a file that failed to open
}
