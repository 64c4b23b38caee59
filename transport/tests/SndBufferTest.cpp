// The send buffer: capacity, acknowledgement up to a number, look-up by either key across
// the wrap of the 31-bit space, and the undo of the last append.
#include "send/SndBuffer.h"
#include "support/LogCapture.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <vector>

namespace zltp {
namespace {

using testing::LogCapture;

// A buffer holding packets whose seqno starts at firstSeqno and streamSeqno at firstStream.
struct Filled {
    SndBuffer* buffer;
    std::vector<Pack*> packs;
    Filled(int capacity, int n, uint32_t firstSeqno, uint32_t firstStream)
        : buffer(SndBufferNew(capacity))
    {
        for (int i = 0; i < n; ++i) {
            // Masked to 31 bits so that a run can cross the wrap: from 0x7FFFFFFE the numbers are
            // 0x7FFFFFFE, 0x7FFFFFFF, 0 and 1.
            Pack* p = PackNew(8, (firstSeqno + i) & 0x7FFFFFFF, (firstStream + i) & 0x7FFFFFFF);
            // A new packet starts with no references. This one is the test's own and the append
            // adds the buffer's, so Refs gives 2 while the buffer holds the packet and 1 once it
            // has let go. It also keeps the packet readable after that.
            PackRef(p);
            EXPECT_EQ(SndBufferAppendPack(buffer, p), 0);
            packs.push_back(p);
        }
    }
    ~Filled()
    {
        for (Pack* p : packs)
            PackRelease(p);
        SndBufferFree(buffer);
    }
    int32_t Refs(int i) const { return packs[i]->refCount.load(); }
};

TEST(SndBufferTest, FullBufferRefusesAndLogsItsCount)
{
    Filled f(4, 4, 0, 0);
    Pack* fifth = PackNew(8, 4, 4);
    PackRef(fifth);
    // Must be in place before the append, whose message it is to catch.
    LogCapture log(2);
    EXPECT_EQ(SndBufferAppendPack(f.buffer, fifth), ZLTP_ENOMEM);
    EXPECT_NE(log.Text().find("Buffer is full: 4 \n"), std::string::npos);
    EXPECT_EQ(fifth->refCount.load(), 1);  // the buffer took none
    PackRelease(fifth);
}

TEST(SndBufferTest, AckReleasesUpToTheNumberAndRefusesOthers)
{
    Filled f(4, 4, 10, 500);
    EXPECT_EQ(SndBufferAck(f.buffer, 9, KEY_SEQNO), ZLTP_EOLD);    // before the head
    EXPECT_EQ(SndBufferAck(f.buffer, 14, KEY_SEQNO), ZLTP_EOLD);   // head + count
    // An acknowledgement covers everything up to its number: 10 and 11 are released, 12 is still
    // held.
    EXPECT_EQ(SndBufferAck(f.buffer, 11, KEY_SEQNO), 0);
    EXPECT_EQ(f.Refs(0), 1);
    EXPECT_EQ(f.Refs(1), 1);
    EXPECT_EQ(f.Refs(2), 2);
    EXPECT_EQ(SndBufferCount(f.buffer), 2);
    // Room again: the ring wraps.
    Pack* more = PackNew(8, 14, 504);
    PackRef(more);
    EXPECT_EQ(SndBufferAppendPack(f.buffer, more), 0);
    // The stream key works the same way: 504 belongs to the packet just added, so the packets with
    // 502, 503 and 504 all go.
    EXPECT_EQ(SndBufferAck(f.buffer, 504, KEY_STREAM), 0);
    EXPECT_EQ(SndBufferCount(f.buffer), 0);
    // An empty buffer answers with a different code from a number out of range, which gave
    // ZLTP_EOLD above.
    EXPECT_EQ(SndBufferAck(f.buffer, 504, KEY_STREAM), ZLTP_ENOMEM);  // empty
    PackRelease(more);
}

TEST(SndBufferTest, FindByEitherKeyAcrossTheWrap)
{
    // The two keys run from different starts, so a search by the wrong key would miss or find
    // another packet: stream number 9 is index 2, while no packet has seqno 9.
    Filled f(8, 4, 0x7FFFFFFE, 7);
    struct Case {
        uint32_t s;
        PackKey key;
        int expected;  // index, or -1
    } cases[] = {
        {0x7FFFFFFE, KEY_SEQNO, 0}, {0x7FFFFFFF, KEY_SEQNO, 1}, {0, KEY_SEQNO, 2},
        {1, KEY_SEQNO, 3},          {2, KEY_SEQNO, -1},         {0x7FFFFFFD, KEY_SEQNO, -1},
        {9, KEY_STREAM, 2},         {10, KEY_STREAM, 3},        {11, KEY_STREAM, -1},
    };
    for (const Case& c : cases) {
        Pack* found = SndBufferFind(f.buffer, c.s, c.key);
        if (c.expected < 0) {
            EXPECT_EQ(found, nullptr) << c.s;
        } else {
            EXPECT_EQ(found, f.packs[c.expected]) << c.s;
            // The test's reference, the buffer's and the one the look-up added. Releasing it
            // brings the count back to 2, which later rows for the same packet rely on.
            EXPECT_EQ(f.Refs(c.expected), 3);
            PackRelease(found);
        }
    }
    int32_t held = 0;
    // Like a look-up, this hands out a reference that must be released; the number of packets held
    // comes back through the pointer.
    Pack* head = SndBufferHead(f.buffer, &held);
    EXPECT_EQ(head, f.packs[0]);
    EXPECT_EQ(held, 4);
    PackRelease(head);
}

TEST(SndBufferTest, UndoTakesBackOnlyTheLastAppend)
{
    Filled f(4, 3, 0, 0);
    // This packet is in the buffer but is not the last one appended, so it is refused and stays.
    EXPECT_EQ(SndBufferUndoAppend(f.buffer, f.packs[1]), ZLTP_ENOTFOUND);
    EXPECT_EQ(SndBufferUndoAppend(f.buffer, f.packs[2]), 0);
    EXPECT_EQ(f.Refs(2), 1);
    EXPECT_EQ(SndBufferCount(f.buffer), 2);
    EXPECT_EQ(SndBufferFind(f.buffer, 2, KEY_SEQNO), nullptr);
}

TEST(SndBufferTest, FreeReleasesEveryHeldPacket)
{
    SndBuffer* buffer = SndBufferNew(3);
    // The test takes no references of its own here, so the buffer's are the only ones and freeing
    // it must bring the live count to 0.
    for (uint32_t i = 0; i < 3; ++i)
        SndBufferAppendPack(buffer, PackNew(8, i, i));
    SndBufferFree(buffer);
    EXPECT_EQ(PackLiveCount(), 0);
}

} // namespace
} // namespace zltp
