// One worker thread: created parked in the constructor, released by Run, then calling its
// body in a loop while the body returns true (false parks it until the next Run).
// Stopping is cooperative: a stop flag, the library's own waits woken through the thread's
// wake slot (CWakeHook.h), the wake-up signal SIGUSR1 (a do-nothing handler without
// automatic restart, so another blocking call in the body fails with EINTR) and a bounded
// wait for the thread to answer; Cancel then joins it however long the body takes.
// Threads: the owner calls Run/Pause/Cancel; the worker reads the paused and stop flags
// (atomic) at every loop turn; the start and exit semaphores order the hand-over.
#pragma once

#include "CFunctor.h"
#include "CScopedPtr.h"
#include "CSemaphore.h"
#include "CUncopyable.h"

#include <atomic>
#include <set>
#include <string>
#include <typeinfo>

namespace XP {

class CThread : private CUncopyable
{
public:
    struct Handle_t;

    CThread(const CFunctor<bool()>& body, const std::string& name, int priority);
    virtual ~CThread();

    bool Run();
    void Pause();
    void Init();
    bool Cancel();
    bool Signal();
    bool Join();
    bool IsValid() const;

    static bool Sleep(unsigned int ms);
    static bool Yield();
    static bool SetName(const std::string& name);
    static std::string GetTypeName(const std::type_info& type);
    static int GetPriority();
    static int GetNormalPriority();
    static int GetLowestPriority();
    static int GetHighestPriority();
    static int GetValidPriority(int priority);
    static bool SetAffinity(unsigned int cpu);
    static bool SetAffinity(const std::set<unsigned int>& cpus);
    static bool SetDefaultAffinity();
    static std::set<unsigned int> GetAffinity();

protected:
    virtual void ExecuteThread();
    void EnterThread();
    void ExitThread();
    static void* ThreadFunc(void* object);

private:
    CScopedPtr<Handle_t> m_Handle;
    CFunctor<bool()> m_Body;
    std::string m_Name;
    int m_Priority;
    CSemaphore m_StartSem;
    std::atomic<bool> m_Paused;
    std::atomic<bool> m_Stop;
};

} // namespace XP
