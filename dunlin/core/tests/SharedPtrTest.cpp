// Shared and scoped pointers: each object destroyed exactly once, when its last holder goes.
#include "CScopedPtr.h"
#include "CSharedPtr.h"
#include "CUncopyable.h"

#include <gtest/gtest.h>

#include <thread>
#include <type_traits>
#include <vector>

namespace {

// Its destructor adds one to a counter the test owns, so a lost object leaves the count short and
// a repeated delete pushes it too high. The counter must outlive the object.
struct Tracked
{
    explicit Tracked(int* deaths) : m_Deaths(deaths) {}
    virtual ~Tracked() { ++*m_Deaths; }
    int* m_Deaths;
};

struct Derived : Tracked
{
    Derived(int* deaths, int* derivedDeaths) : Tracked(deaths), m_DerivedDeaths(derivedDeaths) {}
    ~Derived() override { ++*m_DerivedDeaths; }
    int* m_DerivedDeaths;
};

// A pointer without a reference record gives 0, so the helper can also be called on empty and
// non-owning pointers.
unsigned int Count(const XP::CSharedPtr<Tracked>& p)
{
    return p.GetRef() ? p.GetRef()->GetCount() : 0;
}

} // namespace

TEST(SharedPtrTest, CopiesAssignmentsAndDestructionInAnyOrder)
{
    int deaths = 0;
    {
        XP::CSharedPtr<Tracked> a(new Tracked(&deaths));
        EXPECT_EQ(1u, Count(a));
        XP::CSharedPtr<Tracked> b(a);
        XP::CSharedPtr<Tracked> c;
        c = b;
        EXPECT_EQ(3u, Count(a));
        // Releasing the old value must not destroy the object the same pointer is about to take
        // again.
        c = c; // self-assignment
        // One hold on the record is dropped and one added, so the count stays at 3.
        b = a; // same record
        EXPECT_EQ(3u, Count(a));
        a = XP::CSharedPtr<Tracked>();
        EXPECT_EQ(2u, Count(b));
        // b leaves the first object to c alone: its count falls from 2 to 1 and nothing dies yet.
        b = XP::CSharedPtr<Tracked>(new Tracked(&deaths));
        EXPECT_EQ(0, deaths);
        EXPECT_EQ(1u, Count(c));
        EXPECT_TRUE(a.GetRawPtr() == nullptr);
    }
    // At the end of the block c was the last holder of the first object and b of the second.
    EXPECT_EQ(2, deaths);
}

TEST(SharedPtrTest, DeleterUsesTheVirtualDestructor)
{
    int deaths = 0, derivedDeaths = 0;
    {
        XP::CSharedPtr<Tracked> base(new Derived(&deaths, &derivedDeaths));
    }
    EXPECT_EQ(1, deaths);
    EXPECT_EQ(1, derivedDeaths);
}

TEST(SharedPtrTest, AliasingKeepsTheWholeBufferAlive)
{
    XP::CSharedPtr<unsigned char[]> buffer(new unsigned char[16]);
    for (int i = 0; i < 16; ++i)
        buffer[i] = static_cast<unsigned char>(i);
    // The view points 4 bytes into the array but shares the buffer's record, so the last release
    // must free the array's start, not the view's own pointer.
    XP::CSharedPtr<unsigned char[]> view(buffer, buffer.GetRawPtr() + 4);
    EXPECT_EQ(2u, buffer.GetRef()->GetCount());
    buffer = XP::CSharedPtr<unsigned char[]>();
    // ASan would flag a read of freed memory here.
    EXPECT_EQ(4, view[0]);
    // Index 11 of the view is byte 4 + 11 = 15, the last of the array.
    EXPECT_EQ(15, view[11]);
}

TEST(SharedPtrTest, NonOwningAndNullPointers)
{
    int deaths = 0;
    Tracked onStack(&deaths);
    {
        // Passing false means no ownership: no record is made, and the stack object is never
        // deleted through the pointer.
        XP::CSharedPtr<void const> target(static_cast<const void*>(&onStack), false);
        XP::CSharedPtr<void const> copy(target);
        EXPECT_TRUE(target.GetRef() == nullptr);
        XP::CSharedPtr<Tracked> owner(new Tracked(&deaths));
        // Equality looks at raw pointers only.
        XP::CSharedPtr<Tracked> nonOwning(owner.GetRawPtr(), false);
        EXPECT_TRUE(owner == nonOwning);
        EXPECT_FALSE(owner == target);
    }
    EXPECT_EQ(1, deaths); // only the owned one

    XP::CSharedPtr<Tracked> null(static_cast<Tracked*>(nullptr));
    EXPECT_TRUE(null.GetRef() != nullptr); // a record even for null; its deleter skips null
    EXPECT_EQ(1u, Count(null));
}

TEST(ScopedPtrTest, DeletesOnceAndCannotBeCopied)
{
    int deaths = 0;
    {
        XP::CScopedPtr<Tracked> p(new Tracked(&deaths));
        EXPECT_EQ(&deaths, p->m_Deaths);
    }
    EXPECT_EQ(1, deaths);
    XP::CScopedPtr<Tracked> empty(nullptr);
    EXPECT_TRUE(empty.GetRawPtr() == nullptr);
    static_assert(!std::is_copy_constructible<XP::CScopedPtr<Tracked> >::value, "copyable");
    struct Owner : XP::CUncopyable
    {
    };
    static_assert(!std::is_copy_assignable<Owner>::value, "copyable");
}

TEST(SharedPtrTest, CopiesInSeveralThreadsDestroyOnce)
{
    int deaths = 0;
    {
        XP::CSharedPtr<Tracked> shared(new Tracked(&deaths));
        std::vector<std::thread> threads;
        // Capturing by value gives each thread its own reference, so the count is raised and
        // lowered from several threads at once.
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([shared] {
                for (int i = 0; i < 20000; ++i) {
                    XP::CSharedPtr<Tracked> copy(shared);
                    XP::CSharedPtr<Tracked> other;
                    other = copy;
                }
            });
        for (auto& t : threads)
            t.join();
        // Only after the joins are the threads' captured copies gone, which leaves the one
        // reference held here.
        EXPECT_EQ(1u, Count(shared));
        EXPECT_EQ(0, deaths);
    }
    EXPECT_EQ(1, deaths);
}
