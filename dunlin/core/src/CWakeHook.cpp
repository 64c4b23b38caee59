// Wake slots and hooks. See CWakeHook.h.
#include "CWakeHook.h"

#include "CEvent.h"
#include "CSemaphore.h"

namespace XP {

namespace {

// One pointer per thread, so a hook finds its slot without being handed it.
thread_local CWakeSlot* t_Slot = nullptr;

void PostSemaphore(void* semaphore)
{
    static_cast<CSemaphore*>(semaphore)->Signal();
}

void SignalEvent(void* event)
{
    static_cast<CEvent*>(event)->Signal();
}

} // namespace

CWakeSlot::CWakeSlot() : m_Woken(false), m_Hook(nullptr) {}

CWakeSlot::~CWakeSlot()
{
    // Tests the destroying thread's own pointer; a slot attached on another thread must be
    // detached there first.
    if (t_Slot == this)
        t_Slot = nullptr;
}

void CWakeSlot::Attach()
{
    t_Slot = this;
}

void CWakeSlot::Detach()
{
    if (t_Slot == this)
        t_Slot = nullptr;
}

CWakeSlot* CWakeSlot::Current()
{
    return t_Slot;
}

void CWakeSlot::Wake()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Nothing resets this flag, so hooks registered later on this slot also start out woken.
    m_Woken = true;
    // With nested hooks only the innermost is called.
    if (m_Hook)
        m_Hook->m_HookFn(m_Hook->m_Context);
}

bool CWakeSlot::IsWoken() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Woken;
}

CWakeHook::CWakeHook(Hook_t hook, void* context)
    : m_HookFn(hook), m_Context(context), m_Slot(nullptr), m_Outer(nullptr), m_Woken(false)
{
    Register();
}

CWakeHook::CWakeHook(CSemaphore& semaphore)
    : m_HookFn(&PostSemaphore), m_Context(&semaphore), m_Slot(nullptr), m_Outer(nullptr), m_Woken(false)
{
    Register();
}

CWakeHook::CWakeHook(CEvent& event)
    : m_HookFn(&SignalEvent), m_Context(&event), m_Slot(nullptr), m_Outer(nullptr), m_Woken(false)
{
    Register();
}

void CWakeHook::Register()
{
    m_Slot = CWakeSlot::Current();
    if (!m_Slot)
        return;
    std::lock_guard<std::mutex> lock(m_Slot->m_Lock);
    // Wake before this lock shows up here as true; Wake after it finds the hook linked below.
    m_Woken = m_Slot->m_Woken;
    m_Outer = m_Slot->m_Hook;
    m_Slot->m_Hook = this;
}

CWakeHook::~CWakeHook()
{
    if (!m_Slot)
        return;
    // Waits out a Wake that is still using this hook's context.
    std::lock_guard<std::mutex> lock(m_Slot->m_Lock);
    // Correct only when hooks end in reverse order of construction, as nested locals do.
    m_Slot->m_Hook = m_Outer;
}

} // namespace XP
