// The library's small containers: list, intrusive rings of child sessions, the port send
// queue, and the windowed minimum.
#include "platform/EventQueue.h"
#include "platform/List.h"
#include "platform/MinFilter.h"
#include "platform/Semaphore.h"
#include "session/SessionList.h"
#include "support/TestSession.h"
#include "wire/Pack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace zltp {
namespace {

// Turns a small number into a pointer value, so entries need no allocation and are compared by
// value. V(0) would be a null pointer, which a pop also returns when it finds nothing, so the
// tests number their entries from 1.
void* V(intptr_t n)
{
    return reinterpret_cast<void*>(n);
}

// Follows the next links from first, so it proves the order of the forward chain alone. The last
// pointer has to be checked separately.
std::vector<intptr_t> Values(List* list)
{
    std::vector<intptr_t> values;
    for (ListNode* node = list->first; node; node = node->next)
        values.push_back(reinterpret_cast<intptr_t>(node->value));
    return values;
}

// Counts the calls to CountFree. It is shared by the whole file and not reset by itself, so a test
// sets it to 0 just before the call it measures.
int g_Freed = 0;
// Ignores its argument, because the values handed to it are made-up pointers from V that must not
// be freed.
void CountFree(void*)
{
    ++g_Freed;
}

TEST(ListTest, PushPopRemoveAndClear)
{
    List* list = ListNew();
    ASSERT_NE(list, nullptr);
    // A null list counts as empty, and popping an empty list returns null and accepts a null tag
    // pointer.
    EXPECT_EQ(ListCount(nullptr), 0);
    EXPECT_EQ(ListPopFront(list, nullptr), nullptr);
    EXPECT_EQ(ListPopBack(list, nullptr), nullptr);
    ASSERT_EQ(ListPushBack(list, V(2), 20), 1);
    ASSERT_EQ(ListPushFront(list, V(1), 10), 1);
    ASSERT_EQ(ListPushBack(list, V(3), 30), 1);
    // The value 2 goes in twice under different tags, 20 and 21, so that the tag can later tell
    // which of the two was removed.
    ASSERT_EQ(ListPushBack(list, V(2), 21), 1);
    EXPECT_EQ(Values(list), (std::vector<intptr_t>{1, 2, 3, 2}));
    EXPECT_EQ(ListCount(list), 4);

    EXPECT_EQ(ListRemove(list, V(2)), 1);  // the first holding it
    EXPECT_EQ(ListRemove(list, V(9)), 0);
    EXPECT_EQ(Values(list), (std::vector<intptr_t>{1, 3, 2}));
    int32_t tag = 0;
    // Tag 21 here shows that the earlier removal took the entry tagged 20 and left the later
    // duplicate in place.
    EXPECT_EQ(ListPopBack(list, &tag), V(2));
    EXPECT_EQ(tag, 21);
    EXPECT_EQ(ListPopFront(list, &tag), V(1));
    EXPECT_EQ(tag, 10);
    EXPECT_EQ(Values(list), (std::vector<intptr_t>{3}));
    // With one node left, both ends must meet on it. A pop that forgot to update last would still
    // pass the Values check above.
    EXPECT_EQ(list->first, list->last);

    ListPushBack(list, V(4), 0);
    g_Freed = 0;
    // The list holds 3 and 4 at this point, so the callback must run twice.
    ListClear(list, CountFree);
    EXPECT_EQ(g_Freed, 2);
    EXPECT_EQ(ListCount(list), 0);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);
    // A cleared list must still take entries. Freeing it then passes the one left, 5, to the
    // callback.
    ListPushBack(list, V(5), 0);
    g_Freed = 0;
    ListFree(list, CountFree);
    EXPECT_EQ(g_Freed, 1);
}

TEST(SessionListTest, FindRemoveAndCountChildren)
{
    // The listener has two rings, one for accepted and one for new children, and the count adds
    // them up: 1 accepted + 2 new = 3.
    auto listener = testing::MakeSession();
    auto a = testing::MakeSession();
    auto b = testing::MakeSession();
    auto c = testing::MakeSession();
    a->sessionId = 0xA;
    b->sessionId = 0xB;
    c->sessionId = 0xC;
    EXPECT_EQ(SessionListCount(listener.get()), 0);
    LinkAddTail(&a->parentLink, &listener->acceptedChildren);
    LinkAddTail(&b->parentLink, &listener->newChildren);
    LinkAddTail(&c->parentLink, &listener->newChildren);
    EXPECT_EQ(SessionListCount(listener.get()), 3);
    EXPECT_EQ(SessionListFind(&listener->acceptedChildren, 0xA), a.get());
    // A lookup stays within the ring it is given: 0xB is linked, but in newChildren.
    EXPECT_EQ(SessionListFind(&listener->acceptedChildren, 0xB), nullptr);
    EXPECT_EQ(SessionListFind(&listener->newChildren, 0xC), c.get());

    // The call names the listener and not the ring. It must unlink b alone and leave its neighbour
    // c reachable from the head.
    EXPECT_EQ(SessionListRemove(b.get(), listener.get()), 0);
    EXPECT_EQ(SessionListFind(&listener->newChildren, 0xB), nullptr);
    EXPECT_EQ(SessionListFind(&listener->newChildren, 0xC), c.get());
    EXPECT_EQ(LinkCount(&listener->newChildren), 1);
    // A removed link stands alone; removing it again changes nothing.
    SessionListRemove(b.get(), listener.get());
    EXPECT_EQ(SessionListCount(listener.get()), 2);

    // A ring head never initialised reads as empty.
    Link zero = {nullptr, nullptr};
    EXPECT_EQ(LinkCount(&zero), 0);
    EXPECT_EQ(SessionListFind(&zero, 0xA), nullptr);
}

// Makes a pack as it stands when queued. The purge test depends on the reference taken here being
// the last one: once the queue drops it, the pack must be gone from the live count.
Pack* QueuedPack(Session* session)
{
    Pack* pack = PackNew(16, 0, 0);
    pack->session = session;
    PackRef(pack);  // the queue's reference
    return pack;
}

TEST(EventQueueTest, OrderTagsAndManyAtOnce)
{
    EventQueue* queue = EventQueueNew();
    ASSERT_NE(queue, nullptr);
    // The queue's pushes return 0 on success, whereas the list's return 1.
    ASSERT_EQ(EventQueuePushBack(queue, V(2), 7), 0);
    ASSERT_EQ(EventQueuePushFront(queue, V(1), 6), 0);
    void* many[3] = {V(3), V(4), V(5)};
    // All three values get the same tag, 9, and keep their array order behind the entries already
    // queued.
    ASSERT_EQ(EventQueuePushBackMany(queue, many, 3, 9), 0);
    EXPECT_EQ(queue->count.load(), 5);
    std::vector<std::pair<intptr_t, int32_t>> popped;
    int32_t tag;
    // A null value ends the loop, so a null entry could not be told from an empty queue. The last
    // pop waits out its 1000 microseconds.
    while (void* value = EventQueuePop(queue, &tag, 1000))
        popped.emplace_back(reinterpret_cast<intptr_t>(value), tag);
    EXPECT_EQ(popped, (std::vector<std::pair<intptr_t, int32_t>>{{1, 6}, {2, 7}, {3, 9}, {4, 9}, {5, 9}}));
    EXPECT_EQ(queue->count.load(), 0);
    EventQueueFree(queue);
}

TEST(EventQueueTest, EmptyPopWaitsItsTimeOut)
{
    EventQueue* queue = EventQueueNew();
    auto start = std::chrono::steady_clock::now();
    // Timeouts are in microseconds. The lower bound is exact, while the 2 s upper bound leaves
    // room for a busy machine.
    EXPECT_EQ(EventQueuePop(queue, nullptr, 1000), nullptr);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::microseconds(1000));
    EXPECT_LT(waited, std::chrono::seconds(2));
    EventQueueFree(queue);
}

TEST(EventQueueTest, PopWakesForAnEntryFromAnotherThread)
{
    EventQueue* queue = EventQueueNew();
    // The 20 ms pause gives the main thread time to be waiting inside the pop before the entry
    // arrives.
    std::thread producer([queue] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EventQueuePushBack(queue, V(42), 1);
    });
    void* value = EventQueuePop(queue, nullptr, 5000000);
    // The producer must be finished before the queue is freed, or it could still be inside the
    // push.
    producer.join();
    EXPECT_EQ(value, V(42));
    EventQueueFree(queue);
}

TEST(EventQueueTest, PurgeReleasesTheSessionsPackets)
{
    auto mine = testing::MakeSession();
    auto other = testing::MakeSession();
    EventQueue* queue = EventQueueNew();
    // The two sessions' packs alternate under tags 0 to 3, so the purge has to take entries from
    // the front and from between others without disturbing the order of the rest.
    Pack* keep1 = QueuedPack(other.get());
    EventQueuePushBack(queue, QueuedPack(mine.get()), 0);
    EventQueuePushBack(queue, keep1, 1);
    EventQueuePushBack(queue, QueuedPack(mine.get()), 2);
    Pack* keep2 = QueuedPack(other.get());
    EventQueuePushBack(queue, keep2, 3);
    // The live count covers every pack in the process, so this holds only if no earlier test left
    // one behind.
    EXPECT_EQ(PackLiveCount(), 4);

    EventQueuePurgeSession(queue, mine.get());
    EXPECT_EQ(PackLiveCount(), 2);
    EXPECT_EQ(queue->count.load(), 2);
    int32_t tag;
    EXPECT_EQ(EventQueuePop(queue, &tag, 1000), keep1);
    EXPECT_EQ(tag, 1);
    EXPECT_EQ(EventQueuePop(queue, &tag, 1000), keep2);
    EXPECT_EQ(tag, 3);
    // The purged entries' posts find nothing.
    EXPECT_EQ(EventQueuePop(queue, &tag, 1000), nullptr);
    // A pop hands the queue's reference to the caller, who has to release it.
    PackRelease(keep1);
    PackRelease(keep2);
    EventQueueFree(queue);
}

TEST(EventQueueTest, HandOverBetweenThreadsKeepsEveryEntryInOrder)
{
    EventQueue* queue = EventQueueNew();
    const intptr_t n = 20000;
    // The lambda can use n without capturing it because n is a constant integer with a constant
    // initialiser. Counting from 1 keeps every value distinct from the null of a timeout.
    std::thread producer([queue] {
        for (intptr_t i = 1; i <= n; ++i)
            EventQueuePushBack(queue, V(i), 0);
    });
    intptr_t expected = 1;
    while (expected <= n) {
        // A null here means only that the producer was slow, so the loop tries again. It ends when
        // all 20000 values have come, each exactly one above the one before.
        void* value = EventQueuePop(queue, nullptr, 1000000);
        if (!value)
            continue;
        ASSERT_EQ(reinterpret_cast<intptr_t>(value), expected);
        ++expected;
    }
    producer.join();
    EXPECT_EQ(queue->count.load(), 0);
    EventQueueFree(queue);
}

TEST(SemaphoreTest, EverySleeperWakesForItsPost)
{
    // Four takers asleep; four units posted at once: each must wake at once (a wake passed on
    // from taker to taker), not at the end of its 5 s wait.
    Semaphore semaphore;
    SemaphoreInit(&semaphore, 0);
    std::atomic<int> taken{0};
    std::vector<std::thread> takers;
    for (int i = 0; i < 4; ++i)
        takers.emplace_back([&] {
            if (SemaphoreWait(&semaphore, 5000000))
                ++taken;
        });
    // Posting before all four are registered would let a late taker find its unit without
    // sleeping, and the passing on of wakes would go untested.
    while (semaphore.sleepers.load() < 4)
        std::this_thread::yield();
    auto start = std::chrono::steady_clock::now();
    SemaphorePost(&semaphore, 4);
    for (auto& taker : takers)
        taker.join();
    EXPECT_EQ(taken.load(), 4);
    // The bound lies well below the 5 s wait, so a taker that got its unit only when its wait ran
    // out fails the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Four units went to four takers, so none may be left.
    EXPECT_FALSE(SemaphoreTryWait(&semaphore));
}

TEST(SemaphoreTest, AWakeSpentOnATakerThatDidNotSleepHoldsNoOneBack)
{
    Semaphore semaphore;
    SemaphoreInit(&semaphore, 0);
    // A taker registers to sleep, a post flags a wake for it, but it finds the unit without
    // sleeping and leaves: the flag is left set.
    semaphore.sleepers = 1;
    // The sleeper count was set by hand, so the post flags a wake although no thread is there to
    // use it up.
    SemaphorePost(&semaphore);
    ASSERT_TRUE(SemaphoreTryWait(&semaphore));
    // Takes back the registration made by hand. Otherwise the loop below would see a sleeper
    // before the real taker has registered.
    semaphore.sleepers = 0;
    // The next sleeper must still be woken by the next post.
    std::atomic<bool> woke{false};
    std::thread taker([&] { woke = SemaphoreWait(&semaphore, 5000000); });
    while (semaphore.sleepers.load() < 1)
        std::this_thread::yield();
    // Registering comes before sleeping, so the pause lets the taker get from one to the other.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto start = std::chrono::steady_clock::now();
    SemaphorePost(&semaphore);
    taker.join();
    EXPECT_TRUE(woke.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(SemaphoreTest, UnitsAreNeitherLostNorDoubledAcrossThreads)
{
    Semaphore semaphore;
    SemaphoreInit(&semaphore, 0);
    const int perProducer = 20000;
    std::atomic<int> taken{0};
    std::atomic<bool> producing{true};
    std::vector<std::thread> threads;
    // The takers are threads 0 and 1 and the producers 2 and 3; the joins below depend on this
    // order.
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            for (;;) {
                // The short 2 ms wait lets a taker notice the end. It looks at producing only
                // after a wait that found nothing, so it does not leave while it is still getting
                // units.
                if (SemaphoreWait(&semaphore, 2000))
                    ++taken;
                else if (!producing)
                    return;
            }
        });
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < perProducer; ++n)
                SemaphorePost(&semaphore);
        });
    threads[2].join();
    threads[3].join();
    // The deadline turns a lost unit into a failed count instead of a test that never ends.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (taken.load() < 2 * perProducer && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    producing = false;
    threads[0].join();
    threads[1].join();
    // 2 x 20000 = 40000 units were posted: fewer taken means a loss, more means a unit handed out
    // twice.
    EXPECT_EQ(taken.load(), 2 * perProducer);
    EXPECT_EQ(semaphore.value.load(), 0);
}

TEST(MinFilterTest, Sequences)
{
    // The minimum is what the update must return for that sample. For the first step it is not
    // checked, since that step goes in through the reset.
    struct Step {
        uint32_t time, value, minimum;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"a lower value resets at once", {{0, 50, 50}, {10, 40, 40}, {20, 60, 40}}},
        {"the best ages out after a window", {{0, 50, 50}, {20, 50, 50}, {115, 70, 50}, {125, 80, 70}}},
        // 20 taken at 50 as the second choice survives the best's end at 101.
        {"a runner-up takes over when the best ages out", {{0, 10, 10}, {50, 20, 10}, {101, 30, 20}}},
        {"the third choice", {{0, 10, 10}, {30, 30, 10}, {60, 20, 10}, {101, 40, 20}, {161, 50, 40}}},
        {"nothing for a whole window resets", {{0, 10, 10}, {250, 90, 90}}},
    };
    // The window is 100. In the second case the equal 50 at time 20 renews the best: at 115 it is
    // 95 old and still holds, at 125 it is 105 old and gives way to the 70 taken at 115.
    for (const Case& c : cases) {
        MinFilter filter;
        MinFilterReset(&filter, c.steps[0].time, c.steps[0].value);
        for (size_t i = 1; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(MinFilterUpdate(&filter, 100, s.time, s.value), s.minimum)
                << c.what << ", at " << s.time;
        }
    }
}

TEST(MinFilterTest, ValueEqualToTheBestResetsEverySample)
{
    MinFilter filter;
    MinFilterReset(&filter, 0, 50);
    MinFilterUpdate(&filter, 100, 30, 80);
    // An equal value counts as a new best, so the 80 from time 30 must be gone and all three
    // samples must restart at time 60.
    EXPECT_EQ(MinFilterUpdate(&filter, 100, 60, 50), 50u);
    for (const MinSample& sample : filter.samples) {
        EXPECT_EQ(sample.time, 60u);
        EXPECT_EQ(sample.value, 50u);
    }
}

} // namespace
} // namespace zltp
