// The ordered set of sequence numbers under the NACK list's uses and a hostile peer's.
#include "platform/SeqSet.h"
#include "wire/Seq.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace zltp {
namespace {

// Checks the set with fixed cases first, then by running it beside a plain list-based model
// through the same random operations and comparing return codes, counts and contents. SetPtr owns
// the set for the length of a test, so it is freed even when a failed ASSERT leaves early. CopyOut
// turns the set's contents from a given start into a vector that can be compared whole. The model
// works out order and span afresh from its members and calls none of the set's functions.
struct SetPtr {
    SeqSet* set = SeqSetNew();
    ~SetPtr() { SeqSetFree(set); }
};

std::vector<uint32_t> CopyOut(SeqSet* set, uint32_t start, int room = 100000)
{
    std::vector<uint32_t> out(static_cast<size_t>(room));
    // Cut to the number of entries the call reports, so a comparison checks the length as well as
    // the values.
    out.resize(static_cast<size_t>(SeqSetCopyOut(set, start, out.data(), room)));
    return out;
}

TEST(SeqSetTest, CopyOutFromTheFirstFromAHeldAndFromAnAbsentNumber)
{
    SetPtr s;
    for (uint32_t n : {110u, 100u, 105u, 120u, 101u})
        ASSERT_EQ(SeqSetInsert(s.set, n), 1);
    // A number already held gives 0 rather than an error code, and the count stays at 5.
    EXPECT_EQ(SeqSetInsert(s.set, 105), 0);
    EXPECT_EQ(SeqSetCount(s.set), 5);
    EXPECT_EQ(CopyOut(s.set, kSeqSetFromFirst), (std::vector<uint32_t>{100, 101, 105, 110, 120}));
    EXPECT_EQ(CopyOut(s.set, 105), (std::vector<uint32_t>{105, 110, 120}));
    // 106 is not held, so the copy starts at the next number above it, 110.
    EXPECT_EQ(CopyOut(s.set, 106), (std::vector<uint32_t>{110, 120}));
    EXPECT_EQ(CopyOut(s.set, 50), (std::vector<uint32_t>{100, 101, 105, 110, 120}));
    EXPECT_EQ(CopyOut(s.set, 121), (std::vector<uint32_t>{}));
    EXPECT_EQ(CopyOut(s.set, kSeqSetFromFirst, 2), (std::vector<uint32_t>{100, 101}));
    EXPECT_EQ(CopyOut(s.set, kSeqSetFromFirst, 0), (std::vector<uint32_t>{}));
}

TEST(SeqSetTest, OrderAndEraseAcrossTheWrap)
{
    SetPtr s;
    // Inserted out of order on both sides of the wrap. 0 follows 0x7FFFFFFF, so 0x7FFFFFFE lies 5
    // steps before 3 and the first member is 0x7FFFFFF0, not 0.
    for (uint32_t n : {3u, 0x7FFFFFFEu, 0u, 0x7FFFFFF0u, 0x7FFFFFFFu, 5u})
        ASSERT_EQ(SeqSetInsert(s.set, n), 1) << n;
    EXPECT_EQ(CopyOut(s.set, kSeqSetFromFirst),
              (std::vector<uint32_t>{0x7FFFFFF0, 0x7FFFFFFE, 0x7FFFFFFF, 0, 3, 5}));
    EXPECT_EQ(CopyOut(s.set, 0x7FFFFFFF), (std::vector<uint32_t>{0x7FFFFFFF, 0, 3, 5}));
    SeqSetEraseBefore(s.set, 0x7FFFFFFF);
    EXPECT_EQ(CopyOut(s.set, kSeqSetFromFirst), (std::vector<uint32_t>{0x7FFFFFFF, 0, 3, 5}));
    // 1 itself is not held: 0x7FFFFFFF and 0 lie before it and go, 3 and 5 stay.
    SeqSetEraseBefore(s.set, 1);
    EXPECT_EQ(CopyOut(s.set, kSeqSetFromFirst), (std::vector<uint32_t>{3, 5}));
    SeqSetEraseBefore(s.set, 3);   // the bound itself stays
    EXPECT_EQ(SeqSetCount(s.set), 2);
    // As a plain number this bound is above 3 and 5, but across the wrap it lies 19 steps before
    // 3. A plain comparison would empty the set here.
    SeqSetEraseBefore(s.set, 0x7FFFFFF0);  // a bound before every member erases nothing
    EXPECT_EQ(SeqSetCount(s.set), 2);
    SeqSetEraseBefore(s.set, 6);
    EXPECT_EQ(SeqSetCount(s.set), 0);
    EXPECT_EQ(CopyOut(s.set, kSeqSetFromFirst), (std::vector<uint32_t>{}));
    // Empty again: any number may start it.
    EXPECT_EQ(SeqSetInsert(s.set, 1000000), 1);
    EXPECT_EQ(CopyOut(s.set, kSeqSetFromFirst), (std::vector<uint32_t>{1000000}));
}

TEST(SeqSetTest, NumbersAPeerPicksFarApartAreRefusedAndCounted)
{
    SetPtr s;
    ASSERT_EQ(SeqSetInsert(s.set, 1000), 1);
    // The widest span accepted: the last member may lie 32766 past the first.
    ASSERT_EQ(SeqSetInsert(s.set, 1000 + 32766), 1);
    EXPECT_EQ(SeqSetInsert(s.set, 1000 + 32767), ZLTP_EBEYOND);   // stretches the set too far
    // 999 is only one below 1000, but with 33766 held the span would become 32767.
    EXPECT_EQ(SeqSetInsert(s.set, 999), ZLTP_EBEYOND);            // likewise, from below
    EXPECT_EQ(SeqSetInsert(s.set, 1000 + 0x40000000), ZLTP_EBEYOND);
    EXPECT_EQ(SeqSetInsert(s.set, 0x80000000u + 1000), ZLTP_EBEYOND);  // not a sequence number
    EXPECT_EQ(SeqSetInsert(s.set, 0xFFFFFFFFu), ZLTP_EBEYOND);
    EXPECT_EQ(SeqSetRefused(s.set), 5u);
    EXPECT_EQ(CopyOut(s.set, kSeqSetFromFirst), (std::vector<uint32_t>{1000, 1000 + 32766}));
    // A bound far ahead (the ordered point passed the whole set) empties it.
    SeqSetEraseBefore(s.set, 1000 + 100000);
    EXPECT_EQ(SeqSetCount(s.set), 0);
}

// A plain model: members as a list, ordered by distance from the smallest.
struct Model {
    std::vector<uint32_t> members;

    // Signed steps from b to a on the 31-bit circle. For a = 3 and b = 0x7FFFFFFE the masked
    // difference is 5; the other way round it is 0x7FFFFFFB, which becomes -5.
    static int32_t Distance(uint32_t a, uint32_t b)
    {
        uint32_t d = (a - b) & 0x7FFFFFFF;
        // Takes off 2^31 in two steps, because 2^31 itself does not fit in an int32_t.
        return d >= 0x40000000 ? static_cast<int32_t>(d) - 0x7FFFFFFF - 1 : static_cast<int32_t>(d);
    }
    // Reads members[0] unchecked, so callers must make sure there is at least one member.
    uint32_t Smallest() const
    {
        uint32_t best = members[0];
        for (uint32_t m : members)
            if (Distance(m, best) < 0)
                best = m;
        return best;
    }
    int Insert(uint32_t n)
    {
        // Must come before the distances, which mask off the top bit: 0x80000000 + 1000 would
        // otherwise pass for 1000.
        if (n > 0x7FFFFFFF)
            return ZLTP_EBEYOND;
        if (std::find(members.begin(), members.end(), n) != members.end())
            return 0;
        std::vector<uint32_t> next = members;
        next.push_back(n);
        // The check runs on a copy, so a refused number leaves the members as they were.
        Model candidate{next};
        uint32_t smallest = candidate.Smallest();
        // A negative distance arises when two numbers are exactly half the circle apart. 1000 and
        // 1000 + 0x40000000 each count as before the other, so whichever is taken as smallest, the
        // other comes out at -0x40000000.
        for (uint32_t m : next)
            if (Distance(m, smallest) > 32766 || Distance(m, smallest) < 0)
                return ZLTP_EBEYOND;
        members = next;
        return 1;
    }
    void EraseBefore(uint32_t bound)
    {
        if (members.empty())
            return;
        uint32_t smallest = Smallest();
        // A bound before the smallest member gives a negative limit, and every member is kept.
        int32_t limit = Distance(bound, smallest);
        std::vector<uint32_t> kept;
        for (uint32_t m : members)
            if (Distance(m, smallest) >= limit)
                kept.push_back(m);
        members = kept;
    }
    std::vector<uint32_t> Sorted() const
    {
        if (members.empty())
            return {};
        uint32_t smallest = Smallest();
        std::vector<uint32_t> sorted = members;
        std::sort(sorted.begin(), sorted.end(), [smallest](uint32_t a, uint32_t b) {
            return Distance(a, smallest) < Distance(b, smallest);
        });
        return sorted;
    }
};

TEST(SeqSetTest, StaysSoundUnderRandomHostileInserts)
{
    std::mt19937 random(20240601);
    SetPtr s;
    Model model;
    // Starts 4096 below the wrap, so the first inserts already fall on both sides of it.
    uint32_t centre = 0x7FFFF000;
    for (int step = 0; step < 20000; ++step) {
        // Of 100 draws, 60 insert near the centre, 10 insert any 32-bit number, 5 erase near the
        // centre, 1 erases before any bound, and the other 24 change nothing.
        uint32_t pick = random() % 100;
        if (pick < 70) {
            // Mostly near the centre, sometimes anywhere in 32 bits.
            uint32_t n = pick < 60 ? (centre + random() % 40000 - 20000) & 0x7FFFFFFF
                                   : static_cast<uint32_t>(random());
            ASSERT_EQ(SeqSetInsert(s.set, n), model.Insert(n)) << "insert " << n;
        } else if (pick < 75) {
            uint32_t bound = (centre + random() % 30000 - 15000) & 0x7FFFFFFF;
            SeqSetEraseBefore(s.set, bound);
            model.EraseBefore(bound);
            // Moves on with each of these erases, as a stream would, so the set is carried forward
            // past the wrap.
            centre = (centre + 5000) & 0x7FFFFFFF;
        } else if (pick < 76) {
            uint32_t bound = static_cast<uint32_t>(random());
            SeqSetEraseBefore(s.set, bound);
            model.EraseBefore(bound);
        }
        ASSERT_EQ(SeqSetCount(s.set), static_cast<int32_t>(model.members.size()));
        if (step % 500 == 0) {
            ASSERT_EQ(CopyOut(s.set, kSeqSetFromFirst), model.Sorted()) << "step " << step;
        }
    }
    ASSERT_EQ(CopyOut(s.set, kSeqSetFromFirst), model.Sorted());
}

} // namespace
} // namespace zltp
