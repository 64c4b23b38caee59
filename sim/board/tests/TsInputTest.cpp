// The simulated stream input: the table-capture block's registers and records, the PID
// monitor's one-second counts, and the two stream sources.
#include "TempRoot.h"
#include "simboard/BoardConfig.h"
#include "simboard/PidMonitor.h"
#include "simboard/StreamSource.h"
#include "simboard/TableCapture.h"
#include "simboard/TsInput.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using SimBoard::PidMonitor;
using SimBoard::StreamSource;
using SimBoard::TableCapture;

namespace {

typedef std::vector<uint8_t> Bytes;

// A packet of the PID whose bytes after the header count up from seed.
Bytes Packet(uint16_t pid, uint8_t seed = 0) {
  Bytes p(188);
  p[0] = 0x47;
  // The PID has 13 bits, so for values up to 0x1FFF the three flag bits above it stay zero.
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = 0x10;
  // Byte i holds seed + i modulo 256, so packets with different seeds differ in every byte after
  // the header.
  for (size_t i = 4; i < p.size(); ++i) p[i] = static_cast<uint8_t>(seed + i);
  return p;
}

// A packet carrying a PCR (27 MHz units).
Bytes PcrPacket(uint16_t pid, uint64_t pcr) {
  Bytes p = Packet(pid);
  p[3] = 0x30;
  // The adaptation field is 7 bytes long: the flags byte, with the PCR flag set, and the six PCR
  // bytes.
  p[4] = 7;
  p[5] = 0x10;
  // The PCR is sent as a 33-bit base in 90 kHz units and a 9-bit remainder from 0 to 299. A value
  // of 1000 gives base 3 and remainder 100.
  const uint64_t base = pcr / 300, ext = pcr % 300;
  p[6] = static_cast<uint8_t>(base >> 25);
  p[7] = static_cast<uint8_t>(base >> 17);
  p[8] = static_cast<uint8_t>(base >> 9);
  p[9] = static_cast<uint8_t>(base >> 1);
  // This byte joins the lowest bit of the base, six reserved bits set to one and the top bit of
  // the remainder. For 1000 it is 0xFE.
  p[10] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8));
  p[11] = static_cast<uint8_t>(ext);
  return p;
}

// The slot number and value must be in place before the strobe rises, since the rising edge
// latches them. Lowering the strobe afterwards gives the next call an edge of its own. The base is
// 0xA60 for the primary path and 0xB60 for the backup.
void Program(TableCapture& c, unsigned base, unsigned slot, uint32_t value) {
  c.Write(base + 2, slot);
  c.Write(base + 3, value);
  c.Write(base + 1, 1);
  c.Write(base + 1, 0);
}

void Feed(TableCapture& c, const Bytes& packet) { c.Feed(packet.data(), 1); }

}  // namespace

TEST(TableCaptureTest, SlotsLatchOnTheStrobesRisingEdgeAndFilterByPid) {
  TableCapture c;
  c.Write(0xA62, 0);
  // A slot value is the enable bit 0x2000 plus the PID.
  c.Write(0xA63, 0x2000 | 0x100);
  Feed(c, Packet(0x100));
  EXPECT_EQ(c.Read(0xA69), 0u) << "slot written without a strobe";
  c.Write(0xA61, 1);
  c.Write(0xA63, 0x2000 | 0x200);  // a value changed while the strobe stays high: not latched
  c.Write(0xA61, 1);
  Feed(c, Packet(0x100));
  Feed(c, Packet(0x200));
  // The slot still holds PID 0x100, so the packet of 0x200 was passed over.
  EXPECT_EQ(c.Read(0xA69), 1u);
  EXPECT_EQ(c.Slots(TableCapture::PRIMARY)[0], 0x2100u);

  Program(c, 0xA60, 1, 0x0200);  // PID without the enable bit
  Program(c, 0xA60, 63, 0x2000 | 0x1FFB);
  Program(c, 0xA60, 64, 0x2000 | 0x300);  // past the last slot: ignored
  for (uint16_t pid : {0x200, 0x300, 0x1FFB}) Feed(c, Packet(pid));
  // The count rises by one for the three packets: 0x1FFB matched slot 63, the last of the 64.
  EXPECT_EQ(c.Read(0xA69), 2u);
  // The backup path's slots are its own.
  EXPECT_EQ(c.Slots(TableCapture::BACKUP), std::vector<uint32_t>(64, 0));
  EXPECT_EQ(c.Read(0xB69), 0u);
}

TEST(TableCaptureTest, RecordIsEightZeroBytesThenThePacketMostSignificantByteFirst) {
  TableCapture c;
  Program(c, 0xA60, 0, 0x2000 | 0x0ABC);
  const Bytes packet = Packet(0x0ABC, 9);
  Feed(c, packet);
  // Writing the word index to 0xA68 selects what 0xA6A returns from the oldest record.
  auto word = [&](unsigned i) {
    c.Write(0xA68, i);
    return c.Read(0xA6A);
  };
  EXPECT_EQ(word(0), 0u);
  EXPECT_EQ(word(1), 0u);
  EXPECT_EQ(word(2), 0x470ABC10u);
  // The packet's 47 words fill words 2 to 48, so this is its end and word 49 lies past the record
  // and reads zero.
  EXPECT_EQ(word(48), (uint32_t(packet[184]) << 24) | (uint32_t(packet[185]) << 16) | (uint32_t(packet[186]) << 8) |
                          packet[187]);
  EXPECT_EQ(word(49), 0u);
}

TEST(TableCaptureTest, ReleaseAndResetActOnTheirRisingEdge) {
  TableCapture c;
  Program(c, 0xA60, 0, 0x2000 | 0x20);
  // The seeds make the records distinguishable: word 3 holds packet bytes 4 to 7, 0x05060708 for
  // the first and 0x06070809 for the second. That lets the read after the release show that the
  // next record moved up.
  for (uint8_t seed : {1, 2, 3}) Feed(c, Packet(0x20, seed));
  c.Write(0xA68, 3);
  const uint32_t first = c.Read(0xA6A);
  c.Write(0xA67, 1);
  c.Write(0xA67, 1);  // still high: no second release
  EXPECT_EQ(c.Read(0xA69), 2u);
  EXPECT_NE(c.Read(0xA6A), first);
  c.Write(0xA67, 0);
  c.Write(0xA66, 1);
  EXPECT_EQ(c.Read(0xA69), 0u);
  EXPECT_EQ(c.Read(0xA6A), 0u);
  // The backup's reset does not touch the primary.
  Feed(c, Packet(0x20));
  c.Write(0xB66, 0);
  c.Write(0xB66, 1);
  // The capture also shows that the primary's reset emptied the records but left its slot
  // programmed.
  EXPECT_EQ(c.Read(0xA69), 1u);
}

TEST(TableCaptureTest, OnlyThePrimaryInputOfTheInternalStreamIsCapturedAndAFullBufferDrops) {
  TableCapture c;
  Program(c, 0xA60, 0, 0x2000);
  c.Write(0xA65, 0x82);  // another input's stream id
  Feed(c, Packet(0));
  c.Write(0xA65, 0);
  c.Write(0xA60, 1);  // the backup input
  Feed(c, Packet(0));
  EXPECT_EQ(c.Read(0xA69), 0u);
  c.Write(0xA60, 2);  // primary, channel source bit set
  const Bytes packet = Packet(0);
  for (unsigned i = 0; i < TableCapture::kDepth + 5; ++i) Feed(c, packet);
  EXPECT_EQ(c.Read(0xA69), TableCapture::kDepth);
  // The two packets turned away earlier by the stream id and input selection are not counted as
  // drops; these five matched and found the buffer full.
  EXPECT_EQ(c.Dropped(TableCapture::PRIMARY), 5u);
}

TEST(TableCaptureTest, AStuckCountReadsWhateverIsBufferedWithNoData) {
  TableCapture c;
  c.SetStuckCount(TableCapture::PRIMARY, 7);
  EXPECT_EQ(c.Read(0xA69), 7u);
  c.Write(0xA68, 2);
  EXPECT_EQ(c.Read(0xA6A), 0u);
  // A release has no record to remove and does not lower the forced count.
  c.Write(0xA67, 1);
  EXPECT_EQ(c.Read(0xA69), 7u);
}

TEST(PidMonitorTest, ReadsThePacketsOfTheLastWholeSecond) {
  PidMonitor m;
  std::atomic<uint64_t> now{5000};
  // Time is in milliseconds and moves when the test changes it, so no real second has to pass.
  m.SetClock([&] { return now.load(); });
  const Bytes a = Packet(17), b = Packet(0x100);
  for (int i = 0; i < 3; ++i) m.Feed(a.data(), 1);
  m.Feed(b.data(), 1);
  m.Write(PidMonitor::kStream, 0);
  m.Write(PidMonitor::kPid, 17);
  EXPECT_EQ(m.Read(PidMonitor::kRate), 0u) << "the first second is not over";
  now = 6200;
  // This packet arrives after the second that began at 5000 has ended. It belongs to the next one,
  // so the rate still reads the three packets from before.
  m.Feed(a.data(), 1);
  EXPECT_EQ(m.Read(PidMonitor::kRate), 3u);
  m.Write(PidMonitor::kPid, 0x100);
  EXPECT_EQ(m.Read(PidMonitor::kRate), 1u);
  m.Write(PidMonitor::kStream, 0x82);  // another stream carries nothing
  EXPECT_EQ(m.Read(PidMonitor::kRate), 0u);
  m.Write(PidMonitor::kStream, 0);
  m.Write(PidMonitor::kPid, 17);
  now = 7100;
  // Seconds do not restart with a packet: one begun at 6200 would still be open at 7100 and the
  // read would stay at 3.
  EXPECT_EQ(m.Read(PidMonitor::kRate), 1u);
  now = 9500;  // silence for more than a second
  // The count goes to zero on the clock alone, with no packet fed to close the second.
  EXPECT_EQ(m.Read(PidMonitor::kRate), 0u);
}

TEST(StreamSourceTest, RateFromTheFirstAndLastPcrOfTheFirstPcrPid) {
  // 101 packets from the first PCR to the last, 10 ms apart: 100 * 1504 bits in 10 ms.
  Bytes file;
  auto add = [&](const Bytes& p) { file.insert(file.end(), p.begin(), p.end()); };
  add(Packet(0));
  add(PcrPacket(0x100, 1000));
  add(PcrPacket(0x200, 999999999));  // another PID's PCR: not used
  for (int i = 0; i < 98; ++i) add(Packet(0x101));
  add(PcrPacket(0x100, 1000 + 270000));
  add(Packet(0));
  // The rate counts packets by position, whatever their PID: the other PID's PCR packet, the 98
  // plain ones and the closing PCR packet make 100. The packets before the first PCR and after the
  // last stay out.
  EXPECT_EQ(StreamSource::RateFromPcr(file.data(), file.size() / 188), 15040000u);
  // Across the 33-bit wrap of the PCR base.
  const uint64_t wrap = (uint64_t(1) << 33) * 300;
  Bytes wrapped;
  for (const Bytes& p : {PcrPacket(0x100, wrap - 135000), Packet(1), PcrPacket(0x100, 135000)})
    wrapped.insert(wrapped.end(), p.begin(), p.end());
  // The second PCR is the smaller number, but modulo the wrap they are 270000 units, or 10 ms,
  // apart, with two packets in that time.
  EXPECT_EQ(StreamSource::RateFromPcr(wrapped.data(), 3), 2u * 1504u * 100u);
  // One PCR gives no interval to measure, and the result is 0 rather than a division by zero.
  EXPECT_EQ(StreamSource::RateFromPcr(wrapped.data(), 1), 0u);
}

TEST(StreamSourceTest, RefusesSourcesOffLoopbackAndMalformedOnes) {
  StreamSource s;
  // Among these are an address outside loopback, the wildcard address, a missing port, a port
  // above 65535, a host name where an address is needed, an unknown scheme and a file that does
  // not exist. Each has to give a reason as well as fail.
  for (const char* spec : {"udp 10.1.2.3:5000", "udp 0.0.0.0:5000", "udp 127.0.0.1", "udp 127.0.0.1:70000",
                           "udp localhost:5000", "tcp 127.0.0.1:5000", "file /no/such/file.ts", ""}) {
    std::string why;
    EXPECT_FALSE(s.Start(spec, [](const uint8_t*, size_t) {}, &why)) << spec;
    EXPECT_NE(why, "") << spec;
  }
}

TEST(StreamSourceTest, UdpDeliversWholePacketsOfEachDatagram) {
  StreamSource s;
  std::mutex lock;
  std::vector<uint16_t> pids;
  // Port 0 lets the system pick a free port, which BoundPort then reports. The callback gets a
  // count of packets, not bytes, and takes the lock because the test polls the same vector while
  // the source runs.
  ASSERT_TRUE(s.Start("udp 127.0.0.1:0", [&](const uint8_t* p, size_t n) {
    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 0; i < n; ++i) pids.push_back(((p[i * 188 + 1] & 0x1F) << 8) | p[i * 188 + 2]);
  }));
  ASSERT_NE(s.BoundPort(), 0);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(s.BoundPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Bytes datagram;
  for (uint16_t pid : {1, 2, 3}) {
    const Bytes p = Packet(pid);
    datagram.insert(datagram.end(), p.begin(), p.end());
  }
  Bytes broken = datagram;
  // Offset 188 is the first byte of the second packet. The first packet is still well formed, so
  // this shows that the datagram is refused as a whole.
  broken[188] = 0;  // a lost sync byte spoils the datagram
  // The broken datagram goes first, so a packet let through from it would show up ahead of the
  // expected 1, 2, 3.
  for (const Bytes* d : {&broken, &datagram})
    sendto(fd, d->data(), d->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  sendto(fd, datagram.data(), 100, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);  // not whole packets
  close(fd);
  // The deadline ends the wait if datagrams are lost; the comparison below then fails instead of
  // the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (pids.size() >= 3 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The source is stopped before the vector is read without the lock.
  s.Stop();
  EXPECT_EQ(pids, (std::vector<uint16_t>{1, 2, 3}));
}

class TsInputTest : public TempRoot {};

TEST_F(TsInputTest, TheBoardFilesFileSourcePlaysInALoopIntoTheInput) {
  // 50 packets of PID 0x40 between two PCRs 1 ms apart: about 75 Mbit/s, so the loop turns fast.
  Bytes file;
  auto add = [&](const Bytes& p) { file.insert(file.end(), p.begin(), p.end()); };
  add(PcrPacket(0x40, 0));
  for (int i = 0; i < 48; ++i) add(Packet(0x40));
  add(PcrPacket(0x40, 27000));
  const std::string path = m_root + "/stream.ts";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  // ForRoot takes no configuration, so the stream has to be in the saved board file before the
  // register write that starts the source.
  SimBoard::BoardConfig config = SimBoard::BoardConfig::Load();
  config.stream = "file " + path;
  ASSERT_TRUE(config.Save());
  EXPECT_EQ(SimBoard::BoardConfig::Load().stream, "file " + path);

  std::shared_ptr<SimBoard::TsInput> input = SimBoard::TsInput::ForRoot();
  EXPECT_EQ(input, SimBoard::TsInput::ForRoot());
  EXPECT_FALSE(input->Source().IsRunning()) << "nothing touched its registers yet";
  // Programming a slot starts the source and shows in the status file.
  input->Write(0xA62, 5);
  input->Write(0xA63, 0x2040);
  input->Write(0xA61, 1);
  EXPECT_TRUE(input->Source().IsRunning());
  // The 50 packets span 49 packet intervals in 1 ms, which makes 73,696,000 bit/s.
  EXPECT_NEAR(double(input->Source().Rate()), 49.0 * 1504 * 1000, 1000.0);
  std::ifstream status(m_root + SimBoard::TsInput::kStatusPath);
  std::string primary, backup;
  std::getline(status, primary);
  std::getline(status, backup);
  // The status file lists PIDs in decimal without the enable bit: slot value 0x2040 shows as 64.
  EXPECT_EQ(primary, "primary: 64");
  EXPECT_EQ(backup, "backup:");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Nothing releases records here, so the first drop means the buffer is full and the count read
  // below is settled at its depth.
  while (input->Capture().Dropped(TableCapture::PRIMARY) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // More than the file holds went in: it looped until the buffer overflowed.
  EXPECT_EQ(input->Read(0xA69), TableCapture::kDepth);
  EXPECT_GT(input->Capture().Dropped(TableCapture::PRIMARY), 0u);
}
