// Forward error correction: repair packets against worked vectors, the grouping arithmetic,
// the parameters from a report, rebuilding in every arrival order with cascades, the store's
// window and bounds, and repair packets from the network that cannot be what they claim.
#include "fec/Anc.h"
#include "fec/FecReceive.h"
#include "fec/PacketBucket.h"
#include "platform/Time.h"
#include "recv/RcvBuffer.h"
#include "session/SessionOps.h"
#include "support/TestSession.h"
#include "wire/AncOption.h"
#include "wire/Header.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace zltp {
namespace {

using testing::Hex;
using testing::NewSession;
using testing::SessionPtr;
using testing::ToHex;

// A data packet as sent or received, with one reference held by the test.
Pack* Data(uint32_t seqno, uint32_t stream, uint8_t chan, uint32_t timestamp,
           const std::vector<uint8_t>& body)
{
    Pack* p = PackNew(1400, seqno, stream);
    p->type = PACK_DATA;
    p->chanIndex = chan;
    p->viaChanIndex = chan;
    p->timestamp = timestamp;
    p->payloadOffset = kStagingSize;
    p->payloadLength = static_cast<uint32_t>(body.size());
    std::memcpy(PackPayload(p), body.data(), body.size());
    PackRef(p);
    return p;
}

std::vector<uint8_t> Body(const Pack* p)
{
    return std::vector<uint8_t>(PackPayload(p), PackPayload(p) + p->payloadLength);
}

std::vector<uint32_t> Members(const Pack* repair)
{
    const AncMembers* m = PackFindOption(repair, OPT_ANC_MEMBERS);
    return m ? std::vector<uint32_t>(m->members, m->members + m->count) : std::vector<uint32_t>{};
}

struct Abc {
    Pack* a = Data(10, 100, 0, 1000, {0x41, 0x42});
    Pack* b = Data(11, 101, 1, 1001, {0x01, 0x02, 0x03, 0x04});
    Pack* c = Data(12, 102, 0, 1003, {0xFF});
    ~Abc()
    {
        PackRelease(a);
        PackRelease(b);
        PackRelease(c);
    }
    Pack* Repair()
    {
        Pack* group[] = {a, b, c};
        Pack* r = AncBuild(kAncCapacity, group, 3);
        PackRef(r);
        return r;
    }
};

// A session with FEC on and channels 0 and 1 (no ports), extended header as asked.
SessionPtr FecSession(bool extended, int32_t capacity = 2048)
{
    SessionPtr s = NewSession(capacity);
    s->extended = extended ? 1 : 0;
    s->fec = 1;
    for (int i = 0; i < 2; ++i)
        ChannelInit(&s->channels[i], s.get(), nullptr, i);
    s->channelCount = 2;
    return s;
}

// What the receive path does with a packet when FEC is on.
int Arrive(Session* s, Pack* p)
{
    if (p->type == PACK_DATA) {
        int inserted = SessionInsertPacket(s, p);
        if (inserted != 0)
            return inserted;
    }
    return FecReceive(s, p);
}

TEST(AncTest, BuildsTheWorkedRepairAndItsWireForm)
{
    Abc abc;
    Pack* r = abc.Repair();
    EXPECT_EQ(r->type, PACK_ANC);
    EXPECT_EQ(r->seqno, 13u);
    EXPECT_EQ(r->streamSeqno, 103u);
    EXPECT_EQ(r->chanIndex, 1);
    EXPECT_EQ(r->timestamp, 1002u);
    EXPECT_EQ(Body(r), (std::vector<uint8_t>{0xBF, 0x40, 0x03, 0x04}));
    const AncMembers* m = PackFindOption(r, OPT_ANC_MEMBERS);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->lengthXor, 7);
    EXPECT_EQ(m->base, 100u);

    SessionPtr s = NewSession(64);
    s->extended = 1;
    s->sessionId = 0xDEADBEEF;
    testing::AddChannels(s.get(), 1);
    struct timeval now = s->startTime;
    ASSERT_EQ(PackHeaderWriteAt(s.get(), r, &s->channels[0], 0, now), 0);
    std::vector<uint8_t> wire(PackWireStart(r), PackWireStart(r) + PackWireLength(r));
    std::vector<uint8_t> expected = Hex("C8 04 0000 0000000D 000003EA DEADBEEF 0E 00 0000 0004 01 00 "
                                        "00000067 00 000000 01 0C 0007 00000064 0000 0001 0002 BF 40 03 04");
    ASSERT_EQ(wire.size(), expected.size());
    wire[17] = expected[17] = 0;  // send delay
    EXPECT_EQ(ToHex(wire.data(), wire.size()), ToHex(expected.data(), expected.size()));
    PackRelease(r);
}

TEST(AncTest, GroupingArithmeticInSinglePrecision)
{
    const struct {
        int n;
        float r;
        int m, per;
    } shapes[] = {{10, 0.2f, 3, 4}, {16, 0.2f, 5, 4}, {20, 0.6f, 0, 0}, {6, 0.3f, 3, 2},
                  {17, 0.05f, 1, 17}, {4, 0.25f, 2, 2}, {1, 0.2f, 0, 0}};
    for (const auto& c : shapes) {
        int per = -1;
        EXPECT_EQ(AncGroupShape(c.n, c.r, &per), c.m) << c.n << " " << c.r;
        EXPECT_EQ(per, c.per) << c.n << " " << c.r;
    }

    std::vector<Pack*> packets;
    for (uint32_t i = 0; i < 10; ++i)
        packets.push_back(Data(i, i, 0, 0, {static_cast<uint8_t>(i)}));
    Pack* out[10];
    using Groups = std::vector<std::vector<uint32_t>>;
    auto groups = [&](bool interleaved) {
        int made = interleaved ? AncGroupInterleaved(packets.data(), 10, out, 0.2f)
                               : AncGroupBlock(packets.data(), 10, out, 0.2f);
        Groups g;
        for (int i = 0; i < made; ++i) {
            g.push_back(Members(out[i]));
            PackFree(out[i]);
        }
        return g;
    };
    EXPECT_EQ(groups(false), (Groups{{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 0, 1}}));
    EXPECT_EQ(groups(true), (Groups{{0, 3, 6, 9}, {1, 4, 7, 0}, {2, 5, 8, 1}}));
    for (Pack* p : packets)
        PackRelease(p);
}

TEST(AncTest, ParametersFromAReport)
{
    const struct {
        uint32_t drop, received, peak;
        float r;
        int32_t k;
    } cases[] = {{1, 99, 1, 0.05f, 20}, {1, 99, 2, 0.05f, 20}, {30, 70, 2, 0.3f, 6},
                 {10, 90, 2, 0.1f, 20}, {0, 100, 5, 0.0f, 0},  {25, 75, 1, 0.25f, 4},
                 {90, 10, 1, 0.6f, 1}};
    for (const auto& c : cases) {
        int32_t k = -1;
        float r = -1;
        FecParams(c.drop, c.received, c.peak, &k, &r);
        EXPECT_EQ(r, c.r) << c.drop << "/" << c.received;
        EXPECT_EQ(k, c.k) << c.drop << "/" << c.received << " peak " << c.peak;
    }
}

TEST(FecReceiveTest, ThePartsFourCases)
{
    // Repair after A and C: B is rebuilt with its own length and header fields.
    {
        SessionPtr s = FecSession(true);
        Abc abc;
        ASSERT_EQ(Arrive(s.get(), abc.a), 0);
        ASSERT_EQ(Arrive(s.get(), abc.c), 0);
        Pack* r = abc.Repair();
        EXPECT_EQ(Arrive(s.get(), r), 0);
        PackRelease(r);
        Pack* b = SessionLookupPacket(s.get(), 101);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->type, PACK_DATA);
        EXPECT_EQ(b->seqno, 11u);
        EXPECT_EQ(b->chanIndex, 1);
        EXPECT_EQ(b->timestamp, 1001u);
        EXPECT_EQ(Body(b), Body(abc.b));
        PackRelease(b);
    }
    // Repair first, then A and C: rebuilt inside FecOnData.
    {
        SessionPtr s = FecSession(true);
        Abc abc;
        Pack* r = abc.Repair();
        EXPECT_EQ(Arrive(s.get(), r), 0);
        PackRelease(r);
        EXPECT_EQ(PacketBucketHeld(s->fecStore), 1);
        EXPECT_EQ(Arrive(s.get(), abc.a), 0);
        EXPECT_EQ(Members(r), (std::vector<uint32_t>{101, 102}));
        EXPECT_EQ(Arrive(s.get(), abc.c), 0);
        EXPECT_EQ(PacketBucketHeld(s->fecStore), 0);
        Pack* b = SessionLookupPacket(s.get(), 101);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(Body(b), Body(abc.b));
        PackRelease(b);
    }
    // B, C held: A rebuilt (2 bytes). Two lost: nothing. All present: not needed.
    {
        SessionPtr s = FecSession(true);
        Abc abc;
        Arrive(s.get(), abc.b);
        Arrive(s.get(), abc.c);
        Pack* r = abc.Repair();
        EXPECT_EQ(Arrive(s.get(), r), 0);
        PackRelease(r);
        Pack* a = SessionLookupPacket(s.get(), 100);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(Body(a), (std::vector<uint8_t>{0x41, 0x42}));
        PackRelease(a);
        r = abc.Repair();
        EXPECT_EQ(Arrive(s.get(), r), ZLTP_EHELD);
        PackRelease(r);
    }
    {
        SessionPtr s = FecSession(true);
        Abc abc;
        Arrive(s.get(), abc.c);
        Pack* r = abc.Repair();
        EXPECT_EQ(Arrive(s.get(), r), 0);
        PackRelease(r);
        EXPECT_EQ(SessionLookupPacket(s.get(), 100), nullptr);
        EXPECT_EQ(SessionLookupPacket(s.get(), 101), nullptr);
        EXPECT_EQ(PacketBucketHeld(s->fecStore), 1);
    }
}

// streamSeqno 1000-1009 of distinct lengths, grouped interleaved (n 10, r 0.2).
struct Cascade {
    std::vector<Pack*> data;
    std::vector<Pack*> repairs;
    Cascade()
    {
        for (uint32_t i = 0; i < 10; ++i) {
            std::vector<uint8_t> body(20 + 13 * i);
            for (size_t j = 0; j < body.size(); ++j)
                body[j] = static_cast<uint8_t>(i * 31 + j * 7);
            data.push_back(Data(1000 + i, 1000 + i, 0, 5000 + 3 * i, body));
        }
        Pack* out[10];
        int made = AncGroupInterleaved(data.data(), 10, out, 0.2f);
        for (int i = 0; i < made; ++i) {
            PackRef(out[i]);
            repairs.push_back(out[i]);
        }
    }
    ~Cascade()
    {
        for (Pack* p : data)
            PackRelease(p);
        for (Pack* p : repairs)
            PackRelease(p);
    }
    // The seven data packets that arrive and the three repairs.
    std::vector<Pack*> Arrivals() const
    {
        std::vector<Pack*> out;
        for (Pack* p : data)
            if (p->streamSeqno != 1000 && p->streamSeqno != 1001 && p->streamSeqno != 1003)
                out.push_back(p);
        out.insert(out.end(), repairs.begin(), repairs.end());
        return out;
    }
    void ExpectComplete(Session* s) const
    {
        for (Pack* p : data) {
            Pack* held = SessionLookupPacket(s, p->streamSeqno);
            ASSERT_NE(held, nullptr) << p->streamSeqno;
            EXPECT_EQ(Body(held), Body(p)) << p->streamSeqno;
            EXPECT_EQ(held->timestamp, p->timestamp);
            EXPECT_EQ(held->seqno, p->seqno);
            PackRelease(held);
        }
        EXPECT_EQ(PacketBucketHeld(s->fecStore), 0);
    }
};

TEST(FecReceiveTest, CascadeRebuildsThreeLossesFromTheLastRepair)
{
    Cascade c;
    ASSERT_EQ(c.repairs.size(), 3u);
    SessionPtr s = FecSession(false);
    for (Pack* p : c.Arrivals()) {
        if (p != c.repairs[2]) {
            Arrive(s.get(), p);
            continue;
        }
        EXPECT_EQ(Members(c.repairs[0]), (std::vector<uint32_t>{1000, 1003}));
        EXPECT_EQ(Members(c.repairs[1]), (std::vector<uint32_t>{1001, 1000}));
        EXPECT_EQ(PacketBucketHeld(s->fecStore), 2);
        EXPECT_EQ(Arrive(s.get(), p), 0);
    }
    c.ExpectComplete(s.get());
}

TEST(FecReceiveTest, EveryArrivalOrderEndsTheSame)
{
    std::mt19937 generator(20260117);
    for (int round = 0; round < 200; ++round) {
        Cascade c;
        SessionPtr s = FecSession(round % 2 == 0);
        std::vector<Pack*> order = c.Arrivals();
        std::shuffle(order.begin(), order.end(), generator);
        for (Pack* p : order)
            Arrive(s.get(), p);
        c.ExpectComplete(s.get());
        for (Pack* p : c.data)
            EXPECT_EQ(p->refCount.load(), s->extended ? (p->streamSeqno == 1000 || p->streamSeqno == 1001 || p->streamSeqno == 1003 ? 1 : 3)
                                                      : (p->streamSeqno == 1000 || p->streamSeqno == 1001 || p->streamSeqno == 1003 ? 1 : 2))
                << "round " << round;
        if (HasFailure())
            break;
    }
}

TEST(FecReceiveTest, RepairsThatCannotBeWhatTheyClaimAreRefused)
{
    SessionPtr s = FecSession(true);
    Abc abc;
    Arrive(s.get(), abc.a);
    // No member list, one member, a member listed twice.
    Pack* bare = Data(1, 1, 0, 0, {1});
    bare->type = PACK_ANC;
    EXPECT_EQ(FecOnAnc(s.get(), bare), ZLTP_EPACKET);
    PackRelease(bare);
    for (const std::vector<uint32_t>& list : {std::vector<uint32_t>{101}, std::vector<uint32_t>{101, 102, 101}}) {
        Pack* r = abc.Repair();
        AncMembers* m = PackFindOption(r, OPT_ANC_MEMBERS);
        m->count = static_cast<int32_t>(list.size());
        std::copy(list.begin(), list.end(), m->members);
        EXPECT_EQ(FecOnAnc(s.get(), r), ZLTP_EPACKET);
        PackRelease(r);
    }
    // Rebuilt with a length no member can have, a number not the member's, a channel that
    // does not exist.
    const struct {
        const char* name;
        void (*spoil)(Pack*);
    } spoilt[] = {
        {"length XOR 0", [](Pack* r) { PackFindOption(r, OPT_ANC_MEMBERS)->lengthXor = 2 ^ 1; }},
        {"length XOR too long", [](Pack* r) { PackFindOption(r, OPT_ANC_MEMBERS)->lengthXor ^= 0x100; }},
        {"number", [](Pack* r) { r->streamSeqno ^= 0x40; }},
        {"channel", [](Pack* r) { r->chanIndex ^= 0x20; }},
    };
    Arrive(s.get(), abc.c);
    uint64_t refused = s->fecRebuiltRefused.load();
    for (const auto& c : spoilt) {
        Pack* r = abc.Repair();
        c.spoil(r);
        EXPECT_EQ(FecOnAnc(s.get(), r), ZLTP_EPACKET) << c.name;
        EXPECT_EQ(s->fecRebuiltRefused.load(), ++refused) << c.name;
        EXPECT_EQ(SessionLookupPacket(s.get(), 101), nullptr) << c.name;
        PackRelease(r);
    }
}

TEST(PacketBucketTest, WindowAdvanceAndBounds)
{
    Abc abc;
    PacketBucket* ring = PacketBucketNew(8);
    auto file = [&](std::vector<uint32_t> members) {
        Pack* r = abc.Repair();
        AncMembers* m = PackFindOption(r, OPT_ANC_MEMBERS);
        m->count = static_cast<int32_t>(members.size());
        std::copy(members.begin(), members.end(), m->members);
        PackRef(r);
        int result = PacketBucketInsert(ring, r);
        if (result != 0)
            PackRelease(r);
        PackRelease(r);
        return result;
    };
    EXPECT_EQ(PacketBucketFind(ring, 0), nullptr);  // never used
    EXPECT_EQ(file({3, 8}), ZLTP_EBEYOND);           // window 0-7
    EXPECT_EQ(file({3, 5}), 0);
    EXPECT_EQ(file({5, 7}), 0);
    EXPECT_NE(PacketBucketFind(ring, 5), nullptr);
    EXPECT_EQ(PacketBucketAdvance(ring, 3), 0);      // releases the first, off bucket 5 too
    EXPECT_EQ(PacketBucketHeld(ring), 1);
    EXPECT_EQ(ListCount(PacketBucketFind(ring, 5)->list), 1);
    EXPECT_EQ(PacketBucketAdvance(ring, 2), ZLTP_EBEYOND);
    EXPECT_EQ(file({10, 11}), 0);                   // window now 4-11
    EXPECT_EQ(PacketBucketHeld(ring), 2);
    // Past the whole window: emptied and restarted after s.
    EXPECT_EQ(PacketBucketAdvance(ring, 100), 0);
    EXPECT_EQ(PacketBucketHeld(ring), 0);
    EXPECT_EQ(file({11, 12}), ZLTP_EBEYOND);
    EXPECT_EQ(file({101, 108}), 0);
    PacketBucketDelete(ring);

    // A window across the wrap of the 31-bit space.
    ring = PacketBucketNew(8);
    ring->firstNumber = 0x7FFFFFFA;
    EXPECT_EQ(PacketBucketAdvance(ring, 0x7FFFFFFD), 0);
    EXPECT_EQ(file({0x7FFFFFFE, 0x7FFFFFFF, 0, 1}), 0);
    EXPECT_EQ(file({2, 6}), ZLTP_EBEYOND);
    EXPECT_NE(PacketBucketFind(ring, 0), nullptr);
    // The ring holds at most as many repairs as it has buckets.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(file({0x7FFFFFFE, 5}), 0);
    EXPECT_EQ(file({0, 1}), ZLTP_ENOMEM);
    EXPECT_EQ(ring->refused.load(), 1u);
    PacketBucketDelete(ring);  // releases what is filed, once each
}

TEST(PacketBucketTest, ABucketListsAtMostSixtyFour)
{
    Abc abc;
    PacketBucket* ring = PacketBucketNew(1024);
    int refused = 0;
    for (int i = 0; i < 66; ++i) {
        Pack* r = abc.Repair();
        AncMembers* m = PackFindOption(r, OPT_ANC_MEMBERS);
        m->count = 2;
        m->members[0] = 1;
        m->members[1] = static_cast<uint32_t>(2 + i);
        if (PacketBucketInsert(ring, r) != 0) {
            ++refused;
            PackRelease(r);
        }
    }
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(ListCount(PacketBucketFind(ring, 1)->list), 64);
    PacketBucketDelete(ring);
}

TEST(PacketBucketTest, TheThirtyThirdDeliveredPacketAdvancesTheWindow)
{
    SessionPtr s = FecSession(false, 64);
    Abc abc;
    // Filed under 0 and 40: when packet 0 leaves the delivered ring, it goes.
    Pack* r = abc.Repair();
    AncMembers* m = PackFindOption(r, OPT_ANC_MEMBERS);
    m->count = 2;
    m->members[0] = 0;
    m->members[1] = 40;
    ASSERT_EQ(PacketBucketInsert(s->fecStore, r), 0);
    for (uint32_t i = 0; i < 32; ++i)
        ASSERT_EQ(SessionKeepDelivered(s.get(), Data(i, i, 0, 0, {1})), 0);
    EXPECT_EQ(PacketBucketHeld(s->fecStore), 1);
    ASSERT_EQ(SessionKeepDelivered(s.get(), Data(32, 32, 0, 0, {1})), 0);
    EXPECT_EQ(PacketBucketHeld(s->fecStore), 0);
    Bucket* left = PacketBucketFind(s->fecStore, 40);
    EXPECT_TRUE(!left || ListCount(left->list) == 0);
}

TEST(PacketBucketTest, SessionFreedWithFiledRepairsLeavesNoPacket)
{
    SessionPtr s = FecSession(false);
    Abc abc;
    for (int i = 0; i < 3; ++i) {
        Pack* r = abc.Repair();
        EXPECT_EQ(FecOnAnc(s.get(), r), 0);
        PackRelease(r);
    }
    EXPECT_EQ(PacketBucketHeld(s->fecStore), 3);
    s.reset();
}

} // namespace
} // namespace zltp
