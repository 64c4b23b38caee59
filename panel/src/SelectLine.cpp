// The two-glyph select line. See SelectLine.h.
#include "panel/SelectLine.h"

#include "Str.h"

namespace FP {

// Lets the user pick one glyph code by its index in m_Glyphs. UP and DOWN move m_Cursor and copy
// its index to m_Pending; ENTER opens an edit or commits m_Pending, and EXIT drops it. Text and
// drawing use m_Pending during an edit and m_Committed otherwise.
SelectLine::SelectLine() : m_Glyphs{0x85, 0x84}, m_GlyphCount(2), m_Committed(0), m_Pending(0), m_Selection(0)
{
    m_KindMarker = 1;
    m_HoverNavMask = 6;
    m_EditNavMask = 6;
    m_Cursor.SetCursorType(CURSOR_REVERSE);
    m_Cursor.SetItemCount(m_GlyphCount);
}

void SelectLine::SetNumItems(int count)
{
    // Only the count and the cursor's range change, not m_Glyphs. An index past the glyphs draws
    // as "-" and reads as an empty text.
    m_GlyphCount = count;
    m_Cursor.SetItemCount(count);
}

bool SelectLine::SetCurrentValue(const std::string&)
{
    return true;
}

bool SelectLine::SetCurrentValue(int index)
{
    if (index < 0 || index >= static_cast<int>(m_Glyphs.size()))
        return false;
    // m_Selection is left alone: after a commit of 1, setting 0 here shows glyph 0 while
    // m_Selection stays 1 until the next ENTER or EXIT.
    m_Committed = m_Pending = index;
    m_Cursor.SetSelectedItem(index);
    return true;
}

std::string SelectLine::GetCurrentString() const
{
    const int index = m_Editing ? m_Pending : m_Committed;
    if (index < 0 || index >= static_cast<int>(m_Glyphs.size()))
        return std::string();
    return XP::Str::Format("0x%X", static_cast<unsigned int>(m_Glyphs[static_cast<std::size_t>(index)]));
}

void SelectLine::KeyPressUp()
{
    m_Cursor.SetCursorPosition(Cursor::INDEX_NEXT);
    m_Pending = m_Cursor.GetCursorIndex();
}

void SelectLine::KeyPressDown()
{
    m_Cursor.SetCursorPosition(Cursor::INDEX_PREVIOUS);
    m_Pending = m_Cursor.GetCursorIndex();
}

bool SelectLine::KeyPress(const KeyState_t& state)
{
    switch (state.key) {
    case KEY_UP:
        KeyPressUp();
        break;
    case KEY_DOWN:
        KeyPressDown();
        break;
    case KEY_EXIT:
        if (m_ReadOnly)
            break;
        m_Editing = false;
        // m_Pending may keep the dropped index, as it is not read outside an edit and the next
        // ENTER reloads it.
        m_Cursor.SetSelectedItem(m_Committed);
        m_Selection = m_Committed;
        break;
    case KEY_ENTER:
        if (m_ReadOnly)
            break;
        // Flipped first, so the test below asks about the new state: true loads m_Pending, false
        // commits it.
        m_Editing = !m_Editing;
        if (m_Editing)
            m_Pending = m_Committed;
        else
            m_Committed = m_Pending;
        m_Selection = m_Committed;
        break;
    default:
        break;
    }
    return m_Editing;
}

void SelectLine::DrawLine(int row)
{
    const int column = DrawLabelFrame(row);
    if (column < 0)
        return;
    const int index = m_Editing ? m_Pending : m_Committed;
    if (m_GlyphCount >= 1 && !m_Glyphs.empty() && index >= 0 && index < static_cast<int>(m_Glyphs.size()))
        WriteText(std::string(1, static_cast<char>(m_Glyphs[static_cast<std::size_t>(index)])), row, column,
                  m_Editing);
    else
        WriteText("-", row, column, m_Editing);
    DrawSuffixAndPad(row, column + 1);
}

} // namespace FP
