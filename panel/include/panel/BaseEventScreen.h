// A screen that listens to changes of server variables and redraws when one arrives. Each
// (name, instance) is subscribed once per screen however often the screen is shown;
// DeInitialize (in the kinds) and the destructor remove exactly what was subscribed, and
// once they return no change reaches the screen.
// Threads: HandleEvent runs on the framework client's event thread and takes no lock of
// the library; the program serialises it with its key thread (the "ScreenMutex"). Do not
// unsubscribe (DeInitialize, destroying the screen) while holding the lock HandleEvent
// takes: the removal waits for a delivery in progress. A derived screen that overrides
// HandleEvent unsubscribes (DeInitialize) in its own destructor, before its part is gone.
#pragma once

#include "panel/BaseScreen.h"

#include "talon/CParam.h"
#include "talon/IManagedEventSink.h"

#include <set>
#include <string>
#include <utility>

namespace FP {

// What a redraw after a change covers; the library passes it on without reading it.
enum DrawLine_e : int
{
    DRAW_LINE_ALL = 5
};

class BaseEventScreen : public BaseScreen, public Talon::IManagedEventSink
{
public:
    ~BaseEventScreen() override;

    using BaseScreen::DrawScreen;
    virtual void DrawScreen(DrawScreen_e kind, DrawLine_e lines);
    virtual void AddEventHandler(const std::string& name, const std::string& instance);
    virtual void RemoveEventHandler(const std::string& name, const std::string& instance);
    // Redraws the whole menu; the change itself is not read.
    void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                     const std::string& newValue, const Talon::CParam& extra) override;
    // Read-write (mode 1); true when the screen is read-only.
    virtual bool SetupScreenAccessMode();
    virtual void DrawUpdatedVars(bool draw) { m_DrawUpdatedVars = draw; }
    void Initialize() override = 0;

protected:
    BaseEventScreen(int pollTime, bool poll);

    // Subscribes every (label, instance) of a GetVars answer ({label: {instance: value}}).
    void RegisterValues(const Talon::CParam& values);
    // Removes every subscription this screen made.
    void RemoveAllEventHandlers();
    // The variables of names read as the panel user; empty when the read fails.
    Talon::CParam ReadValues(const Talon::CParam& names);
    // "name.instance" (a missing "." inserted) appended to names.
    static void AddVariableName(Talon::CParam& names, const std::string& name, const std::string& instance);

    Talon::CParam m_AccessVariables; // for the derived screen
    int m_AccessMode;                // 1 read-write, 0 before the first set-up

private:
    std::set<std::pair<std::string, std::string>> m_Subscribed;
};

} // namespace FP
