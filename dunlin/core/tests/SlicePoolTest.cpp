// Pool of slices: buffers come back with their last slice, an exhausted pool gives empty
// slices, and the storage outlives the pool object while slices are held.
#include "CSlicePool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

TEST(SlicePoolTest, BuffersReturnWithTheirLastSlice)
{
    XP::CSlicePool<unsigned char> pool(2, 100);
    EXPECT_EQ(2u, pool.GetCount());
    EXPECT_EQ(100u, pool.GetSize());

    XP::CSlice<unsigned char> a = pool.Take();
    XP::CSlice<unsigned char> b = pool.Take();
    ASSERT_EQ(100u, a.GetSize());
    ASSERT_EQ(100u, b.GetSize());
    EXPECT_NE(a.GetBegin(), b.GetBegin());
    EXPECT_EQ(0u, pool.Take().GetSize()) << "an exhausted pool gives an empty slice";

    // A sub-slice and a copy keep the buffer out after the original is gone.
    XP::CSlice<unsigned char> part = a.Subslice(10, 20);
    XP::CSlice<unsigned char> copy = b;
    a = XP::CSlice<unsigned char>();
    b = XP::CSlice<unsigned char>();
    EXPECT_EQ(0u, pool.GetFree());
    part = XP::CSlice<unsigned char>();
    EXPECT_EQ(1u, pool.GetFree());
    copy = XP::CSlice<unsigned char>();
    EXPECT_EQ(2u, pool.GetFree());

    // Taken again, a buffer is whole and usable.
    XP::CSlice<unsigned char> again = pool.Take();
    ASSERT_EQ(100u, again.GetSize());
    again[99] = 7;
    EXPECT_EQ(7, again[99]);
}

TEST(SlicePoolTest, StorageOutlivesThePoolWhileSlicesAreHeld)
{
    XP::CSlice<unsigned char> kept;
    {
        XP::CSlicePool<unsigned char> pool(4, 64);
        kept = pool.Take();
        for (unsigned int i = 0; i < kept.GetSize(); ++i)
            kept[i] = static_cast<unsigned char>(i);
    }
    // The pool is gone; the buffer is still valid (AddressSanitizer would see otherwise) and
    // is freed with this last slice (LeakSanitizer would see a leak otherwise).
    for (unsigned int i = 0; i < kept.GetSize(); ++i)
        ASSERT_EQ(i, kept[i]);
}

TEST(SlicePoolTest, ThreadsTakeAndReturnConcurrently)
{
    XP::CSlicePool<unsigned char> pool(8, 32);
    std::atomic<unsigned int> taken(0), empty(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<XP::CSlice<unsigned char>> held;
            for (int i = 0; i < 20000; ++i) {
                XP::CSlice<unsigned char> s = pool.Take();
                if (s.GetSize() == 0) {
                    ++empty;
                } else {
                    ++taken;
                    s[0] = static_cast<unsigned char>(t);
                    held.push_back(s);
                }
                if (held.size() > 2 || (i % 3) == 0)
                    held.clear(); // returned on this thread, maybe taken by another
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_GT(taken.load(), 0u);
    EXPECT_EQ(8u, pool.GetFree()) << "every buffer is back";
}
