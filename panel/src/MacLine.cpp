// The MAC address line. See MacLine.h.
#include "panel/MacLine.h"

namespace FP {

namespace {

// Edits a MAC address one hex digit at a time. The cursor runs over the positions of the address
// text, so its index is also the index of the character that Change replaces. An edit works on
// m_Pending, and committing copies it to m_Committed and writes it. KeyPress offers a key to
// ArrowKey first and passes what that does not take to EditKey.
const int kPositions = 17; // "XX:XX:XX:XX:XX:XX"

} // namespace

MacLine::MacLine()
    : m_Committed(), m_Pending(), m_Maximum("FF:FF:FF:FF:FF:FF"), m_Minimum("00:00:00:00:00:00"),
      m_DisplayInEditMode(false)
{
    m_Cursor.SetCursorType(CURSOR_REVERSE);
    m_Cursor.SetItemCount(kPositions);
    SetCurrentValue(std::string("00:00:00:00:00:00"));
}

MacLine::MacLine(const XP::CMacAddress& address) : MacLine()
{
    SetCurrentValue(address);
}

MacLine::MacLine(const std::string& dbName, const std::string& dbInstance) : MacLine()
{
    SetDbInfo(dbName, dbInstance);
    SetCurrentValue(GetDbValue());
}

bool MacLine::SetCurrentValue(const XP::CMacAddress& address)
{
    m_Committed = address;
    m_Cursor.SetItemCount(kPositions);
    m_Cursor.SetDisplayLines(0, kPositions);
    m_Pending = m_Committed;
    return true;
}

bool MacLine::SetCurrentValue(const std::string& value)
{
    // Starting from the committed address makes a bad text keep the old value; the call still
    // returns true.
    XP::CMacAddress parsed = m_Committed;
    parsed.Set(value); // unchanged when the text is no MAC address
    return SetCurrentValue(parsed);
}

std::string MacLine::GetCurrentString() const
{
    return GetMacAddress().ToString(true);
}

void MacLine::SetRange(const std::string& minimum, const std::string& maximum)
{
    m_Minimum.Set(minimum);
    m_Maximum.Set(maximum);
}

bool MacLine::KeyPress(const KeyState_t& state)
{
    if (!ArrowKey(state.key))
        EditKey(
            state.key,
            [this] {
                m_Committed = m_Pending;
                WriteCommitted(m_Committed.ToString(true));
            },
            [this] { m_Pending = m_Committed; }, true);
    return m_Editing;
}

// The colons are at 2, 5, 8, 11 and 14, the indexes with remainder 2. Going right from 1 lands on
// 2 and goes on to 3. No two colons are neighbours, so one extra step is enough.
void MacLine::Step(Cursor::SetCursorIndex_e step)
{
    m_Cursor.SetCursorPosition(step);
    if (m_Cursor.GetCursorIndex() % 3 == 2)
        m_Cursor.SetCursorPosition(step);
}

void MacLine::KeyRight()
{
    Step(Cursor::INDEX_NEXT);
}

void MacLine::KeyLeft()
{
    Step(Cursor::INDEX_PREVIOUS);
}

void MacLine::Change(bool up)
{
    const int index = m_Cursor.GetCursorIndex();
    std::string text = GetCurrentString();
    if (index < 0 || index >= static_cast<int>(text.size()) || index % 3 == 2)
        return;
    // Each digit turns over by itself without a carry: raising the last digit of 0F gives 00. The
    // jumps between 9 and A bridge the gap in the character codes and expect capital letters.
    char& c = text[static_cast<std::size_t>(index)];
    if (up)
        c = c == 'F' ? '0' : c == '9' ? 'A' : static_cast<char>(c + 1);
    else
        c = c == '0' ? 'F' : c == 'A' ? '9' : static_cast<char>(c - 1);
    (m_Editing ? m_Pending : m_Committed).Set(text);
}

void MacLine::KeyUp()
{
    Change(true);
}

void MacLine::KeyDown()
{
    Change(false);
}

void MacLine::DrawCursor(int row)
{
    // In this mode the text starts at the line's offset, with a negative offset taken as 0.
    const int column = m_DisplayInEditMode ? (m_Offset > 0 ? m_Offset : 0) : GetValueColumn();
    DrawEditCursor(row, column, m_Pending.ToString(true));
}

void MacLine::EraseCursor(int row)
{
    EraseEditCursor(row);
}

} // namespace FP
