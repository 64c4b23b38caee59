// The receive buffer's placing, taking and look-ups, and the loss list.
#include "recv/LossList.h"
#include "recv/RcvBuffer.h"
#include "support/TestSession.h"
#include "wire/Seq.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace zltp {
namespace {

using testing::DataPacket;

// Owns one RcvBuffer for the length of a test. Packets made here carry the same value for both of
// DataPacket's numbers, so the stream number read back from a packet tells which Put it came from.
// A copy would delete the same buffer twice, so pass it by reference.
struct Buffer {
    RcvBuffer* b;
    Buffer(int32_t capacity, uint32_t base) : b(RcvBufferNew(capacity, base)) {}
    ~Buffer() { RcvBufferDelete(b, true); }
    // Inserts a fresh packet of stream number s; the result of the insert.
    int Put(uint32_t s)
    {
        Pack* pack = DataPacket(s, s);
        // The reference is taken before the insert because a successful insert keeps it: the
        // buffer then holds the packet until a take hands it out or passes it. A refused packet
        // stays with the caller, which has to drop that reference itself.
        PackRef(pack);
        int result = RcvBufferInsert(b, pack, s);
        if (result != 0)
            PackRelease(pack);
        return result;
    }
    // Takes s: the number taken, or -1.
    int64_t Take(uint32_t s)
    {
        Pack* pack = RcvBufferTake(b, s, KEY_STREAM);
        if (!pack)
            return -1;
        // The wider signed type leaves -1 free to mean "not held", apart from every sequence
        // number. The number is read before the release, which may free the packet.
        int64_t n = pack->streamSeqno;
        PackRelease(pack);
        return n;
    }
    bool Holds(uint32_t s)
    {
        Pack* pack = RcvBufferFind(b, s, KEY_STREAM);
        // Runs for a failed look-up too, so PackRelease has to accept null. Afterwards the pointer
        // is only compared, not followed.
        PackRelease(pack);
        return pack != nullptr;
    }
};

TEST(RcvBufferTest, RefusesOutsideTheWindowAndTwice)
{
    // Capacity 4 from base 10 admits 10 to 13. Taking 10 moves the window to 11 to 14, which is
    // why 14 is refused at first and accepted later.
    Buffer buffer(4, 10);
    EXPECT_EQ(RcvBufferNew(0, 0), nullptr);
    EXPECT_EQ(buffer.Put(9), ZLTP_EOLD);
    EXPECT_EQ(buffer.Put(14), ZLTP_EBEYOND);   // the capacity edge
    EXPECT_EQ(buffer.Put(13), 0);
    EXPECT_EQ(buffer.Put(13), ZLTP_EHELD);
    EXPECT_EQ(buffer.Put(10), 0);
    EXPECT_EQ(buffer.Put(10), ZLTP_EHELD);
    EXPECT_EQ(RcvBufferOrdered(buffer.b), 10u);
    EXPECT_EQ(buffer.Take(10), 10);
    EXPECT_EQ(buffer.Put(10), ZLTP_EOLD);      // delivered already
    EXPECT_EQ(buffer.Put(14), 0);              // the window moved on
    EXPECT_EQ(buffer.Put(15), ZLTP_EBEYOND);
}

TEST(RcvBufferTest, OrderedPointAndTakesAcrossTheWrap)
{
    // Sequence numbers have 31 bits, so 0 follows 0x7FFFFFFF. With nothing received, the ordered
    // point is one before the base.
    Buffer buffer(8, 0x7FFFFFFE);
    EXPECT_EQ(RcvBufferOrdered(buffer.b), 0x7FFFFFFDu);
    EXPECT_EQ(buffer.Put(0), 0);
    EXPECT_EQ(RcvBufferOrdered(buffer.b), 0x7FFFFFFDu);
    EXPECT_EQ(buffer.Put(0x7FFFFFFE), 0);
    EXPECT_EQ(RcvBufferOrdered(buffer.b), 0x7FFFFFFEu);
    EXPECT_EQ(buffer.Put(0x7FFFFFFF), 0);
    EXPECT_EQ(RcvBufferOrdered(buffer.b), 0u);  // 0x7FFFFFFF and the waiting 0 join the run
    EXPECT_EQ(buffer.Put(2), 0);
    EXPECT_TRUE(buffer.Holds(0x7FFFFFFE));
    EXPECT_TRUE(buffer.Holds(0));
    EXPECT_FALSE(buffer.Holds(1));
    EXPECT_FALSE(buffer.Holds(3));              // past the highest
    // Space counts packets held, not the span they cover: the hole at 1 costs nothing, so four
    // held leave 4 free, though 0x7FFFFFFE to 2 spans five numbers.
    EXPECT_EQ(RcvBufferSpace(buffer.b), 8u - 4u);

    Pack* first = RcvBufferFirst(buffer.b);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->streamSeqno, 0x7FFFFFFEu);
    PackRelease(first);
    EXPECT_EQ(buffer.Take(0x7FFFFFFE), 0x7FFFFFFE);
    EXPECT_EQ(buffer.Take(0x7FFFFFFF), 0x7FFFFFFF);
    EXPECT_EQ(buffer.Take(0), 0);
    // Giving up the hole at 1: taking 2 passes it, and the ordered point follows.
    EXPECT_EQ(buffer.Take(2), 2);
    EXPECT_EQ(RcvBufferOrdered(buffer.b), 2u);
    EXPECT_EQ(buffer.Put(1), ZLTP_EOLD);
    EXPECT_EQ(buffer.Put(3), 0);
    EXPECT_EQ(RcvBufferOrdered(buffer.b), 3u);
}

TEST(RcvBufferTest, TakePastAHoleReleasesWhatItPassesAndKeepsOrder)
{
    Buffer buffer(16, 10);
    for (uint32_t s : {10u, 12u, 13u, 15u})
        ASSERT_EQ(buffer.Put(s), 0);
    EXPECT_EQ(PackLiveCount(), 4);
    EXPECT_EQ(buffer.Take(12), 12);  // 10 is released on the way
    EXPECT_EQ(PackLiveCount(), 2);
    EXPECT_EQ(RcvBufferOrdered(buffer.b), 13u);  // 13 was waiting right behind
    // Drops 13 and 15 although nothing is returned. The next Put shows that 16, right after the
    // old highest, is still admitted.
    EXPECT_EQ(buffer.Take(20), -1);  // not held: everything up to the highest goes
    EXPECT_EQ(PackLiveCount(), 0);
    EXPECT_EQ(buffer.Put(16), 0);
    EXPECT_EQ(buffer.Take(16), 16);
}

TEST(RcvBufferTest, ThreeThreadsInsertTakeAndLookUp)
{
    Buffer buffer(1024, 0);
    std::atomic<bool> done{false};
    std::atomic<uint32_t> taken{0};
    const uint32_t total = 20000;
    std::thread receiver([&] {
        std::mt19937 random(7);
        for (uint32_t s = 0; s < total; ++s) {
            // Keeps the inserts within the 1024 slots. A number left out holds the ordered point
            // back until the main thread takes a later packet past the hole, so this wait depends
            // on that loop running.
            while (SeqOffset(s, RcvBufferOrdered(buffer.b)) > 900 && !done)
                std::this_thread::yield();
            if (random() % 50 != 0)  // some never arrive
                buffer.Put(s);
            if (random() % 10 == 0)
                buffer.Put(s);       // some twice
        }
        done = true;
    });
    std::thread timer([&] {
        while (!done) {
            buffer.Holds(RcvBufferOrdered(buffer.b));
            RcvBufferSpace(buffer.b);
        }
    });
    // This is the only thread that takes. First leaves the packet in the buffer and gives out a
    // reference, which is dropped before Take removes the packet by number.
    for (;;) {
        Pack* first = RcvBufferFirst(buffer.b);
        if (!first) {
            if (done)
                break;
            std::this_thread::yield();
            continue;
        }
        uint32_t s = first->streamSeqno;
        PackRelease(first);
        if (buffer.Take(s) >= 0)
            ++taken;
    }
    receiver.join();
    timer.join();
    // A number goes missing only when the first Put is skipped and the second isn't drawn, about
    // 1.8% or 360 of 20000, well inside the 10% allowed. Second copies are refused, so the count
    // can't exceed the total.
    EXPECT_GT(taken.load(), total * 9 / 10);
    EXPECT_LE(taken.load(), total);
}

struct LossFixture : ::testing::Test {
    testing::SessionPtr session = testing::NewSession(64);
    Channel* channel = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(ChannelInit(&session->channels[0], session.get(), nullptr, 0), 0);
        session->channelCount = 1;
        channel = &session->channels[0];
    }
    std::vector<std::pair<uint32_t, uint32_t>> Entries()
    {
        std::vector<std::pair<uint32_t, uint32_t>> entries;
        // Follows the list from its oldest entry, so ranges come out in list order, not sorted by
        // number.
        for (LossEntry* e = channel->lossList->oldest; e; e = e->next)
            entries.emplace_back(e->first, e->last);
        return entries;
    }
};

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(LossFixture, RemoveSplitsShrinksAndDrops)
{
    ASSERT_EQ(LossListInsert(channel, 5, 9), 0);
    EXPECT_EQ(LossListRemove(channel, 7), 1);
    EXPECT_EQ(Entries(), (Ranges{{5, 6}, {8, 9}}));
    EXPECT_EQ(LossListRemove(channel, 5), 1);
    EXPECT_EQ(LossListRemove(channel, 9), 1);
    EXPECT_EQ(Entries(), (Ranges{{6, 6}, {8, 8}}));
    EXPECT_EQ(LossListRemove(channel, 6), 1);
    EXPECT_EQ(LossListRemove(channel, 7), 0);
    EXPECT_EQ(Entries(), (Ranges{{8, 8}}));
    EXPECT_EQ(LossListInsert(channel, 9, 8), ZLTP_EINVAL);
    // Valid although first is numerically larger: the range is 0x7FFFFFFE, 0x7FFFFFFF, 0, 1. The
    // pair 9, 8 above is refused because it runs backwards.
    EXPECT_EQ(LossListInsert(channel, 0x7FFFFFFE, 1), 0);  // across the wrap
    EXPECT_EQ(LossListRemove(channel, 0x7FFFFFFF), 1);
    EXPECT_EQ(Entries(), (Ranges{{8, 8}, {0x7FFFFFFE, 0x7FFFFFFE}, {0, 1}}));
    // Counts ranges, not missing numbers, of which there are four.
    EXPECT_EQ(channel->lossList->count, 3);

    // Numbers far from a range (a forger's) never split it, whichever side of the wrap.
    ASSERT_EQ(LossListInsert(channel, 0x7FFFC000, 3615), 0);
    for (uint32_t far : {81914u, 0x3FFF0000u, 40000u, 0x7FFF0000u})
        EXPECT_EQ(LossListRemove(channel, far), 0) << far;
    EXPECT_EQ(Entries(), (Ranges{{8, 8}, {0x7FFFFFFE, 0x7FFFFFFE}, {0, 1}, {0x7FFFC000, 3615}}));
}

TEST_F(LossFixture, LateArrivalsThroughTheSessionLeaveTheLossList)
{
    // Short header: 10, 11, 14 arrived, {12, 13} found missing.
    channel->highestSeqno = 14;
    ASSERT_EQ(LossListInsert(channel, 12, 13), 0);
    EXPECT_EQ(SessionInsertPacket(session.get(), DataPacket(12, 12)), 0);
    EXPECT_EQ(Entries(), (Ranges{{13, 13}}));
    EXPECT_EQ(SessionInsertPacket(session.get(), DataPacket(13, 13)), 0);
    EXPECT_EQ(Entries(), (Ranges{}));
}

} // namespace
} // namespace zltp
