// The extractor copies out of a buffer the caller reuses, resynchronises misaligned data and
// reports each buffer's packet count after its packets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vireo/TsExtractor.h"

namespace {

struct Sink {
  void Packet(const Vireo::TsPacket& p) { packets.push_back(p); }
  void Status(const Vireo::TsExtractor::TsExtractorStatus_t& s) {
    statuses.push_back(s);
    packetsAtStatus.push_back(static_cast<unsigned int>(packets.size()));
  }
  std::vector<Vireo::TsPacket> packets;
  std::vector<Vireo::TsExtractor::TsExtractorStatus_t> statuses;
  std::vector<unsigned int> packetsAtStatus;
};

void Fill(unsigned char* p, uint16_t pid, uint8_t mark) {
  std::memset(p, mark, 188);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = 0x10;
}

TEST(TsExtractorTest, ReusedCallerBufferAndResynchronisation) {
  Vireo::TsExtractor extractor;
  Sink sink;
  extractor.Subscribe(XP::INTERNAL::GetFunctorFactory(&Sink::Packet).Bind<&Sink::Packet>(&sink));
  extractor.SubscribeStatus(XP::INTERNAL::GetFunctorFactory(&Sink::Status).Bind<&Sink::Status>(&sink));

  // The caller's one receive buffer, used again for every message.
  unsigned char receive[1316];
  for (unsigned int i = 0; i < 7; ++i) Fill(receive + i * 188, static_cast<uint16_t>(100 + i), 1);
  extractor.PutBuffer(XP::CSlice<unsigned char>(receive, 1316), 11);
  for (unsigned int i = 0; i < 7; ++i) Fill(receive + i * 188, static_cast<uint16_t>(200 + i), 2);
  extractor.PutBuffer(XP::CSlice<unsigned char>(receive, 1316), 12);
  std::memset(receive, 0, sizeof receive);  // the caller scribbles over its buffer

  ASSERT_EQ(14u, sink.packets.size());
  for (unsigned int i = 0; i < 14; ++i) {
    EXPECT_EQ(i < 7 ? 100 + i : 200 + i - 7, sink.packets[i].GetPid()) << i;
    EXPECT_EQ(i < 7 ? 1 : 2, sink.packets[i].GetData()[100]) << i;
  }
  ASSERT_EQ(2u, sink.statuses.size());
  EXPECT_EQ(7u, sink.statuses[0].packets);
  EXPECT_EQ(7u, sink.packetsAtStatus[0]) << "the status follows the buffer's packets";
  EXPECT_EQ(12u, sink.statuses[1].time);

  // Misaligned: 5 junk bytes, three packets, 20 bytes of a cut packet.
  sink = Sink();
  std::vector<unsigned char> odd(5 + 3 * 188 + 20, 0x00);
  for (unsigned int i = 0; i < 3; ++i) Fill(odd.data() + 5 + i * 188, static_cast<uint16_t>(300 + i), 3);
  odd[5 + 3 * 188] = 0x47;
  extractor.PutBuffer(XP::CSlice<unsigned char>(odd.data(), static_cast<unsigned int>(odd.size())), 13);
  ASSERT_EQ(3u, sink.packets.size());
  EXPECT_EQ(300, sink.packets[0].GetPid());
  ASSERT_EQ(1u, sink.statuses.size());
  EXPECT_EQ(3u, sink.statuses[0].packets);
  EXPECT_EQ(25u, sink.statuses[0].leftoverBytes);

  // Larger than a pooled buffer: cut into several.
  sink = Sink();
  std::vector<unsigned char> big(20 * 188);
  for (unsigned int i = 0; i < 20; ++i) Fill(big.data() + i * 188, static_cast<uint16_t>(i), 4);
  extractor.PutBuffer(XP::CSlice<unsigned char>(big.data(), static_cast<unsigned int>(big.size())), 14);
  ASSERT_EQ(20u, sink.packets.size());
  for (unsigned int i = 0; i < 20; ++i) EXPECT_EQ(i, sink.packets[i].GetPid());
}

}  // namespace
