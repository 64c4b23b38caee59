// RTP sequence handling as a table of crafted sequences: what passes, in which order, and
// the four counters.
#include <gtest/gtest.h>

#include <vector>

#include "vireo/RtpCorrector.h"

namespace {

struct Case {
  const char* name;
  std::vector<uint32_t> in;   // sequences put, in arrival order
  std::vector<uint32_t> out;  // sequences passed, in order
  uint32_t lost, duplicate, outOfOrder, discontinuity;
};

TEST(RtpCorrectorTest, CraftedSequences) {
  const Case cases[] = {
      {"in order", {10, 11, 12, 13}, {10, 11, 12, 13}, 0, 0, 0, 0},
      {"swap", {10, 12, 11, 13}, {10, 11, 12, 13}, 0, 0, 1, 0},
      {"duplicate in order", {10, 11, 11, 12}, {10, 11, 12}, 0, 1, 0, 0},
      {"duplicate while held", {10, 12, 12, 11}, {10, 11, 12}, 0, 1, 1, 0},
      // One lost: held until the window is full (7 ahead), then given up.
      {"gap", {10, 12, 13, 14, 15, 16, 17, 18, 19}, {10, 12, 13, 14, 15, 16, 17, 18, 19}, 1, 0, 0, 0},
      // Two lost: the window slides one sequence per datagram that reaches its edge.
      {"two lost", {10, 13, 14, 15, 16, 17, 18, 19, 20, 21}, {10, 13, 14, 15, 16, 17, 18, 19, 20, 21}, 2, 0, 0, 0},
      // Arriving after being given up: too late, dropped.
      {"late after give-up", {10, 12, 13, 14, 15, 16, 17, 18, 11}, {10, 12, 13, 14, 15, 16, 17, 18}, 1, 0, 1, 0},
      {"jump", {10, 11, 500, 501}, {10, 11, 500, 501}, 0, 0, 0, 1},
      {"jump back", {500, 501, 10, 11}, {500, 501, 10, 11}, 0, 0, 0, 1},
      {"jump passes held ones", {10, 12, 13, 900}, {10, 12, 13, 900}, 0, 0, 0, 1},
      {"wrap", {65533, 65534, 65535, 0, 1}, {65533, 65534, 65535, 0, 1}, 0, 0, 0, 0},
      {"swap across the wrap", {65534, 0, 65535, 1}, {65534, 65535, 0, 1}, 0, 0, 1, 0},
      {"old duplicate", {10, 11, 12, 13, 11}, {10, 11, 12, 13}, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    Vireo::RtpCorrector corrector;
    std::vector<uint32_t> out;
    for (uint32_t s : c.in) {
      // The item carries its sequence so that the order of what passes can be read back.
      XP::CSlice<unsigned char> item(2);
      item[0] = static_cast<unsigned char>(s >> 8);
      item[1] = static_cast<unsigned char>(s);
      corrector.Put(static_cast<uint16_t>(s), item,
                    [&](const XP::CSlice<unsigned char>& i) { out.push_back((uint32_t(i[0]) << 8) | i[1]); });
    }
    Vireo::RtpCorrector::RtpCounters_t n = corrector.GetCounters(true);
    EXPECT_EQ(c.out, out) << c.name;
    EXPECT_EQ(c.lost, n.lost) << c.name;
    EXPECT_EQ(c.duplicate, n.duplicate) << c.name;
    EXPECT_EQ(c.outOfOrder, n.outOfOrder) << c.name;
    EXPECT_EQ(c.discontinuity, n.discontinuity) << c.name;
    Vireo::RtpCorrector::RtpCounters_t cleared = corrector.GetCounters(false);
    EXPECT_EQ(0u, cleared.lost + cleared.duplicate + cleared.outOfOrder + cleared.discontinuity) << c.name;
  }
}

}  // namespace
