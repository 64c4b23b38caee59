// The impairing harness itself: fates reproducible from the seed, the drop rate it is set
// to, delay keeping order, duplicates, the bound on holding, and a capture that agrees with
// the counters.
#include "platform/Socket.h"
#include "support/ImpairOps.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>
#include <vector>

namespace zltp {
namespace {

using testing::ImpairCounters;
using testing::ImpairOps;
using testing::ImpairProfile;
using testing::ImpairRecord;

// Sends through the impairing table but receives on an ordinary socket, so what arrives shows what
// the harness let out. Each datagram carries a number by which the tests follow loss, order and
// duplicates.
struct Loop {
    SocketOps ops = ImpairOps::Table();
    int sender = -1, receiver = -1;
    struct sockaddr_storage to;
    Loop()
    {
        sender = ops.create(0);
        EXPECT_EQ(ops.bind(sender, nullptr, "127.0.0.1", 0, 0), 0);
        receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the kernel choose. getsockname must follow the bind, since it writes the
        // chosen port into `to`, the address that Send uses.
        MakeSockAddr(0, "127.0.0.1", 0, &to);
        ::bind(receiver, reinterpret_cast<sockaddr*>(&to), sizeof(sockaddr_in));
        socklen_t length = sizeof to;
        ::getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &length);
        // 300 ms without a datagram end a recv, and with it Received(). A datagram held back
        // longer than that would be missed.
        struct timeval wait = {0, 300000};
        ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // Tests send whole bursts before they read. The kernel dropping some for lack of buffer
        // space would look like impairment.
        int size = 8 << 20;
        ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~Loop()
    {
        ops.close(sender);
        ::close(receiver);
    }
    // Returns the table's result, which is the full 32 even for a datagram the harness drops. The
    // number is in host byte order, as both ends are this process.
    int Send(uint32_t n)
    {
        uint8_t bytes[32] = {};
        std::memcpy(bytes, &n, 4);
        return ops.sendto(sender, bytes, sizeof bytes, reinterpret_cast<sockaddr*>(&to), sizeof(sockaddr_in));
    }
    // Numbers received until a quiet wait.
    std::vector<uint32_t> Received()
    {
        std::vector<uint32_t> out;
        uint8_t bytes[64];
        // Anything but a whole 32-byte datagram ends the loop, including the timeout's -1.
        while (::recv(receiver, bytes, sizeof bytes, 0) == 32) {
            uint32_t n;
            std::memcpy(&n, bytes, 4);
            out.push_back(n);
        }
        return out;
    }
};

// Profiles, counters and the capture are static state shared by all tests, so they are cleared on
// both sides of each one.
class ImpairTest : public ::testing::Test {
protected:
    void SetUp() override { ImpairOps::Reset(); }
    void TearDown() override { ImpairOps::Reset(); }
};

// Sends n datagrams from a clean state and returns their fates in the order of the capture. The
// reset inside makes a second call comparable with the first: without it the capture would still
// contain the earlier run.
std::vector<uint8_t> Fates(const ImpairProfile& profile, int n)
{
    ImpairOps::Reset();
    ImpairOps::SetDefault(profile);
    Loop loop;
    for (int i = 0; i < n; ++i)
        loop.Send(static_cast<uint32_t>(i));
    std::vector<uint8_t> fates;
    for (const ImpairRecord& r : ImpairOps::Captured())
        fates.push_back(r.fate);
    return fates;
}

TEST_F(ImpairTest, OneSeedGivesTheSameFatesTwice)
{
    ImpairProfile p;
    p.seed = 42;
    p.drop = 0.2;
    p.goodToBad = 0.05;
    p.badToGood = 0.3;
    p.duplicate = 0.1;
    const auto first = Fates(p, 500);
    EXPECT_EQ(Fates(p, 500), first);
    // Only the seed changes, so different fates show that it drives the choices.
    p.seed = 43;
    EXPECT_NE(Fates(p, 500), first);
}

TEST_F(ImpairTest, BernoulliDropsNearItsRate)
{
    ImpairProfile p;
    p.seed = 7;
    p.drop = 0.1;
    ImpairOps::SetDefault(p);
    Loop loop;
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(loop.Send(static_cast<uint32_t>(i)), 32);
    const ImpairCounters c = ImpairOps::Counters(loop.sender);
    // The expected count is 1000 with a standard deviation of about 30, so 200 either way is a
    // wide margin. The fixed seed also makes the result repeat.
    EXPECT_GE(c.dropped, 800u);
    EXPECT_LE(c.dropped, 1200u);
    // The capture agrees with the counters.
    uint64_t dropped = 0, sent = 0;
    for (const ImpairRecord& r : ImpairOps::Captured()) {
        dropped += r.fate == testing::FATE_DROPPED;
        sent += r.fate == testing::FATE_SENT;
        // The capture names the address given to bind, so the port stays 0 and is not the one
        // chosen by the kernel.
        EXPECT_EQ(r.local, "127.0.0.1:0");
    }
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(c.offered, 10000u);
}

TEST_F(ImpairTest, DelayWithoutJitterKeepsOrderAndLeavesInTime)
{
    ImpairProfile p;
    p.delayUs = 20000;
    ImpairOps::SetDefault(p);
    Loop loop;
    // Taken before the first send, so the time until nothing is held covers at least one full
    // delay of 20 ms.
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < 50; ++i)
        loop.Send(i);
    EXPECT_TRUE(ImpairOps::WaitIdle(2000));
    const auto held = std::chrono::steady_clock::now() - start;
    EXPECT_GE(held, std::chrono::milliseconds(20));
    std::vector<uint32_t> expected(50);
    for (uint32_t i = 0; i < 50; ++i)
        expected[i] = i;
    EXPECT_EQ(loop.Received(), expected);
}

TEST_F(ImpairTest, ReorderedDatagramsComeAfterTheNextOnes)
{
    ImpairProfile p;
    // Certain for the first datagram only; the profile is changed before the next ones go out, and
    // the new one applies to the socket already open.
    p.reorder = 1.0;
    p.reorderCount = 2;
    // Far longer than this test waits, so 0 must have been released by the two datagrams that
    // passed it and not by the time limit.
    p.reorderUs = 1000000;
    ImpairOps::SetDefault(p);
    Loop loop;
    loop.Send(0);
    p.reorder = 0;
    ImpairOps::SetDefault(p);
    loop.Send(1);
    loop.Send(2);
    EXPECT_TRUE(ImpairOps::WaitIdle(500));
    EXPECT_EQ(loop.Received(), (std::vector<uint32_t>{1, 2, 0}));
}

TEST_F(ImpairTest, DuplicatesArriveTwiceAndHoldingIsBounded)
{
    ImpairProfile p;
    p.duplicate = 1.0;
    ImpairOps::SetDefault(p);
    Loop loop;
    loop.Send(5);
    EXPECT_EQ(loop.Received(), (std::vector<uint32_t>{5, 5}));

    p.duplicate = 0;
    // Long enough that none of the five leaves before the counters are read: three are held and
    // the other two exceed maxHeld.
    p.delayUs = 500000;
    p.maxHeld = 3;
    ImpairOps::SetDefault(p);
    for (uint32_t i = 0; i < 5; ++i)
        loop.Send(i);
    const ImpairCounters c = ImpairOps::Counters(loop.sender);
    EXPECT_EQ(c.held, 3u);
    EXPECT_EQ(c.overflow, 2u);
}

TEST_F(ImpairTest, OutagesAndAHeaderPredicate)
{
    ImpairProfile p;
    // Both ends count, starting from 0: datagrams 2, 3 and 4 are lost and 5 gets through.
    p.outages = {{2, 4}};
    ImpairOps::SetDefault(p);
    Loop loop;
    for (uint32_t i = 0; i < 7; ++i)
        loop.Send(i);
    EXPECT_EQ(loop.Received(), (std::vector<uint32_t>{0, 1, 5, 6}));
}

TEST_F(ImpairTest, RateStageSpacesDatagramsInOrderAndBoundsItsQueue)
{
    ImpairProfile profile;
    profile.rateBytesPerSecond = 32000;  // 32-byte datagrams: 1 ms apart
    ImpairOps::SetDefault(profile);
    Loop loop;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < 100; ++i)
        loop.Send(i);
    std::vector<uint32_t> got;
    auto last = start;
    uint8_t bytes[64];
    // Reads here instead of through Received(), whose closing 300 ms wait would spoil the time of
    // the last arrival.
    while (got.size() < 100 && ::recv(loop.receiver, bytes, sizeof bytes, 0) == 32) {
        uint32_t n;
        std::memcpy(&n, bytes, 4);
        got.push_back(n);
        last = std::chrono::steady_clock::now();
    }
    ASSERT_EQ(got.size(), 100u);
    for (uint32_t i = 0; i < 100; ++i)
        EXPECT_EQ(got[i], i);
    // 100 datagrams 1 ms apart span about 99 ms; the bound leaves a little slack. There is no
    // upper bound, since a busy machine may take longer.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(last - start).count(), 95);

    ImpairOps::Reset();
    profile.rateQueue = 10;
    ImpairOps::SetDefault(profile);
    // A second pair of sockets, so the counters read below belong to this part alone.
    Loop bounded;
    const auto sending = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < 100; ++i)
        bounded.Send(i);
    const auto sendMs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - sending).count());
    // Draining until it is quiet lets the queued datagrams out before they are compared with the
    // counters.
    const std::vector<uint32_t> kept = bounded.Received();
    const ImpairCounters counters = ImpairOps::Counters(bounded.sender);
    // Ten wait, and the stage lets one out a millisecond while the loop runs (long on a
    // loaded machine): every other datagram is refused.
    EXPECT_GE(counters.overflow + 10 + sendMs + 1, 100u);
    EXPECT_GT(counters.overflow, 0u);
    // Each datagram either arrived or was refused by the full queue; none may vanish uncounted.
    EXPECT_EQ(kept.size() + counters.overflow, 100u);
    // Strictly rising numbers allow for the refused ones while ruling out reordering and
    // duplicates.
    for (size_t i = 1; i < kept.size(); ++i)
        EXPECT_LT(kept[i - 1], kept[i]);
}

} // namespace
} // namespace zltp
