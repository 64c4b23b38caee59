// Subscriber lists: CDelegate's order and removal, changes from inside a call, and the
// quiescence that lets an object be destroyed right after it unsubscribed while another
// thread keeps calling the list.
#include "CSubscriberList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Probe
{
    explicit Probe(std::vector<std::string>* log = nullptr, const std::string& name = "") : m_Log(log), m_Name(name) {}
    void Note(int value)
    {
        if (m_Log)
            m_Log->push_back(m_Name + std::to_string(value));
    }
    XP::CFunctor<void(int)> Functor() { return XP::INTERNAL::GetFunctorFactory(&Probe::Note).Bind<&Probe::Note>(this); }

    std::vector<std::string>* m_Log;
    std::string m_Name;
};

} // namespace

TEST(SubscriberListTest, OrderAndRemovalFollowTheDelegate)
{
    std::vector<std::string> log;
    Probe a(&log, "a"), b(&log, "b");
    XP::CSubscriberList<void(int)> list;
    list.Subscribe(a.Functor());
    list.Subscribe(b.Functor());
    list.Subscribe(a.Functor()); // duplicates allowed
    list(1);
    EXPECT_EQ((std::vector<std::string>{"a1", "b1", "a1"}), log);

    // Removal takes the most recently added equal functor, once per call.
    log.clear();
    EXPECT_TRUE(list.Unsubscribe(a.Functor()));
    list(2);
    EXPECT_EQ((std::vector<std::string>{"a2", "b2"}), log);
    EXPECT_TRUE(list.Unsubscribe(a.Functor()));
    EXPECT_FALSE(list.Unsubscribe(a.Functor()));
    EXPECT_EQ(1u, list.GetSize());
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
}

namespace {

// Unsubscribes itself (and subscribes a newcomer) from inside its own call.
struct SelfRemover
{
    void Hit(int)
    {
        ++m_Hits;
        m_List->Unsubscribe(Functor());
        if (m_Newcomer)
            m_List->Subscribe(m_Newcomer->Functor());
    }
    XP::CFunctor<void(int)> Functor() { return XP::INTERNAL::GetFunctorFactory(&SelfRemover::Hit).Bind<&SelfRemover::Hit>(this); }

    XP::CSubscriberList<void(int)>* m_List = nullptr;
    Probe* m_Newcomer = nullptr;
    int m_Hits = 0;
};

} // namespace

TEST(SubscriberListTest, ChangesFromInsideACallDoNotWaitForThemselves)
{
    std::vector<std::string> log;
    Probe newcomer(&log, "n");
    XP::CSubscriberList<void(int)> list;
    SelfRemover self;
    self.m_List = &list;
    self.m_Newcomer = &newcomer;
    list.Subscribe(self.Functor());
    list(1); // would hang if the change waited for this very call
    EXPECT_EQ(1, self.m_Hits);
    EXPECT_TRUE(log.empty()) << "a subscriber added during a call joins at the next call";
    list(2);
    EXPECT_EQ(1, self.m_Hits);
    EXPECT_EQ((std::vector<std::string>{"n2"}), log);
}

namespace {

// Counts its calls and notices a call that starts after it was told it is unsubscribed.
struct Sentinel
{
    void Hit(int)
    {
        m_Running.store(true);
        if (m_Gone.load())
            m_LateCall.store(true);
        m_Calls.fetch_add(1);
        m_Running.store(false);
    }
    XP::CFunctor<void(int)> Functor() { return XP::INTERNAL::GetFunctorFactory(&Sentinel::Hit).Bind<&Sentinel::Hit>(this); }

    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_Gone{false};
    std::atomic<bool> m_LateCall{false};
    std::atomic<unsigned int> m_Calls{0};
};

} // namespace

TEST(SubscriberListTest, UnsubscribedObjectsCanBeDestroyedAtOnceWhileCallsGoOn)
{
    XP::CSubscriberList<void(int)> list;
    std::atomic<bool> stop(false);
    std::atomic<unsigned int> calls(0);
    std::thread caller([&] {
        while (!stop.load()) {
            list(1);
            ++calls;
        }
    });

    std::atomic<unsigned int> late(0), running(0);
    std::vector<std::thread> churners;
    for (int t = 0; t < 3; ++t) {
        churners.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                Sentinel* s = new Sentinel();
                list.Subscribe(s->Functor());
                unsigned int seen = calls.load();
                while (calls.load() < seen + 2 && !stop.load()) // let it be called a little
                    std::this_thread::yield();
                list.Unsubscribe(s->Functor());
                if (s->m_Running.load())
                    ++running;
                s->m_Gone.store(true);
                unsigned int after = calls.load();
                while (calls.load() < after + 2) // calls made after the return must skip it
                    std::this_thread::yield();
                if (s->m_LateCall.load())
                    ++late;
                delete s; // AddressSanitizer reports any call that still reaches it
            }
        });
    }
    for (std::thread& t : churners)
        t.join();
    stop.store(true);
    caller.join();
    EXPECT_EQ(0u, running.load()) << "no call was still running when Unsubscribe returned";
    EXPECT_EQ(0u, late.load()) << "no call started after Unsubscribe returned";
    EXPECT_TRUE(list.IsEmpty());
}
