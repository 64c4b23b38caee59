// Slices, the slice stitcher and both message queues.
#include "CMessageQueue.h"
#include "CMsgQ.h"
#include "CSlice.h"
#include "CSliceStitcher.h"
#include "CThread.h"
#include "Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

typedef XP::CSlice<unsigned char> Slice;

TEST(SliceTest, SubsliceSharesTheBufferAndKeepsItAlive)
{
    // Declared outside the block so that it is still there when the slice it was cut from has been
    // destroyed.
    Slice sub;
    {
        Slice whole(16);
        for (unsigned int i = 0; i < 16; ++i)
            whole[i] = static_cast<unsigned char>(i);
        // The arguments are offset and length: bytes 4 to 11 of the whole, so sub[7] is 11.
        sub = whole.Subslice(4, 8);
        EXPECT_EQ(8u, sub.GetSize());
        EXPECT_EQ(4, sub[0]);
        EXPECT_EQ(11, sub[7]);
        EXPECT_EQ(whole.GetBegin() + 4, sub.GetBegin());
        EXPECT_EQ(sub.GetBegin() + 8, sub.GetEnd());
        sub[0] = 0xAA;
        EXPECT_EQ(0xAA, whole[4]);
        // The offset counts from the start of sub, not of the buffer: 4 + 2 gives byte 6.
        Slice nested(sub, 2, 2);
        EXPECT_EQ(6, nested[0]);
    }
    EXPECT_EQ(0xAA, sub[0]); // the buffer outlives the slice it came from
}

TEST(SliceTest, CloneIsIndependent)
{
    Slice source(4);
    for (unsigned int i = 0; i < 4; ++i)
        source[i] = static_cast<unsigned char>(10 + i);
    Slice copy = source.Clone();
    copy[0] = 99;
    EXPECT_EQ(10, source[0]);
    EXPECT_EQ(11, copy[1]);

    // The source element type may differ from the slice's. A length of 3 leaves out the text's
    // closing zero.
    Slice fromText = Slice::Clone<char>("abc", 3);
    EXPECT_EQ(3u, fromText.GetSize());
    EXPECT_EQ('c', fromText[2]);
    const unsigned char raw[2] = {1, 2};
    Slice fromBytes = Slice::Clone(raw, 2);
    EXPECT_EQ(2, fromBytes[1]);
    EXPECT_NE(raw, fromBytes.GetBegin());
}

TEST(SliceTest, NonOwningViewsAndStreamOutput)
{
    unsigned char array[3] = {0x01, 0x7F, 0xAB};
    // The length comes from the array's type. The view does not copy, so the array must outlive
    // it.
    Slice view(array);
    EXPECT_EQ(3u, view.GetSize());
    EXPECT_EQ(array, view.GetBegin());
    Slice raw(array + 1, 2);
    EXPECT_EQ(0x7F, raw[0]);

    std::ostringstream dec;
    dec << view;
    EXPECT_EQ("1 127 171 ", dec.str()); // numbers, not characters
    std::ostringstream hex;
    hex << std::hex << view;
    // The stream's own base setting is followed, without a prefix or padding; a space follows each
    // number, the last one too.
    EXPECT_EQ("1 7f ab ", hex.str());

    Slice empty;
    EXPECT_EQ(0u, empty.GetSize());
}

namespace {
// Stands at both ends of the stitcher: it supplies the empty buffers and records what is handed
// over, with the number of bytes missing to a full one.
struct Collector
{
    std::vector<std::pair<std::vector<unsigned char>, unsigned int> > handed;
    unsigned int provided = 0;
    unsigned int bufferSize = 4;
    Slice Provide()
    {
        ++provided;
        return Slice(bufferSize);
    }
    void Take(const Slice& buffer, unsigned int missing)
    {
        // The bytes are copied out, so the record does not depend on what happens to the buffer
        // afterwards.
        handed.emplace_back(std::vector<unsigned char>(buffer.GetBegin(), buffer.GetEnd()), missing);
    }
};

Slice Bytes(std::initializer_list<unsigned char> bytes)
{
    std::vector<unsigned char> v(bytes);
    // Clone is needed because the vector holding the bytes is destroyed on return.
    return Slice::Clone(v.data(), static_cast<unsigned int>(v.size()));
}
} // namespace

TEST(SliceStitcherTest, GathersHandsOverAndRefusesOversizedSlices)
{
    // Must be declared before the stitcher, which is bound to its address and so has to be
    // destroyed first.
    Collector c;
    XP::CSliceStitcher<unsigned char> stitcher(
        XP::INTERNAL::GetFunctorFactory(&Collector::Provide).Bind<&Collector::Provide>(&c));
    stitcher.GetDelegate() += XP::INTERNAL::GetFunctorFactory(&Collector::Take).Bind<&Collector::Take>(&c);

    EXPECT_TRUE(stitcher.Put(Bytes({1, 2})));
    EXPECT_TRUE(stitcher.Put(Bytes({3, 4}))); // fills the buffer: handed over, 0 missing
    ASSERT_EQ(1u, c.handed.size());
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3, 4}), c.handed[0].first);
    EXPECT_EQ(0u, c.handed[0].second);

    EXPECT_TRUE(stitcher.Put(Bytes({5, 6, 7})));
    // Three of 4 bytes are used, so two more cannot go in. A slice is not split: the open buffer
    // goes out with 4 - 3 = 1 missing, and 8 and 9 start the next one.
    EXPECT_TRUE(stitcher.Put(Bytes({8, 9}))); // does not fit: partial buffer, 1 missing
    ASSERT_EQ(2u, c.handed.size());
    EXPECT_EQ((std::vector<unsigned char>{5, 6, 7}), c.handed[1].first);
    EXPECT_EQ(1u, c.handed[1].second);

    EXPECT_FALSE(stitcher.Put(Bytes({1, 2, 3, 4, 5}))); // larger than a whole buffer
    // The open buffer (8, 9) was handed over first, then nothing stored.
    ASSERT_EQ(3u, c.handed.size());
    // The open buffer held 2 of its 4 bytes, so 2 were missing. A refused slice therefore still
    // ends the buffer that was being filled.
    EXPECT_EQ(2u, c.handed[2].second);

    EXPECT_TRUE(stitcher.Put(Bytes({10})));
    // Hands over the partly filled buffer: one byte stored, 4 - 1 = 3 missing.
    stitcher.Clear(true);
    ASSERT_EQ(4u, c.handed.size());
    EXPECT_EQ((std::vector<unsigned char>{10}), c.handed[3].first);
    EXPECT_EQ(3u, c.handed[3].second);
    stitcher.Clear(true); // nothing open: nothing handed
    EXPECT_EQ(4u, c.handed.size());
}

TEST(MessageQueueTest, BoundsOrderAndClear)
{
    XP::CMessageQueue<int> queue(2);
    EXPECT_TRUE(queue.Send(1, 0));
    EXPECT_TRUE(queue.Send(2, 0));
    EXPECT_FALSE(queue.Send(3, 0)); // full
    EXPECT_EQ(2u, queue.GetMessageCount());
    int item = 0;
    EXPECT_TRUE(queue.Receive(item, 0));
    EXPECT_EQ(1, item);
    // The Receive above freed one slot, so this item goes in behind 2 and the ring wraps round.
    EXPECT_TRUE(queue.Send(3, 0));
    EXPECT_TRUE(queue.Receive(item, 0));
    EXPECT_EQ(2, item);
    EXPECT_TRUE(queue.Receive(item, 0));
    EXPECT_EQ(3, item);
    EXPECT_FALSE(queue.Receive(item, 0));

    XP::CMessageQueue<int> three(3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(three.Send(i, 0));
    three.Clear();
    EXPECT_EQ(0u, three.GetMessageCount());
    // Three sends fit again only if Clear freed each slot, and the first item out must be 10, not
    // one left from before.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(three.Send(10 + i, 0));
    EXPECT_TRUE(three.Receive(item, 0));
    EXPECT_EQ(10, item);
}

TEST(MessageQueueTest, TimedSendAndReceive)
{
    XP::CMessageQueue<int> queue(1);
    int item = 0;
    uint64_t start = XP::Time::GetTicks1K();
    EXPECT_FALSE(queue.Receive(item, 100));
    // Only the lower bound is checked, since a busy machine may wake the waiter later than asked.
    EXPECT_GE(XP::Time::GetTicks1K() - start, 100u);

    // Fills the only slot, so the next Send has to wait and then give up.
    ASSERT_TRUE(queue.Send(7, 0));
    start = XP::Time::GetTicks1K();
    EXPECT_FALSE(queue.Send(8, 50));
    EXPECT_GE(XP::Time::GetTicks1K() - start, 50u);

    // A receiver frees the slot while a sender waits.
    std::thread receiver([&queue] {
        // Gives the main thread time to block in Send. If it is slower than that, the test still
        // passes, because the slot is then free at once.
        XP::CThread::Sleep(20);
        int got = 0;
        EXPECT_TRUE(queue.Receive(got, 0));
        EXPECT_EQ(7, got);
    });
    EXPECT_TRUE(queue.Send(8, 2000));
    receiver.join();
    // With 7 taken by the receiver, the item from the waiting Send must be the one in the slot.
    EXPECT_TRUE(queue.Receive(item, 0));
    EXPECT_EQ(8, item);
}

TEST(MessageQueueTest, ReceiveReleasesTheSlotsContents)
{
    int deaths = 0;
    struct Tracked
    {
        int* d;
        ~Tracked() { ++*d; }
    };
    XP::CMessageQueue<XP::CSharedPtr<Tracked> > queue(2);
    {
        XP::CSharedPtr<Tracked> p(new Tracked{&deaths});
        // Once p goes out of scope, the queue's slot holds the only reference.
        ASSERT_TRUE(queue.Send(p, 0));
    }
    {
        XP::CSharedPtr<Tracked> out;
        // Receive has to empty the slot as well as copy from it. A reference left in the ring
        // would keep the object alive after out is gone, until the slot was written again.
        ASSERT_TRUE(queue.Receive(out, 0));
        EXPECT_EQ(0, deaths);
    }
    EXPECT_EQ(1, deaths); // the ring no longer holds a reference
}

TEST(MessageQueueTest, ManyItemsBetweenThreadsKeepOrder)
{
    // With 8 slots for 2000 items the ring wraps many times, and whichever side is faster has to
    // wait for the other.
    XP::CMessageQueue<int> queue(8);
    const int count = 2000;
    std::thread sender([&queue] {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(queue.Send(i, 5000));
    });
    for (int i = 0; i < count; ++i) {
        int item = -1;
        ASSERT_TRUE(queue.Receive(item, 5000));
        ASSERT_EQ(i, item);
    }
    sender.join();
    EXPECT_EQ(0u, queue.GetMessageCount());
}

TEST(MessageQueueTest, SeveralSendersAndReceiversLoseNothing)
{
    XP::CMessageQueue<int> queue(4);
    const int perSender = 1000;
    std::atomic<long long> sum(0);
    std::atomic<int> received(0);
    std::vector<std::thread> threads;
    for (int s = 0; s < 2; ++s)
        threads.emplace_back([&queue, s] {
            // Sender 0 sends 1 to 1000 and sender 1 sends 1001 to 2000, so each value from 1 to
            // 2000 is sent once.
            for (int i = 1; i <= perSender; ++i)
                ASSERT_TRUE(queue.Send(s * perSender + i, 5000));
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            int item = 0;
            while (received < 2 * perSender) {
                // The short limit lets a receiver look at the shared count again. The other one
                // may have taken the last item, and a long wait would then be for nothing.
                if (queue.Receive(item, 20)) {
                    sum += item;
                    ++received;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    const long long n = 2 * perSender;
    // For n = 2000 the sum is 2000 * 2001 / 2 = 2001000; a lost or doubled item would normally
    // change it.
    EXPECT_EQ(n * (n + 1) / 2, sum.load());
    EXPECT_EQ(0u, queue.GetMessageCount());
}

// Senders and a receiver that keep finding the ring full or empty and so sleep, woken by
// the other side: no wake-up is lost (each wait would run out), and each sender's items
// arrive in the order it sent them.
TEST(MessageQueueTest, SleepersAreWokenAndEachSendersOrderHolds)
{
    // One slot makes full and empty alternate with each item; three slots also let the ring wrap
    // with several items inside.
    for (unsigned int capacity : {1u, 3u}) {
        XP::CMessageQueue<int> queue(capacity);
        const int senders = 3;
        const int perSender = 300;
        std::atomic<int> failedSends(0);
        std::vector<std::thread> threads;
        for (int s = 0; s < senders; ++s)
            threads.emplace_back([&, s] {
                for (int i = 0; i < perSender; ++i) {
                    if (i % 50 == 0)
                        XP::CThread::Sleep(1); // longer than a spin: the receiver sleeps
                    // The value carries both sender and position: 650 comes from sender 2 (650 /
                    // 300) and is its item 50 (650 % 300).
                    if (!queue.Send(s * perSender + i, 2000))
                        ++failedSends;
                }
            });
        // Starting at -1 lets each sender's item 0 pass the strict comparison, which also rejects
        // an item received twice.
        std::vector<int> last(senders, -1);
        for (int n = 0; n < senders * perSender; ++n) {
            int item = -1;
            ASSERT_TRUE(queue.Receive(item, 2000)) << "capacity " << capacity << ", item " << n;
            const int s = item / perSender;
            EXPECT_GT(item % perSender, last[s]) << "sender " << s;
            last[s] = item % perSender;
            if (n % 97 == 0)
                XP::CThread::Sleep(1); // the senders find the ring full and sleep
        }
        for (auto& t : threads)
            t.join();
        // Checked after the joins, when no sender can still add to the count.
        EXPECT_EQ(0, failedSends.load());
        EXPECT_EQ(0u, queue.GetMessageCount());
    }
}

TEST(MsgQTest, LimitTimedDequeueAndClear)
{
    XP::CMsgQ<int> limited(2);
    EXPECT_TRUE(limited.Enqueue(1));
    EXPECT_TRUE(limited.Enqueue(2));
    EXPECT_FALSE(limited.Enqueue(3)); // dropped
    int item = 0;
    EXPECT_TRUE(limited.Dequeue(0, item));
    EXPECT_EQ(1, item);
    EXPECT_TRUE(limited.Dequeue(0, item));
    // The items queued first are still there, so it is the new item that a full queue drops, not
    // the oldest.
    EXPECT_EQ(2, item);
    uint64_t start = XP::Time::GetTicks1K();
    EXPECT_FALSE(limited.Dequeue(30, item));
    EXPECT_GE(XP::Time::GetTicks1K() - start, 30u);

    XP::CMsgQ<int> unlimited;
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(unlimited.Enqueue(i));
    XP::CMsgQ<int> zero(0); // below 1: no limit
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(zero.Enqueue(i));

    // Clear keeps the semaphore's count: the next Dequeues find nothing at once.
    XP::CMsgQ<int> q;
    // Two items raise the semaphore to 2. Clear removes the items only, so each of the next two
    // Dequeues uses up one count, finds the queue empty and returns false.
    q.Enqueue(1);
    q.Enqueue(2);
    q.Clear();
    start = XP::Time::GetTicks1K();
    EXPECT_FALSE(q.Dequeue(1000, item));
    EXPECT_FALSE(q.Dequeue(1000, item));
    // Even one full wait would take 1000, so 500 leaves room for a slow machine.
    EXPECT_LT(XP::Time::GetTicks1K() - start, 500u); // neither waited for its limit
    // The leftover counts are used up by now, so count and items agree again and this item is
    // found without waiting.
    q.Enqueue(3);
    EXPECT_TRUE(q.Dequeue(0, item));
    EXPECT_EQ(3, item);
}
