// The panel's key reports ('K') as key presses for the menu: one press when a key goes
// down and, once a key has been held for more than 500 ms, a repeated press at every pass
// of the watcher (about every 80 ms while no other report arrives) until it goes up.
//
// Threads: the panel link's read thread calls EnqueueKeyPress, which only queues (at most
// 6 reports; the excess is dropped); the watcher thread "Talon-KeyPad" does the rest and
// calls IKeyPress::OnKeyPress. m_Lock guards the key states, the hold members, the
// quiesce flag and the callback; it is not held while OnKeyPress runs, so a callback may
// quiesce the keypad. The keypad must not be destroyed from its own callback.
#pragma once

#include "panel/FpTypes.h"

#include "CMsgQ.h"
#include "CThread.h"

#include <cstdint>
#include <functional>
#include <log4cpp/Category.hh>
#include <map>
#include <mutex>
#include <string>

namespace FP {

class FpControl;

struct KeyState_t
{
    Key_e key;
    KeyState_e state;
};

// The menu program's receiver of key presses (called on "Talon-KeyPad").
class IKeyPress
{
public:
    virtual ~IKeyPress() {}
    virtual void OnKeyPress(Key_e key) = 0;
};

// "NONE", "LEFT", ... the digit or letter itself ...; "ERROR" past the last key.
std::string GetKeyString(Key_e key);
// "Unknown", "Down", "Up"; "ERROR" for any other value.
std::string GetStateString(KeyState_e state);

class Keypad
{
public:
    typedef std::function<uint32_t()> TickSource_t;

    static const unsigned int QUEUE_LIMIT = 6;
    static const unsigned int WAIT_MS = 80;
    static const uint32_t HOLD_MS = 500;

    // Subscribes to the command set's key reports; the watcher is created paused.
    explicit Keypad(FpControl& control);
    // The same with another clock (milliseconds) for the hold timing.
    Keypad(FpControl& control, const TickSource_t& tick);
    // Unsubscribes (waiting for a report in delivery), then stops the watcher.
    ~Keypad();

    Keypad(const Keypad&) = delete;
    Keypad& operator=(const Keypad&) = delete;

    // Null: presses are not delivered.
    void SetCallback(IKeyPress* callback);
    void StartThreads();
    // Quiesced, reports are dropped; quiescing also empties the queue and releases every key.
    void SetQuiesce(bool quiesce);

    // On the panel link's read thread.
    void EnqueueKeyPress(Key_e key, KeyState_e state);
    // One pass of the watcher; always true.
    bool KeypadWatcherRun();
    // Applies one report (watcher thread).
    void HandleKeyPress(KeyState_t report);

    // Milliseconds of the time of day in 32 bits (wrapping); 0 when the clock cannot be read.
    static uint32_t GetTickCount();

private:
    void ReleaseAllKeys();
    void Deliver(IKeyPress* callback, Key_e key);

    bool m_Quiesce;
    bool m_HoldActive;
    Key_e m_HoldKey;
    uint32_t m_HoldStart;
    FpControl& m_Control;
    IKeyPress* m_Callback; // not owned
    log4cpp::Category& m_Logger;
    std::map<Key_e, KeyState_e> m_KeyStates;
    XP::CMsgQ<KeyState_t> m_Queue;
    TickSource_t m_Tick;
    std::mutex m_Lock;
    XP::CThread m_Thread; // last: its body uses everything above
};

} // namespace FP
