// The date and time lines' common part. See FieldLine.h.
#include "panel/FieldLine.h"

#include "Str.h"

#include <algorithm>

namespace FP {

// Edits three numbers shown as one formatted text, with the layout saying where each field lies.
// Keys change the pending numbers and text, which either replace the committed pair or are
// overwritten by it when editing ends. Left and right step a character cursor from field to field,
// and DrawLine highlights the field it is in.
FieldLine::FieldLine(const Layout_t& layout, int first, int second, int third)
    : m_Layout(layout), m_CommittedText(), m_PendingText(), m_Committed{first, second, third},
      m_Pending{first, second, third}
{
    m_HoverNavMask = 6;
    m_EditNavMask = 7;
    m_Cursor.SetCursorType(CURSOR_REVERSE);
    m_Cursor.SetItemCount(layout.rightLanding[2]);
    UpdateTempString();
    UpdateCurString();
}

void FieldLine::UpdateTempString()
{
    m_PendingText = XP::Str::Format(m_Layout.format, m_Pending[0], m_Pending[1], m_Pending[2]);
}

void FieldLine::UpdateCurString()
{
    m_CommittedText = XP::Str::Format(m_Layout.format, m_Committed[0], m_Committed[1], m_Committed[2]);
}

void FieldLine::SetField(int field, int value, int lowest, int highest)
{
    // A value out of range is dropped and the old one stays. The committed text is not rebuilt
    // here.
    if (value >= lowest && value <= highest)
        m_Committed[field] = value;
}

// With date limits 3 and 6, index 5 belongs to field 1, the month.
int FieldLine::FieldAt(int index) const
{
    if (index <= m_Layout.lastIndex[0])
        return 0;
    return index <= m_Layout.lastIndex[1] ? 1 : 2;
}

bool FieldLine::KeyPress(const KeyState_t& state)
{
    // Numbers and text are copied together in both directions; otherwise the next change would
    // count from numbers that do not match the text shown.
    if (!ArrowKey(state.key))
        EditKey(
            state.key,
            [this] {
                m_CommittedText = m_PendingText;
                std::copy(m_Pending, m_Pending + 3, m_Committed);
            },
            [this] {
                m_PendingText = m_CommittedText;
                std::copy(m_Committed, m_Committed + 3, m_Pending);
            },
            false);
    return m_Editing;
}

void FieldLine::KeyRight()
{
    const int index = m_Cursor.GetCursorIndex();
    // In the date, index 2 takes 5 - 2 = 3 steps to the month, and index 8 takes 2 steps, wrapping
    // past 9 to the year at 0.
    for (int steps = m_Layout.rightLanding[FieldAt(index)] - index; steps > 0; --steps)
        m_Cursor.SetCursorPosition(Cursor::INDEX_NEXT);
}

void FieldLine::KeyLeft()
{
    const int index = m_Cursor.GetCursorIndex();
    // From date index 0, two steps back wrap over 9 to the day at 8; other fields go back three,
    // as from 8 to 5.
    for (int steps = FieldAt(index) == 0 ? index + 2 : 3; steps > 0; --steps)
        m_Cursor.SetCursorPosition(Cursor::INDEX_PREVIOUS);
}

void FieldLine::Change(int delta)
{
    const int f = FieldAt(m_Cursor.GetCursorIndex());
    int v = m_Pending[f] + delta;
    // Each field wraps on its own without carrying: month 12 goes up to 1. A year still at 0
    // becomes 1, which is below 2010, and so jumps to 2035.
    if (v > m_Layout.high[f])
        v = m_Layout.low[f];
    else if (v < m_Layout.low[f])
        v = m_Layout.high[f];
    m_Pending[f] = v;
    UpdateTempString();
}

void FieldLine::KeyUp()
{
    Change(1);
}

void FieldLine::KeyDown()
{
    Change(-1);
}

std::string FieldLine::GetCurrentString() const
{
    return m_CommittedText;
}

void FieldLine::DrawLine(int row)
{
    const int column = DrawLabelFrame(row);
    if (column < 0)
        return;
    const std::string& text = m_Editing ? m_PendingText : m_CommittedText;
    WriteText(text, row, column, false);
    if (m_Editing) {
        // The active field is written a second time, reversed, over the plain text: for the month
        // that is two characters from position 5.
        const int f = FieldAt(m_Cursor.GetCursorIndex());
        const std::string::size_type start = static_cast<std::string::size_type>(m_Layout.textStart[f]);
        if (start < text.size())
            WriteText(text.substr(start, static_cast<std::string::size_type>(m_Layout.textLength[f])), row,
                      column + m_Layout.textStart[f], true);
    }
    PadToLineWidth(row, column + static_cast<int>(text.size()));
}

// The reversed field in DrawLine serves as the cursor, so there is nothing to draw or erase here.
void FieldLine::DrawCursor(int) {}

void FieldLine::EraseCursor(int) {}

} // namespace FP
