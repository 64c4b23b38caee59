// One page of a front-panel menu: a menu style with the screen's title and lines, and the
// display, framework client and keypad the program gives it. A key press returns the name
// of the screen to show next ("No Screen": stay). The "ScreenMutex" is for the program to
// serialise keys, polls and change events; the library never takes it.
// Threads: the program's; see the screen kinds.
#pragma once

#include "panel/MenuStyleBasic.h"

#include "CMutex.h"

#include <memory>
#include <string>

namespace FP {

class Display;
class FpClient;
class Keypad;

class BaseScreen
{
public:
    // The acting user of the screens' reads.
    static const char* const FPUSER; // "talon.fp"

    virtual ~BaseScreen();

    BaseScreen(const BaseScreen&) = delete;
    BaseScreen& operator=(const BaseScreen&) = delete;

    virtual std::string GetName() { return m_Name; }
    virtual void SetName(const std::string& name) { m_Name = name; }
    virtual bool GetPoll() { return m_Poll; }
    virtual void SetPoll(bool poll) { m_Poll = poll; }
    virtual int GetPollTime() { return m_PollTime; }
    virtual void SetPollTime(int ms) { m_PollTime = ms; }
    // Each time the screen is shown.
    virtual void Initialize();
    virtual void DeInitialize();
    virtual void DrawScreen();
    virtual void ForceUpdate();
    virtual MenuStyleBasic* GetMenu() { return &m_Menu; }
    virtual std::string KeyPress(const KeyState_t& state);
    virtual bool GetEditEnabled() { return m_Menu.GetEditEnabled(); }
    virtual void SetEditEnabled(bool enable) { m_Menu.SetEditEnabled(enable); }

    void SetClient(FpClient* client);
    void SetDisplay(Display* display);
    void SetKeypad(Keypad* keypad) { m_Keypad = keypad; }
    XP::CMutex& GetScreenMutex() { return *m_ScreenMutex; }

protected:
    BaseScreen(int pollTime, bool poll);

    bool m_ReadOnly;
    bool m_DrawUpdatedVars; // kept for the derived screen
    MenuStyleBasic m_Menu;
    FpClient* m_Client;   // not owned
    Display* m_Display;   // not owned
    Keypad* m_Keypad;     // not owned; kept for the derived screen
    std::unique_ptr<XP::CMutex> m_ScreenMutex;
    bool m_Poll;
    int m_PollTime; // ms
    std::string m_Name;
};

} // namespace FP
