// The packet record: references from several threads, its option slots, and the pool of
// receive records.
#include "wire/AncOption.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace zltp {
namespace {

TEST(PackTest, NewRecordHasAZeroedFixedPartAndTheGivenNumbers)
{
    // (Under AddressSanitizer fresh memory is filled with 0xBE, so a field left unset shows.)
    Pack* pack = PackNew(100, 7, 9);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->seqno, 7u);
    EXPECT_EQ(pack->streamSeqno, 9u);
    EXPECT_EQ(pack->refCount.load(), 0);
    EXPECT_EQ(pack->optionCount, 0);
    EXPECT_EQ(pack->session, nullptr);
    EXPECT_EQ(pack->type, 0);
    EXPECT_EQ(pack->capacity, 100u);
    // The whole body is writable.
    std::memset(PackStaging(pack), 1, kStagingSize + 100);
    EXPECT_EQ(PackLiveCount(), 1);
    PackFree(pack);
    EXPECT_EQ(PackLiveCount(), 0);
}

TEST(PackTest, LastReleaseFreesExactlyOnceAcrossThreads)
{
    for (int round = 0; round < 50; ++round) {
        Pack* pack = PackNew(8, 0, 0);
        const int holders = 8;
        for (int i = 0; i < holders; ++i)
            PackRef(pack);
        std::vector<std::thread> threads;
        for (int i = 0; i < holders; ++i)
            threads.emplace_back([pack] {
                PackRef(pack);
                PackRelease(pack);
                PackRelease(pack);
            });
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ(PackLiveCount(), 0) << "round " << round;
    }
}

TEST(PackTest, PooledRecordsGivenBackOnOtherThreadsAreTakenAgainClean)
{
    Pack* spare = nullptr;
    auto take = [&spare] {
        Pack* pack = PackPoolStart(PackPoolTake(&spare));
        pack->seqno = 99;  // dirt a reuse must not show
        pack->type = PACK_ACK;
        PackAddOption(pack, AncMembersNew());
        std::memset(PackStaging(pack), 1, kStagingSize + kPooledCapacity);
        PackRef(pack);
        return pack;
    };
    int64_t afterFirst = 0;
    for (int round = 0; round < 30; ++round) {
        std::vector<Pack*> held;
        for (int i = 0; i < 64; ++i)
            held.push_back(take());
        // Four threads give back while this one takes (and gives back) more.
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&held, t] {
                for (int i = t; i < 64; i += 4)
                    PackRelease(held[static_cast<size_t>(i)]);
            });
        for (int i = 0; i < 64; ++i)
            PackRelease(take());
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ(PackLiveCount(), 0) << "round " << round;
        if (round == 0)
            afterFirst = PackPoolCreated();
    }
    // Taken again, not allocated anew (what a round may find not yet given back aside).
    EXPECT_LE(PackPoolCreated(), afterFirst + 128);
    Pack* pack = PackPoolStart(PackPoolTake(&spare));
    EXPECT_EQ(pack->seqno, 0u);
    EXPECT_EQ(pack->type, 0);
    EXPECT_EQ(pack->optionCount, 0);
    EXPECT_EQ(pack->refCount.load(), 0);
    EXPECT_EQ(pack->capacity, kPooledCapacity);
    EXPECT_EQ(pack->pooled, 1);
    PackPoolReturn(&spare, pack);
    EXPECT_EQ(PackLiveCount(), 0);
    const int64_t before = PackPoolRecords();
    int spares = 0;
    for (Pack* p = spare; p; p = p->poolNext)
        ++spares;
    PackPoolDrop(&spare);
    EXPECT_EQ(spare, nullptr);
    EXPECT_EQ(PackPoolRecords(), before - spares);
}

TEST(PackTest, AtMostFourOptions)
{
    Pack* pack = PackNew(0, 0, 0);
    AncMembers* options[5];
    for (int i = 0; i < 5; ++i) {
        options[i] = AncMembersNew();
        options[i]->base = static_cast<uint32_t>(i);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(PackAddOption(pack, options[i]), 0);
    EXPECT_EQ(PackAddOption(pack, options[4]), ZLTP_ENOMEM);
    AncMembersFree(options[4]);  // refused: still the caller's
    EXPECT_EQ(PackFindOption(pack, OPT_ANC_MEMBERS), options[0]);
    EXPECT_EQ(PackFindOption(pack, 2), nullptr);
    PackRef(pack);
    PackRelease(pack);  // frees the record and its four options
    EXPECT_EQ(PackLiveCount(), 0);
}

} // namespace
} // namespace zltp
