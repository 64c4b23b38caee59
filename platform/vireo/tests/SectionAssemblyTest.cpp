// Section assembly from packets: layouts over packet boundaries, and every kind of bad
// input dropped and counted without a report.
#include <gtest/gtest.h>

#include "CSchedule.h"
#include "TsTestUtil.h"
#include "vireo/Pat.h"
#include "vireo/Pmt.h"
#include "vireo/SectionWriter.h"
#include "vireo/TsContainer.h"

namespace {

using namespace VireoTest;
using D = Vireo::Demultiplexer;

// A PAT for program 1 on PID 0x100 (0xE1 0x00 is three reserved bits above the 13-bit PID). It is
// well formed with a good CRC, so the cleared current/next flag is the one reason to drop it.
Slice NextVersionPat() {
  Vireo::SectionHeader_t h;
  h.tableIdExtension = 1;
  h.currentNext = false;
  const uint8_t body[] = {0x00, 0x01, 0xE1, 0x00};
  return Vireo::SectionWriter::WriteSection(h, 0, 0, body, sizeof body);
}

// The recorder subscribes in the constructor, before a test feeds its first packet, so no report
// can be missed. Tests then compare the reports taken from it with the demultiplexer's counters.
class SectionAssemblyTest : public testing::Test {
 protected:
  SectionAssemblyTest() : container(schedule, Vireo::TsContainer::PacketHook_t(), true, true, true) {
    recorder.SubscribeAll(container);
  }
  uint64_t Count(D::Counter_e c) { return container.GetDemultiplexer()->GetCounters()[c]; }
  // Programs 1 and 2 on PIDs 0x100 and 0x200, in one packet. A second PAT in the same test must
  // pass the next continuity counter.
  std::vector<Vireo::TsPacket> Pat(uint8_t version, uint8_t counter = 0) {
    return Packets(0, {PatSection(1, version, {{1, 0x100}, {2, 0x200}})}, counter);
  }
  // A PMT whose one section spans three packets (80 streams).
  Slice BigPmt(uint8_t version) {
    // Each stream takes 5 bytes, so the section is 12 + 80 * 5 + 4 = 416 bytes. The first packet
    // holds 183 after its pointer field, the second 184, and the third the last 49.
    std::vector<Es> streams;
    for (uint16_t i = 0; i < 80; ++i)
      streams.push_back({0x1B, static_cast<uint16_t>(0x300 + i), {}});
    return PmtSection(1, version, 0x300, streams);
  }

  // Declared before the container, which takes it in its constructor; members are built in this
  // order and destroyed in reverse.
  XP::CSchedule schedule;
  Vireo::TsContainer container;
  Recorder recorder;
};

TEST_F(SectionAssemblyTest, SectionsAcrossPacketsAndSeveralInOnePacket) {
  // The PAT goes first because PID 0x100 is treated as a table PID only once a PAT lists it.
  Feed(container, Pat(0));
  Slice pmt = BigPmt(0);
  std::vector<Vireo::TsPacket> packets = Packets(0x100, {pmt});
  ASSERT_EQ(packets.size(), 3u);
  Feed(container, packets);
  EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"PAT new v0", "PMT new 1 v0"}));
  Vireo::SectionList list = recorder.LastList();
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(ToBytes(list.GetSection(0).GetBytes()), ToBytes(pmt));
  EXPECT_EQ(Vireo::Pmt(list).GetStreamCount(), 80u);

  // A two-section PAT whose sections share one packet, stuffing after them.
  std::vector<Vireo::TsPacket> pat =
      Packets(0, {PatSection(1, 1, {{1, 0x100}}, 0, 1), PatSection(1, 1, {{3, 0x300}, {4, 0x400}}, 1, 1)}, 1);
  // Sections of 16 and 20 bytes plus the pointer field use 37 of the 184 payload bytes. The packet
  // has counter 1, following the 0 of the first PAT.
  ASSERT_EQ(pat.size(), 1u);
  Feed(container, pat);
  EXPECT_EQ(recorder.Take(), std::vector<std::string>{"PAT new v1"});
  Vireo::Pat reader(recorder.LastList());
  ASSERT_TRUE(reader.GetValid());
  ASSERT_EQ(reader.GetProgramCount(), 3u);
  // Indexes run on across sections: program 1 is 0, program 3 is 1, and program 4 from the second
  // section is 2.
  EXPECT_EQ(reader.GetProgramNumberFromIndex(2), 4);
  EXPECT_EQ(reader.GetPidFromIndex(2), 0x400);
  EXPECT_EQ(Count(D::COUNT_CRC_ERRORS) + Count(D::COUNT_CONTINUITY_ERRORS) + Count(D::COUNT_CUT_SECTIONS), 0u);
}

TEST_F(SectionAssemblyTest, BadPacketsAndSectionsAreDroppedAndCounted) {
  // Spoils one good PAT packet. The pointer field is b[4] and the section starts at b[5], so b[6]
  // and b[7] hold the section length and b[13] is the first program number byte. For example, 0xB3
  // 0xFE makes the length 0x3FE, or 1022, one above the limit.
  auto patPacket = [](void (*change)(Bytes&)) {
    Bytes b = ToBytes(Packets(0, {PatSection(1, 0, {{1, 0x100}})})[0].GetData());
    change(b);
    return RawPacket(b);
  };
  struct Case {
    const char* what;
    Vireo::TsPacket packet;
    D::Counter_e counter;
  } cases[] = {
      {"error indicator", patPacket([](Bytes& b) { b[1] |= 0x80; }), D::COUNT_ERROR_INDICATOR},
      {"scrambled", patPacket([](Bytes& b) { b[3] |= 0x80; }), D::COUNT_SCRAMBLED},
      {"adaptation over 183", patPacket([](Bytes& b) { b[3] = 0x30; b[4] = 184; }), D::COUNT_BAD_ADAPTATION},
      {"no payload", patPacket([](Bytes& b) { b[3] = 0x20; b[4] = 183; }), D::COUNT_NO_PAYLOAD},
      {"pointer past payload", patPacket([](Bytes& b) { b[4] = 184; }), D::COUNT_POINTER_ERRORS},
      {"PSI section over 1021", patPacket([](Bytes& b) { b[6] = 0xB3; b[7] = 0xFE; }), D::COUNT_SECTIONS_TOO_LONG},
      {"CRC", patPacket([](Bytes& b) { b[13] ^= 0x01; }), D::COUNT_CRC_ERRORS},
      {"short form", RawPacket(Bytes{0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0x30, 0x01, 0xAA}), D::COUNT_MALFORMED_SECTIONS},
      {"wrong table id", Packets(0, {PmtSection(1, 0, 0x100, {})})[0], D::COUNT_WRONG_TABLE_ID},
      {"section number above last", Packets(0, {PatSection(1, 0, {{1, 0x100}}, 2, 1)})[0],
       D::COUNT_SECTION_NUMBER_ERRORS},
      {"next version", Packets(0, {NextVersionPat()})[0],
       D::COUNT_NEXT_VERSION_SECTIONS},
  };
  // A fresh container per case keeps counters and continuity from leaking between rows, so an
  // exact count of 1 can be expected.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vireo::TsContainer fresh(schedule, Vireo::TsContainer::PacketHook_t(), true, true, true);
    Recorder r;
    r.SubscribeAll(fresh);
    fresh.GetDemultiplexer()->PutTsPacket(c.packet);
    EXPECT_TRUE(r.Take().empty());
    EXPECT_EQ(fresh.GetDemultiplexer()->GetCounters()[c.counter], 1u);
    // The next good table goes through.
    fresh.GetDemultiplexer()->PutTsPacket(Packets(0, {PatSection(1, 0, {{1, 0x100}})}, 1)[0]);
    // The good packet has counter 1 after the bad one's 0, so no gap arises. Its table is again
    // version 0: a dropped section must not mark that version as already seen.
    EXPECT_EQ(r.Take(), std::vector<std::string>{"PAT new v0"});
  }
  // Packets that are not packets, and packets of PIDs without tables, cost nothing else.
  container.GetDemultiplexer()->PutTsPacket(Vireo::TsPacket());
  container.GetDemultiplexer()->PutTsPacket(RawPacket({0x47, 0x01, 0x23, 0x10}));
  EXPECT_EQ(Count(D::COUNT_INVALID_PACKETS), 1u);
  // The empty packet is included in the total as well as in the invalid count.
  EXPECT_EQ(Count(D::COUNT_PACKETS), 2u);
  EXPECT_EQ(Count(D::COUNT_TABLE_PACKETS), 0u);
}

// All steps share PID 0x100, so the starting counters 0, 3, 6 and 9 carry on from the step before.
// The fault under test is then the sole break in the sequence, and the counts add up from step to
// step.
TEST_F(SectionAssemblyTest, ContinuityGapsDuplicatesAndCutSections) {
  Feed(container, Pat(0));
  recorder.Take();
  std::vector<Vireo::TsPacket> p = Packets(0x100, {BigPmt(0)});
  // A lost middle packet loses the section.
  Feed(container, {p[0], p[2]});
  EXPECT_TRUE(recorder.Take().empty());
  EXPECT_EQ(Count(D::COUNT_CONTINUITY_ERRORS), 1u);
  // One repeated packet is ignored...
  p = Packets(0x100, {BigPmt(0)}, 3);
  Feed(container, {p[0], p[1], p[1], p[2]});
  // Version 0 is still reported as new, because its first, broken sending left nothing behind.
  EXPECT_EQ(recorder.Take(), std::vector<std::string>{"PMT new 1 v0"});
  EXPECT_EQ(Count(D::COUNT_DUPLICATES), 1u);
  // ...a second repetition is a gap.
  p = Packets(0x100, {BigPmt(1)}, 6);
  Feed(container, {p[0], p[1], p[1], p[1], p[2]});
  EXPECT_TRUE(recorder.Take().empty());
  EXPECT_EQ(Count(D::COUNT_CONTINUITY_ERRORS), 2u);
  // A section start before the last one is complete cuts it; the new one stands.
  p = Packets(0x100, {BigPmt(2)}, 9);
  std::vector<Vireo::TsPacket> next = Packets(0x100, {BigPmt(3)}, 10);
  // Counters 9 and 10 are consecutive, so no gap is involved: the payload start in next[0] arrives
  // when 183 of version 2's 416 bytes are in, and that section is given up.
  Feed(container, {p[0], next[0], next[1], next[2]});
  EXPECT_EQ(recorder.Take(), std::vector<std::string>{"PMT new 1 v3"});
  EXPECT_EQ(Count(D::COUNT_CUT_SECTIONS), 1u);
}

TEST_F(SectionAssemblyTest, CorruptByteDropsOneSectionOnly) {
  // Two programs' PMTs on one PID, packed into one packet; the first one's CRC breaks.
  Feed(container, Packets(0, {PatSection(1, 0, {{1, 0x100}, {2, 0x100}})}));
  std::vector<Vireo::TsPacket> p =
      Packets(0x100, {PmtSection(1, 0, 0x101, {{0x02, 0x101, {}}}), PmtSection(2, 0, 0x201, {{0x02, 0x201, {}}})});
  // Two 21-byte sections and the pointer field take 43 bytes.
  ASSERT_EQ(p.size(), 1u);
  Bytes b = ToBytes(p[0].GetData());
  b[4 + 1 + 12] ^= 0x40;  // a stream PID byte of the first PMT
  container.GetDemultiplexer()->PutTsPacket(RawPacket(b));
  // The first section's length bytes are intact, so the start of the second is still found and
  // program 2 gets through.
  EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"PAT new v0", "PMT new 2 v0"}));
  EXPECT_EQ(Count(D::COUNT_CRC_ERRORS), 1u);
}

// Section 0 announces 1 as the last number, then section 1 of the same version claims 2. The odd
// section is dropped, but section 0 is kept.
TEST_F(SectionAssemblyTest, LastSectionNumberMovingWithinAVersionIsDropped) {
  Feed(container, Packets(0, {PatSection(1, 4, {{1, 0x100}}, 0, 1)}));
  Feed(container, Packets(0, {PatSection(1, 4, {{2, 0x200}}, 1, 2)}, 1));
  EXPECT_TRUE(recorder.Take().empty());
  EXPECT_EQ(Count(D::COUNT_LAST_SECTION_CHANGES), 1u);
  // Section 1 with the matching last number completes the table without section 0 being sent
  // again.
  Feed(container, Packets(0, {PatSection(1, 4, {{2, 0x200}}, 1, 1)}, 2));
  EXPECT_EQ(recorder.Take(), std::vector<std::string>{"PAT new v4"});
}

TEST_F(SectionAssemblyTest, PmtsOnlyFromThePidsOfTheCurrentPat) {
  Feed(container, Pat(0));
  Feed(container, Packets(0x200, {PmtSection(1, 0, 0x101, {})}));  // program 1 lives on 0x100
  Feed(container, Packets(0x300, {PmtSection(1, 0, 0x101, {})}));  // not a table PID at all
  EXPECT_EQ(recorder.Take(), std::vector<std::string>{"PAT new v0"});
  // PID 0x200 belongs to program 2, so program 1's section is assembled there and then rejected.
  EXPECT_EQ(Count(D::COUNT_UNEXPECTED_SECTIONS), 1u);
  // The PAT packet and the one on 0x200; the packet on 0x300 is passed over before assembly.
  EXPECT_EQ(Count(D::COUNT_TABLE_PACKETS), 2u);
}

// A packet hook that moves PID 0x1234 to the PAT PID: the container sees what it returns.
struct PidMover {
  Vireo::TsPacket Move(const Vireo::TsPacket& p) {
    // Counted ahead of the PID check, so packets returned unchanged count too.
    ++calls;
    if (p.GetPid() != 0x1234)
      return p;
    Bytes b = ToBytes(p.GetData());
    // Clears the upper five PID bits but keeps the flags above them: 0x52 becomes 0x40. Losing the
    // payload start flag here would hide the start of the section.
    b[1] &= 0xE0;
    b[2] = 0x00;
    return RawPacket(b);
  }
  int calls = 0;
};

TEST(ContainerHookTest, TheHookSeesEveryPacketBeforeDemultiplexing) {
  XP::CSchedule schedule;
  // The hook is bound to this object's address, so it is declared before the container and
  // outlives it.
  PidMover mover;
  Vireo::TsContainer container(schedule, XP::INTERNAL::GetFunctorFactory(&PidMover::Move).Bind<&PidMover::Move>(&mover),
                               true, false, false);
  Recorder recorder;
  recorder.SubscribeAll(container);
  Feed(container, Packets(0x1234, {PatSection(1, 0, {{1, 0x100}})}));
  // This PAT stays on PID 0x1FFF, which the hook does not move, so version 1 is not reported
  // although the hook was called for it.
  Feed(container, Packets(0x1FFF, {PatSection(1, 1, {{1, 0x100}})}));
  EXPECT_EQ(recorder.Take(), std::vector<std::string>{"PAT new v0"});
  EXPECT_EQ(mover.calls, 2);
}

}  // namespace
