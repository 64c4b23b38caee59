// The benchmark payload's marks survive inside another transport's packet, the counter tells
// losses, duplicates and reorderings apart, and recovery delays come from the relay's drops.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "NetLoad.h"

namespace {

std::vector<uint8_t> Datagram(uint64_t number, uint64_t sendNs) {
  std::vector<uint8_t> d(Bench::kLoadDatagram);
  uint8_t cc = 0;
  Bench::FillDatagram(d.data(), number, sendNs, &cc);
  return d;
}

// A relay dump record (direction down, cause loss) around bytes.
void Record(std::vector<uint8_t>* dump, const std::vector<uint8_t>& bytes) {
  const uint8_t head[4] = {1, 0, static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(bytes.size() >> 8)};
  dump->insert(dump->end(), head, head + 4);
  dump->insert(dump->end(), bytes.begin(), bytes.end());
}

// A datagram behind a transport's header (SRT's 16 bytes, RIST's GRE and RTP ...).
std::vector<uint8_t> Wrapped(uint64_t number, uint64_t sendNs, size_t header) {
  std::vector<uint8_t> w(header, 0x5C);
  const std::vector<uint8_t> d = Datagram(number, sendNs);
  w.insert(w.end(), d.begin(), d.end());
  return w;
}

TEST(NetLoadTest, MarksAreFoundBehindAnyHeaderAndAcrossDatagrams) {
  std::vector<uint8_t> two = Wrapped(41, 123456789, 16);
  const std::vector<uint8_t> next = Wrapped(42, 987654321, 3);
  two.insert(two.end(), next.begin(), next.end());
  std::vector<Bench::Mark_t> marks;
  Bench::ScanMarks(two.data(), two.size(), &marks);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].number, 41u);
  EXPECT_EQ(marks[0].sendNs, 123456789u);
  EXPECT_EQ(marks[1].number, 42u);
  EXPECT_EQ(marks[1].sendNs, 987654321u);
  // A mark cut short at the end is not read past the bytes.
  marks.clear();
  Bench::ScanMarks(two.data(), 16 + 12 + 20, &marks);
  EXPECT_TRUE(marks.empty());
}

TEST(NetLoadTest, CounterSeparatesLossDuplicatesAndReordering) {
  Bench::Counter c;
  // Sent 0..5: 3 never arrives, 2 comes after 4, 1 twice.
  for (uint64_t n : {0, 1, 1, 4, 2, 5}) {
    const std::vector<uint8_t> d = Datagram(n, 1000);
    c.Add(d.data(), d.size(), 5000 + n);
  }
  const std::string json = c.Json(6 * Bench::kLoadPackets, 6);
  EXPECT_NE(json.find("\"missing\": 7,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"duplicates\": 7,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"datagrams\": 5,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"missingDatagrams\": 1,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"datagramDuplicates\": 1,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"reordered\": 1}"), std::string::npos) << json;
  EXPECT_EQ(c.Arrivals()[2], 5002u);
  EXPECT_EQ(c.Arrivals()[1], 5001u);  // the first arrival, not the duplicate's
  EXPECT_EQ(c.Arrivals()[3], 0u);
}

TEST(NetLoadTest, RecoveryDelaysCountEachDroppedNumberOnce) {
  const uint64_t ms = 1000000;
  std::vector<uint8_t> dump;
  Record(&dump, Wrapped(3, 100 * ms, 16));   // dropped, then its resend dropped too
  Record(&dump, Wrapped(3, 100 * ms, 16));
  Record(&dump, std::vector<uint8_t>(40, 0x11));  // an ACK: no mark
  Record(&dump, Wrapped(5, 200 * ms, 16));   // never recovered
  for (uint64_t n = 6; n < 10; ++n) Record(&dump, Wrapped(n, n * 100 * ms, 20));
  std::vector<uint64_t> arrivals(16, 0);
  arrivals[3] = 140 * ms;  // 40 ms
  for (uint64_t n = 6; n < 10; ++n) arrivals[n] = n * 100 * ms + (n == 9 ? 300 : 30) * ms;
  arrivals[0] = arrivals[1] = arrivals[2] = arrivals[4] = 1;
  // 10 and 11 sent, never dropped, never arrived; 5 dropped and lost counts elsewhere.
  const Bench::Recovery_t r = Bench::RecoveryDelays(dump, arrivals, 12);
  EXPECT_EQ(r.missingUndropped, 2u);
  EXPECT_EQ(r.dropped, 6u);
  EXPECT_EQ(r.recovered, 5u);
  EXPECT_DOUBLE_EQ(r.p50Ms, 30.0);   // of 30, 30, 30, 40, 300
  EXPECT_DOUBLE_EQ(r.p99Ms, 300.0);
  // A truncated record ends the reading rather than overrunning.
  dump.resize(dump.size() - 5);
  EXPECT_EQ(Bench::RecoveryDelays(dump, arrivals).dropped, 5u);
}

}  // namespace
