// The navigation screen. See BaseNavScreen.h.
#include "panel/BaseNavScreen.h"

#include "panel/DisplayLine.h"

namespace FP {

// Shows a menu whose lines each lead to another screen. CreateLine records label and target as an
// entry, and on the first Initialize SetupMenu hands the entries to the menu; later visits only
// redraw.
BaseNavScreen::BaseNavScreen() : BaseScreen(2000, true), m_Entries(), m_Configured(false) {}

BaseNavScreen::~BaseNavScreen()
{
    for (NavigationMenu_t* entry : m_Entries) {
        // A line never handed to the menu goes with its entry.
        if (m_Menu.GetLineIndex(entry->line) < 0)
            delete entry->line;
        delete entry;
    }
}

NavigationMenu_t* BaseNavScreen::CreateLine(const std::string& label, const std::string& screen)
{
    NavigationMenu_t* entry = new NavigationMenu_t{new DisplayLine(label), screen};
    // Decided once, when the line is made, so the exit screen must be set before CreateLine is
    // called.
    if (m_Menu.GetExitScreen() != NO_SCREEN)
        entry->line->SetHoverNavMask(static_cast<unsigned char>(entry->line->GetHoverNavMask() | 0x40));
    m_Entries.push_back(entry);
    return entry;
}

void BaseNavScreen::SetupMenu()
{
    for (NavigationMenu_t* entry : m_Entries)
        if (m_Menu.GetLineIndex(entry->line) < 0)
            m_Menu.AddLine(entry->line, std::string(), entry->screen);
}

void BaseNavScreen::Initialize()
{
    if (!m_Configured) {
        BuildMenu();
        SetupMenu();
        m_Configured = true;
    }
    DrawScreen();
}

} // namespace FP
