// Session identifiers and their fallback, which must leave the host program's rand() alone.
#include "platform/SessionId.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace zltp {
namespace {

TEST(SessionIdTest, RandomIdsDiffer)
{
    std::set<uint32_t> ids;
    for (int i = 0; i < 64; ++i)
        ids.insert(SessionIdNew());
    EXPECT_GT(ids.size(), 60u);
}

TEST(SessionIdTest, FallbackKeepsItsFormulaOnAStateOfItsOwn)
{
    // The C library's generator seeded with ((10 mod 65535) << 16) | (70000 mod 65535).
    const unsigned seed = (10u << 16) | (70000u % 65535u);
    std::srand(seed);
    const uint32_t expected = static_cast<uint32_t>(std::rand());

    std::srand(1234);
    const int hostFirst = std::rand();
    const int hostSecond = std::rand();
    std::srand(1234);
    EXPECT_EQ(std::rand(), hostFirst);
    EXPECT_EQ(SessionIdFallbackAt(timeval{10, 70000}), expected);
    EXPECT_EQ(std::rand(), hostSecond);  // the host's sequence went on undisturbed

    SessionIdForceFallback(true);
    std::srand(1234);
    std::rand();
    SessionIdNew();
    EXPECT_EQ(std::rand(), hostSecond);
    SessionIdForceFallback(false);
}

} // namespace
} // namespace zltp
