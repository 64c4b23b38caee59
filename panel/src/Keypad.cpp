// Key reports to key presses. See Keypad.h.
#include "panel/Keypad.h"

#include "panel/FpControl.h"

#include <exception>
#include <sys/time.h>

namespace FP {

namespace {

// Turns key reports into key presses with auto-repeat. Reports are queued as they arrive, and a
// watcher thread takes them off, tracks which keys are down and calls the callback. A mutex guards
// the key states, hold state and callback pointer, and is released before the callback runs.
// StartThreads must be called before anything is delivered.
const Key_e LAST_KEY = KEY_Z;

} // namespace

std::string GetKeyString(Key_e key)
{
    static const char* const names[] = {"NONE", "LEFT", "UP", "RIGHT", "DOWN", "EXIT", "ENTER", "BACKSPACE"};
    const int k = static_cast<int>(key);
    // The table is indexed by key value, so its order must follow the enum from KEY_NONE to
    // KEY_BACKSPACE.
    if (k >= 0 && k <= KEY_BACKSPACE)
        return names[k];
    if (k >= KEY_0 && k <= KEY_9)
        return std::string(1, static_cast<char>('0' + (k - KEY_0)));
    if (k == KEY_REFRESH)
        return "REFRESH";
    if (k == KEY_DELETE)
        return "DELETE";
    if (k == KEY_SPACEBAR)
        return "SPACEBAR";
    // The offsets reach ASCII only while KEY_a is 21 and KEY_A is 47 (21 + 76 = 97, 'a'; 47 + 18 =
    // 65, 'A'), so renumbering the enum means changing them too.
    if (k >= KEY_a && k <= KEY_z)
        return std::string(1, static_cast<char>(k + 76));
    if (k >= KEY_A && k <= KEY_Z)
        return std::string(1, static_cast<char>(k + 18));
    return "ERROR";
}

std::string GetStateString(KeyState_e state)
{
    switch (state) {
    case KEY_STATE_UNKNOWN:
        return "Unknown";
    case KEY_STATE_DOWN:
        return "Down";
    case KEY_STATE_UP:
        return "Up";
    default:
        return "ERROR";
    }
}

uint32_t Keypad::GetTickCount()
{
    timeval now;
    if (gettimeofday(&now, nullptr) != 0)
        return 0;
    // Milliseconds cut to 32 bits, wrapping about every 49.7 days. Only differences between ticks
    // are meaningful.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u);
}

Keypad::Keypad(FpControl& control) : Keypad(control, &Keypad::GetTickCount) {}

Keypad::Keypad(FpControl& control, const TickSource_t& tick)
    : m_Quiesce(false), m_HoldActive(false), m_HoldKey(KEY_NONE), m_HoldStart(0), m_Control(control),
      m_Callback(nullptr), m_Logger(log4cpp::Category::getInstance("fp.keypad")), m_KeyStates(),
      m_Queue(static_cast<int>(QUEUE_LIMIT)), m_Tick(tick ? tick : TickSource_t(&Keypad::GetTickCount)), m_Lock(),
      m_Thread(XP::INTERNAL::GetFunctorFactory(&Keypad::KeypadWatcherRun).Bind<&Keypad::KeypadWatcherRun>(this),
               "Talon-KeyPad", XP::CThread::GetPriority())
{
    // Gives each key an entry before reports can arrive. No lock is needed yet, because nothing
    // else uses the object until the handler is set below.
    ReleaseAllKeys();
    m_Control.SetKeyPressHandler(FpControl::KeyDelegate_t(
        XP::INTERNAL::GetFunctorFactory(&Keypad::EnqueueKeyPress).Bind<&Keypad::EnqueueKeyPress>(this)));
}

Keypad::~Keypad()
{
    // The source of reports is cut off before the thread is cancelled. This clears all key
    // subscribers of the control, including any that others added.
    m_Control.ClearKeyPressHandler();
    m_Thread.Cancel();
}

void Keypad::ReleaseAllKeys()
{
    for (int k = KEY_NONE; k <= LAST_KEY; ++k)
        m_KeyStates[static_cast<Key_e>(k)] = KEY_STATE_UP;
}

// The callback is not owned. Deliver works on a copy of the pointer, so a call already under way
// may still use the old object after this returns.
void Keypad::SetCallback(IKeyPress* callback)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Callback = callback;
}

void Keypad::StartThreads()
{
    m_Logger.debug("%s::%s(%i) Starting thread", "Keypad", "StartThreads", __LINE__);
    m_Thread.Run();
}

// Turning quiesce on discards queued reports and forgets held keys, so nothing old repeats
// afterwards. A key still held at that moment counts as up until a new report says otherwise.
void Keypad::SetQuiesce(bool quiesce)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Quiesce = quiesce;
    if (!quiesce)
        return;
    m_Queue.Clear();
    m_HoldActive = false;
    m_HoldKey = KEY_NONE;
    m_HoldStart = 0;
    ReleaseAllKeys();
}

void Keypad::EnqueueKeyPress(Key_e key, KeyState_e state)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Quiesce)
        return;
    m_Queue.Enqueue(KeyState_t{key, state});
}

// Must be called without m_Lock: the mutex is not recursive, so a callback that calls SetCallback
// or SetQuiesce would otherwise deadlock.
void Keypad::Deliver(IKeyPress* callback, Key_e key)
{
    // No exception may leave the watcher thread.
    try {
        callback->OnKeyPress(key);
    } catch (const std::exception& e) {
        m_Logger.error("%s() key %s: %s", "OnKeyPress", GetKeyString(key).c_str(), e.what());
    } catch (...) {
        m_Logger.error("%s() key %s: unknown exception", "OnKeyPress", GetKeyString(key).c_str());
    }
}

// One pass of the watcher: handle at most one report, then see to the held key. The wait in
// Dequeue also paces the repeats, since each pass delivers at most one.
bool Keypad::KeypadWatcherRun()
{
    KeyState_t report{KEY_NONE, KEY_STATE_UNKNOWN};
    if (m_Queue.Dequeue(WAIT_MS, report))
        HandleKeyPress(report);

    IKeyPress* callback = nullptr;
    Key_e key = KEY_NONE;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // A held KEY_NONE (a report for no key) never repeats.
        if (m_HoldKey == KEY_NONE || m_KeyStates[m_HoldKey] != KEY_STATE_DOWN)
            return true;
        const uint32_t now = m_Tick();
        if (m_HoldActive) {
            m_Logger.debug("%s() Hold state active. time: %u button: %s", "KeypadWatcherRun", now,
                           GetKeyString(m_HoldKey).c_str());
            callback = m_Callback;
            key = m_HoldKey;
        } else if (now - m_HoldStart > HOLD_MS) {
            m_HoldActive = true;
            m_HoldStart = now;
        }
    }
    if (callback)
        Deliver(callback, key);
    return true;
}

void Keypad::HandleKeyPress(KeyState_t report)
{
    IKeyPress* callback = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_KeyStates[report.key] = report.state;
        const uint32_t now = m_Tick();
        // Looks for a new key to hold when the current one is up, which includes the resting
        // KEY_NONE. The map is walked backwards, so the highest key value that is down wins.
        if (m_KeyStates[m_HoldKey] == KEY_STATE_UP) {
            m_HoldKey = KEY_NONE;
            for (std::map<Key_e, KeyState_e>::const_reverse_iterator it = m_KeyStates.rbegin();
                 it != m_KeyStates.rend(); ++it) {
                if (it->second == KEY_STATE_DOWN) {
                    m_HoldKey = it->first;
                    break;
                }
            }
            // The hold ends only when no key is left down. If another key is still down, it takes
            // over and repeats without a new HOLD_MS delay.
            if (m_HoldKey == KEY_NONE)
                m_HoldActive = false;
            m_HoldStart = now;
        }
        m_Logger.debug("%s() key: %s State: %s Tick: %u", "HandleKeyPress", GetKeyString(report.key).c_str(),
                       GetStateString(report.state).c_str(), now);
        // A press is delivered at once on its down report. While a hold is active, another key
        // going down is recorded but not delivered.
        if (report.state == KEY_STATE_DOWN && !m_HoldActive && report.key != KEY_NONE)
            callback = m_Callback;
    }
    if (callback)
        Deliver(callback, report.key);
}

} // namespace FP
