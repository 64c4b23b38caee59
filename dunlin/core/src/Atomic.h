// Atomic counter operations: the library's only lock-free synchronisation (reference
// counts of CSharedPtr among others). Callable from any thread.
#pragma once

namespace XP {
namespace Atomic {

// One full-barrier compare-and-swap; true when *p held expected and now holds desired.
// (The SoC's ARMv5TE processor would need the kernel-assisted helper; both builds made
// here run on processors with a native compare-and-swap.)
template <typename T>
inline bool CompareAndSwap(volatile T* p, T expected, T desired)
{
    return __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

// Retries the swap until it succeeds; returns the value stored.
template <typename T>
inline T Increment(volatile T* p)
{
    for (;;) {
        T value = __atomic_load_n(p, __ATOMIC_RELAXED);
        if (CompareAndSwap<T>(p, value, value + 1))
            return value + 1;
    }
}

template <typename T>
inline T Decrement(volatile T* p)
{
    for (;;) {
        T value = __atomic_load_n(p, __ATOMIC_RELAXED);
        if (CompareAndSwap<T>(p, value, value - 1))
            return value - 1;
    }
}

extern template bool CompareAndSwap<unsigned int>(volatile unsigned int*, unsigned int, unsigned int);
extern template unsigned int Increment<unsigned int>(volatile unsigned int*);
extern template unsigned int Decrement<unsigned int>(volatile unsigned int*);

} // namespace Atomic
} // namespace XP
