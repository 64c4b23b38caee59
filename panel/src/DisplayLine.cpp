// A line showing a plain text. See DisplayLine.h.
#include "panel/DisplayLine.h"

#include <string>

namespace FP {

// Holds one plain text, which the SetCurrentValue overloads store and GetCurrentString returns;
// numbers are turned into text first. Unless the line is read-only, Enter toggles the editing
// state and Exit ends it.
DisplayLine::DisplayLine() : m_Text()
{
    m_Editing = false;
    m_HoverNavMask = 6;
    m_EditNavMask = 0;
}

DisplayLine::DisplayLine(const std::string& text) : DisplayLine()
{
    SetCurrentValue(text);
}

DisplayLine::DisplayLine(const std::string& dbName, const std::string& dbInstance) : DisplayLine()
{
    SetDbInfo(dbName, dbInstance);
}

bool DisplayLine::KeyPress(const KeyState_t& state)
{
    // A read-only line ignores all keys and just reports its unchanged state.
    if (m_ReadOnly)
        return m_Editing;
    if (state.key == KEY_ENTER)
        m_Editing = !m_Editing;
    else if (state.key == KEY_EXIT && m_Editing)
        m_Editing = false;
    return m_Editing;
}

bool DisplayLine::SetCurrentValue(const std::string& value)
{
    m_Text = value;
    return true;
}

bool DisplayLine::SetCurrentValue(int value)
{
    return SetCurrentValue(std::to_string(value));
}

std::string DisplayLine::GetCurrentString() const
{
    return m_Text;
}

// The text has no cursor of its own, so drawing and erasing one do nothing.
void DisplayLine::DrawCursor(int) {}

void DisplayLine::EraseCursor(int) {}

} // namespace FP
