// The wizard over a screen's lines. See WizardManager.h.
#include "panel/WizardManager.h"

#include "panel/BaseLine.h"
#include "panel/Display.h"
#include "panel/MenuStyle.h"

#include "CThread.h"

#include <exception>

namespace FP {

// Runs a screen's lines as one sequence whose values are applied together at the end. ENTER in an
// edit takes the lines off the database and opens the next line in the order of AddLine; after the
// last one m_Done decides the outcome and the lines are reconnected. EXIT in an edit reconnects
// them without calling m_Done. Other keys, and lines not added here, go to the style.
WizardManager::WizardManager(MenuStyle* style)
    : m_Lines(), m_Style(style), m_InWizard(false), m_Done(),
      m_Pause([](unsigned int ms) { XP::CThread::Sleep(ms); })
{
}

void WizardManager::AddLine(BaseLine* line)
{
    if (!line)
        return;
    // Nothing in this class turns sending back on, so it stays off after the wizard ends too.
    line->SetSendDbData(false);
    m_Lines.push_back(line);
}

int WizardManager::Find(const BaseLine* line) const
{
    for (std::size_t i = 0; line && i < m_Lines.size(); ++i)
        if (m_Lines[i] == line)
            return static_cast<int>(i);
    return -1;
}

void WizardManager::HandleWizardStart()
{
    m_InWizard = true;
    for (BaseLine* line : m_Lines) {
        line->SetGetDataFromDb(false);
        line->SetDbActive(false);
    }
}

void WizardManager::HandleWizardDone()
{
    m_InWizard = false;
    for (BaseLine* line : m_Lines) {
        line->SetGetDataFromDb(true);
        // Only a line bound to a variable reloads: an unbound one would be refreshed with
        // the empty text and lose the value the program gave it.
        if (!line->GetDbName().empty() && !line->GetDbInstance().empty())
            line->SetDbActive(true);
    }
}

// Blocks the caller for the pause. The display must not be null; a null row3 leaves that row
// blank.
void WizardManager::Show(Display* display, const char* row2, const char* row3, unsigned int pauseMs)
{
    display->ClearDisplay();
    display->WriteLine(row2, 2, DISPLAY_CENTER, 0);
    if (row3)
        display->WriteLine(row3, 3, DISPLAY_CENTER, 0);
    display->SendUpdate();
    if (m_Pause)
        m_Pause(pauseMs);
}

std::string WizardManager::HandleKeyPress(const KeyState_t& state, Display* display)
{
    if (!m_Style)
        return NO_SCREEN;
    const int at = Find(m_Style->GetBaseLine(m_Style->GetCursorIndex()));
    const bool editing = m_Style->GetEditEnabled();
    if (at >= 0 && editing && state.key == KEY_ENTER) {
        // Must come before the edit is left below, or that commit could reach the database in the
        // middle of the sequence.
        if (!m_InWizard)
            HandleWizardStart();
        BaseLine* next = static_cast<std::size_t>(at) + 1 < m_Lines.size() ? m_Lines[static_cast<std::size_t>(at) + 1]
                                                                            : nullptr;
        // An inactive next line is not skipped: it ends the sequence here, even if active lines
        // follow.
        if (next && !m_Style->IsLiveLineActive(next))
            next = nullptr;
        m_Style->SetEditEnabled(false);
        if (next) {
            m_Style->SetSelectedItem(next);
            m_Style->DrawScreen(DRAW_SCREEN_ALL);
            m_Style->SetEditEnabled(true);
            m_Style->DrawScreen(DRAW_SCREEN_ALL);
            return NO_SCREEN;
        }
        // Without a display only the messages and their pauses are dropped; the handler still
        // runs.
        if (display)
            Show(display, "Applying Changes...", nullptr, 1100);
        Talon::CRet result;
        // An exception becomes a failed result, so the lines are put back on the database whatever
        // the handler does.
        try {
            result = m_Done();
        } catch (const std::exception& e) {
            result = Talon::CRet(e.what(), false);
        } catch (...) {
            result = Talon::CRet("wizard handler failed", false);
        }
        // Follows the handler, so the lines stay off the database while it works, and clears
        // m_InWizard so the next ENTER starts afresh.
        HandleWizardDone();
        if (!result.Success()) {
            if (display)
                Show(display, "Invalid Input", "Changes Discarded", 1500);
            m_Style->DrawScreen(DRAW_SCREEN_ALL);
        }
        return NO_SCREEN;
    }
    if (at >= 0 && editing && state.key == KEY_EXIT) {
        // Leaving the edit commits the line through the style; with the lines not
        // database-active no line writes it on the way out.
        if (!m_InWizard)
            HandleWizardStart();
        m_Style->SetEditEnabled(false);
        HandleWizardDone();
        if (display)
            Show(display, "Back Button Pressed", "Changes Discarded", 1000);
        m_Style->DrawScreen(DRAW_SCREEN_ALL);
        return NO_SCREEN;
    }
    return m_Style->KeyPress(state);
}

} // namespace FP
