// Test support: bytes past a given length of a buffer are made unreadable (AddressSanitizer
// poisoning), so a reader that looks past what arrived fails the test even when the memory
// behind belongs to the same allocation.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZLTP_TEST_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZLTP_TEST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZLTP_TEST_POISON(p, n) ((void)(p), (void)(n))
#define ZLTP_TEST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace zltp {
namespace testing {

class PoisonTail {
public:
    PoisonTail(const void* start, size_t size) : m_Start(start), m_Size(size)
    {
        ZLTP_TEST_POISON(m_Start, m_Size);
    }
    ~PoisonTail() { ZLTP_TEST_UNPOISON(m_Start, m_Size); }
    PoisonTail(const PoisonTail&) = delete;
    PoisonTail& operator=(const PoisonTail&) = delete;

private:
    const void* m_Start;
    size_t m_Size;
};

} // namespace testing
} // namespace zltp
