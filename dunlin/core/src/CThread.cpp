// Worker threads, the thread-wide operations and the load step that puts the program's
// main thread under SCHED_RR when the process may (its threads then take real-time
// priorities; otherwise priorities are nice values, priority p meaning nice -p).
//
// The Android variant (XP_ANDROID) has no thread cancellation in its C library and gets
// the library's own: "disabling cancellation" blocks SIGUSR1 in the worker, so there the
// wake-up signal interrupts nothing and the worker sees stop at its next loop turn; Cancel
// therefore also posts the start semaphore so that a parked or never-started worker leaves.
#include "CThread.h"

#include "CSemaphore.h"
#include "CWakeHook.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace XP {

struct CThread::Handle_t
{
    Handle_t() : id(0), exitSem(0) {}
    pthread_t id;
    CSemaphore exitSem;
    CWakeSlot wake; // the library's blocking waits on this thread, woken by Cancel
};

namespace {

const int NiceLowest = -19;
const int NiceHighest = 20;
const int NiceNormal = 1;

pid_t GetThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool IsRealTime(int policy)
{
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

int CurrentPolicy()
{
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0)
        return SCHED_OTHER;
    return policy;
}

void WakeUpHandler(int) {}

void InstallWakeUpHandler()
{
    struct sigaction action{};
    action.sa_handler = &WakeUpHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: an interrupted blocking call fails with EINTR
    sigaction(SIGUSR1, &action, nullptr);
}

// Cancellation state of the calling thread. On Android it is emulated by blocking SIGUSR1.
void DisableCancellation()
{
#if defined(XP_ANDROID)
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
#else
    int old = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &old);
#endif
}

// Load step: the program's main thread goes to SCHED_RR at its minimum priority when the
// process may; the result is ignored.
struct SchedulerSetup
{
    SchedulerSetup()
    {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    }
};
SchedulerSetup g_SchedulerSetup;

} // namespace

CThread::CThread(const CFunctor<bool()>& body, const std::string& name, int priority)
    : m_Handle(new Handle_t), m_Body(body), m_Name(name), m_Priority(priority), m_StartSem(0),
      m_Paused(true), m_Stop(false)
{
    Init();

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return;

    int policy = CurrentPolicy();
    if (IsRealTime(policy)) {
        sched_param param{};
        param.sched_priority = priority;
        if (pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) != 0 ||
            pthread_attr_setschedpolicy(&attr, policy) != 0 ||
            pthread_attr_setschedparam(&attr, &param) != 0) {
            pthread_attr_destroy(&attr);
            return;
        }
    }

    InstallWakeUpHandler();

    pthread_t id;
    if (pthread_create(&id, &attr, &CThread::ThreadFunc, this) == 0)
        m_Handle->id = id;
    else
        m_Handle->id = 0;
    pthread_attr_destroy(&attr);
}

CThread::~CThread()
{
    if (IsValid()) {
        // Cancel request, then join. A bare request would not end a worker that disabled
        // cancellation, so it is the stop flag and a wake-up, and the join waits as long
        // as the body takes.
        m_Stop.store(true, std::memory_order_relaxed);
        m_Handle->wake.Wake();
#if defined(XP_ANDROID)
        m_StartSem.Signal();
#endif
        Signal();
        Join();
    }
}

bool CThread::Run()
{
    m_Paused.store(false, std::memory_order_relaxed);
    return m_StartSem.Signal();
}

void CThread::Pause()
{
    m_Paused.store(true, std::memory_order_relaxed);
}

void CThread::Init()
{
    m_Paused.store(true, std::memory_order_relaxed);
    m_Stop.store(false, std::memory_order_relaxed);
}

bool CThread::Cancel()
{
    if (!IsValid())
        return true;
    m_Stop.store(true, std::memory_order_relaxed);
    // A body blocked in one of the library's waits (a schedule, the wake-up timer, a wait
    // holding an XP::CWakeHook) is woken on both builds; the signal alone cannot reach an
    // Android worker, nor a condition-variable wait.
    m_Handle->wake.Wake();
#if defined(XP_ANDROID)
    // SIGUSR1 is blocked in Android workers: release one parked on its start semaphore.
    m_StartSem.Signal();
#endif
    // Joined even when the wake-up went unanswered: callers free what the body uses as
    // soon as Cancel returns, so it must not return while the body may still run.
    const bool signalled = Signal();
    const bool joined = Join();
    return signalled && joined;
}

bool CThread::Signal()
{
    if (!IsValid())
        return true;
    for (unsigned int step = 1; step < 4096; step *= 2) {
        int error = pthread_kill(m_Handle->id, SIGUSR1);
        if (error == ESRCH)
            return true;
        if (error != 0)
            return false;
        if (m_Handle->exitSem.Wait(step))
            return true;
    }
    return false;
}

bool CThread::Join()
{
    if (!IsValid())
        return false;
    if (pthread_join(m_Handle->id, nullptr) != 0)
        return false;
    m_Handle->id = 0;
    return true;
}

bool CThread::IsValid() const
{
    return m_Handle->id != 0;
}

void CThread::ExecuteThread()
{
    while (!m_Stop.load(std::memory_order_relaxed)) {
        if (m_Paused.load(std::memory_order_relaxed)) {
            m_StartSem.Wait();
        } else if (!m_Body()) {
            Pause();
        }
    }
}

void CThread::EnterThread()
{
    if (!IsRealTime(CurrentPolicy()))
        setpriority(PRIO_PROCESS, static_cast<id_t>(GetThreadId()), -m_Priority);
    DisableCancellation();
}

void CThread::ExitThread()
{
    m_Handle->exitSem.Signal();
}

void* CThread::ThreadFunc(void* object)
{
    CThread* self = static_cast<CThread*>(object);
    self->m_Handle->wake.Attach();
    self->EnterThread();
    self->m_StartSem.Wait();
    std::string name = self->m_Name;
    if (name.empty())
        name = GetTypeName(typeid(*self));
    SetName(name);
    self->ExecuteThread();
    self->m_Handle->wake.Detach();
    self->ExitThread();
    return nullptr;
}

bool CThread::Sleep(unsigned int ms)
{
    timespec request{};
    request.tv_sec = ms / 1000u;
    request.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
    return nanosleep(&request, nullptr) == 0;
}

bool CThread::Yield()
{
    return sched_yield() == 0;
}

bool CThread::SetName(const std::string& name)
{
    // The kernel keeps the first 15 characters.
    return prctl(PR_SET_NAME, name.c_str(), 0, 0, 0) == 0;
}

std::string CThread::GetTypeName(const std::type_info& type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string result = (status == 0 && demangled) ? demangled : type.name();
    std::free(demangled);
    return result;
}

int CThread::GetPriority()
{
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && IsRealTime(policy))
        return param.sched_priority;
    if (IsRealTime(policy))
        return GetLowestPriority();
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(GetThreadId()));
    return -nice;
}

int CThread::GetNormalPriority()
{
    int policy = CurrentPolicy();
    return IsRealTime(policy) ? sched_get_priority_min(policy) : NiceNormal;
}

int CThread::GetLowestPriority()
{
    int policy = CurrentPolicy();
    return IsRealTime(policy) ? sched_get_priority_min(policy) : NiceLowest;
}

int CThread::GetHighestPriority()
{
    int policy = CurrentPolicy();
    return IsRealTime(policy) ? sched_get_priority_max(policy) : NiceHighest;
}

int CThread::GetValidPriority(int priority)
{
    int lowest = GetLowestPriority();
    int highest = GetHighestPriority();
    int low = lowest < highest ? lowest : highest;
    int high = lowest < highest ? highest : lowest;
    if (priority < low)
        return low;
    if (priority > high)
        return high;
    return priority;
}

bool CThread::SetAffinity(unsigned int)
{
    return false;
}

bool CThread::SetAffinity(const std::set<unsigned int>&)
{
    return false;
}

bool CThread::SetDefaultAffinity()
{
    return false;
}

std::set<unsigned int> CThread::GetAffinity()
{
    return std::set<unsigned int>();
}

} // namespace XP
