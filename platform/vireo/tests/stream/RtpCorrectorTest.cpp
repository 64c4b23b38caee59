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

XP::CSlice<unsigned char> Numbered(uint32_t s) {
  XP::CSlice<unsigned char> item(2);
  item[0] = static_cast<unsigned char>(s >> 8);
  item[1] = static_cast<unsigned char>(s);
  return item;
}

// With the sender's SSRC and the receiving clock: held datagrams leave after the hold bound,
// while datagrams keep coming or not, and a new SSRC starts afresh.
TEST(RtpCorrectorTest, HoldBoundAndSenderChange) {
  struct Step {
    int sequence;  // -1: only the clock's tick (Expire), no datagram
    uint32_t ssrc;
    uint64_t ms;
  };
  const struct {
    const char* name;
    std::vector<Step> in;
    std::vector<uint32_t> out;
    uint32_t lost, duplicate, discontinuity;
  } cases[] = {
      {"held within the bound wait for the gap", {{10, 1, 100}, {12, 1, 110}, {-1, 1, 140}, {11, 1, 145}},
       {10, 11, 12}, 0, 0, 0},
      {"a pause behind a hole: held ones leave at the tick",
       {{10, 1, 100}, {12, 1, 110}, {13, 1, 111}, {14, 1, 112}, {15, 1, 113}, {-1, 1, 159}, {-1, 1, 160}},
       {10, 12, 13, 14, 15}, 1, 0, 0},
      {"after the pause fresh data follows the released ones",
       {{10, 1, 100}, {13, 1, 110}, {14, 1, 111}, {16, 1, 2000}, {17, 1, 2001}, {-1, 1, 2049}, {-1, 1, 2050}},
       {10, 13, 14, 16, 17}, 3, 0, 0},
      {"a restarted sender whose numbers overlap",
       {{10, 1, 100}, {11, 1, 101}, {12, 1, 102}, {13, 1, 103}, {14, 1, 104}, {8, 2, 200}, {9, 2, 201}, {10, 2, 202},
        {11, 2, 203}, {12, 2, 204}},
       {10, 11, 12, 13, 14, 8, 9, 10, 11, 12}, 0, 0, 1},
      {"a new sender passes what the old one left held first",
       {{10, 1, 100}, {12, 1, 101}, {500, 2, 102}}, {10, 12, 500}, 0, 0, 1},
      {"the same SSRC still finds duplicates", {{10, 1, 100}, {11, 1, 101}, {11, 1, 102}}, {10, 11}, 0, 1, 0},
  };
  for (const auto& c : cases) {
    Vireo::RtpCorrector corrector;
    std::vector<uint32_t> out;
    auto emit = [&](const XP::CSlice<unsigned char>& i) { out.push_back((uint32_t(i[0]) << 8) | i[1]); };
    for (const Step& step : c.in) {
      if (step.sequence < 0)
        corrector.Expire(step.ms, emit);
      else
        corrector.Put(static_cast<uint16_t>(step.sequence), step.ssrc, step.ms, Numbered(step.sequence), emit);
    }
    const Vireo::RtpCorrector::RtpCounters_t n = corrector.GetCounters();
    EXPECT_EQ(c.out, out) << c.name;
    EXPECT_EQ(c.lost, n.lost) << c.name;
    EXPECT_EQ(c.duplicate, n.duplicate) << c.name;
    EXPECT_EQ(c.discontinuity, n.discontinuity) << c.name;
  }
}

}  // namespace
