// Runs some lines of one screen as a wizard: ENTER on a wizard line being edited commits
// it and opens the next wizard line; ENTER on the last one shows "Applying Changes..." and
// calls the done handler, which writes the values (the wizard lines neither reload from
// nor write to the database meanwhile); EXIT discards. The screen's key handling calls
// HandleKeyPress in place of the menu style's KeyPress; other keys go on to the style.
// Without a display the messages and their pauses (1100, 1500, 1000 ms) are skipped.
// Threads: the screen's key thread only; no locks. HandleKeyPress blocks for the pauses.
#pragma once

#include "talon/CRet.h"

#include "CFunctor.h"

#include "panel/Keypad.h"

#include <functional>
#include <string>
#include <vector>

namespace FP {

class BaseLine;
class Display;
class MenuStyle;

class WizardManager
{
public:
    typedef XP::CFunctor<Talon::CRet()> DoneHandler_t;
    typedef std::function<void(unsigned int ms)> Pause_t;

    // The style is not owned and outlives the wizard.
    explicit WizardManager(MenuStyle* style);

    // The line stops writing through the base write; the screen's container owns it.
    void AddLine(BaseLine* line);
    // An empty handler succeeds.
    void SetWizardDoneHandler(DoneHandler_t handler) { m_Done = handler; }
    // The next screen's name ("No Screen" to stay).
    std::string HandleKeyPress(const KeyState_t& state, Display* display);
    void HandleWizardStart();
    void HandleWizardDone();
    bool InWizard() const { return m_InWizard; }
    // How the messages pause (XP::CThread::Sleep unless replaced, e.g. by a test).
    void SetPause(const Pause_t& pause) { m_Pause = pause; }

private:
    int Find(const BaseLine* line) const;
    void Show(Display* display, const char* row2, const char* row3, unsigned int pauseMs);

    std::vector<BaseLine*> m_Lines; // not owned, in wizard order
    MenuStyle* m_Style;
    bool m_InWizard;
    DoneHandler_t m_Done;
    Pause_t m_Pause;
};

} // namespace FP
