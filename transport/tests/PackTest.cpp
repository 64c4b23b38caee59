// The packet record: references from several threads, and its option slots.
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
