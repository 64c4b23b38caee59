// POSIX semaphore. The timed wait never blocks in the kernel: it polls with sleeps from
// 1 us doubling to 10 ms, so a unit posted meanwhile is seen at most 10 ms later.
#include "CSemaphore.h"

#include "Time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <semaphore.h>
#include <unistd.h>

namespace XP {

struct CSemaphore::Handle_t
{
    sem_t sem;
};

namespace {
// Stops the process whatever NDEBUG says: these are the library's fatal conditions.
void Fatal(const char* expression)
{
    std::fprintf(stderr, "Assertion `%s' failed.\n", expression);
    std::abort();
}
} // namespace

CSemaphore::CSemaphore(unsigned int count) : m_Handle(new Handle_t)
{
    const unsigned int value = count;
    if (!(value <= MaxCount))
        Fatal("value <= SEM_VALUE_MAX");
    int result = sem_init(&m_Handle->sem, 0, value);
    if (!(result != -1))
        Fatal("result != -1");
}

CSemaphore::~CSemaphore()
{
    sem_destroy(&m_Handle->sem);
}

bool CSemaphore::Wait()
{
    return sem_wait(&m_Handle->sem) == 0;
}

bool CSemaphore::Wait(unsigned int ms)
{
    const uint64_t limit = static_cast<uint64_t>(ms) * 1000u;
    const uint64_t maxStep = 10000u;
    uint64_t step = 1;
    const uint64_t start = Time::GetTicks1M();
    uint64_t elapsed = 0;
    do {
        if (sem_trywait(&m_Handle->sem) == 0)
            return true;
        if (errno != EAGAIN)
            return false;
        if (limit - elapsed < step)
            step = limit - elapsed;
        if (usleep(static_cast<useconds_t>(step)) != 0)
            return false;
        step = step * 2 < maxStep ? step * 2 : maxStep;
        elapsed = Time::GetTicks1M() - start;
    } while (elapsed <= limit);
    return false;
}

bool CSemaphore::TryWait()
{
    return sem_trywait(&m_Handle->sem) == 0;
}

bool CSemaphore::Signal()
{
    return sem_post(&m_Handle->sem) == 0;
}

} // namespace XP
