// The menu framework's cursor. See Cursor.h.
#include "panel/Cursor.h"

#include "panel/Display.h"

namespace FP {

namespace {

// Negative rows and columns address nothing.
bool Place(int row, int column, unsigned int& r, unsigned int& c)
{
    // The test must precede the casts, since -1 would become a huge unsigned value. On false, r
    // and c keep their old contents.
    if (row < 0 || column < 0)
        return false;
    r = static_cast<unsigned int>(row);
    c = static_cast<unsigned int>(column);
    return true;
}

} // namespace

// Starts with no items (last index -1) and an empty window: bottom 0 and top 1 give 0 - 1 + 1 = 0
// rows.
Cursor::Cursor()
    : m_Display(nullptr), m_Index(0), m_LastIndex(-1), m_TopItem(0), m_Position(1), m_TopLine(1), m_BottomLine(0),
      m_FixedColumn(0), m_LastDrawnPosition(1), m_Marker('>'), m_Type(CURSOR_MARKER)
{
}

void Cursor::SetItemCount(int count)
{
    m_LastIndex = count - 1;
    // A count of 0 makes the last index -1, so index 0 also takes this branch and stays at 0.
    if (m_Index > m_LastIndex) {
        m_Index = 0;
        m_Position = m_TopLine;
    }
    // The first visible item follows from index and row: index 7 on row 3 of a window starting at
    // row 1 gives 7 - 2 = 5.
    m_TopItem = m_Index - (m_Position - m_TopLine);
}

// Changing the window also drops the selection back to the first item.
void Cursor::SetDisplayLines(int top, int bottom)
{
    m_Position = m_TopLine = top;
    m_BottomLine = bottom;
    ResetCursor();
}

void Cursor::ResetCursor()
{
    m_Position = m_TopLine;
    m_Index = 0;
    m_TopItem = 0;
    m_LastDrawnPosition = m_TopLine;
}

void Cursor::SetCursorPosition(int position)
{
    m_Position = position;
}

void Cursor::SetCursorPosition(int index, int position)
{
    m_Index = index;
    m_Position = position;
    if (m_Index > m_LastIndex)
        ResetCursor();
}

// Moves one item with wrap-around and returns true if the window's first item changed. With rows 1
// to 4, stepping from index 3 on row 4 leaves the row at 4 and raises the top item from 0 to 1.
bool Cursor::SetCursorPosition(SetCursorIndex_e step)
{
    const int oldTop = m_TopItem;
    if (step == INDEX_NEXT) {
        if (m_Index == m_LastIndex) {
            m_Index = 0;
            m_Position = m_TopLine;
        } else {
            ++m_Index;
            if (m_Position < m_BottomLine)
                ++m_Position;
        }
    } else {
        if (m_Index != 0) {
            --m_Index;
            if (m_Position > m_TopLine)
                --m_Position;
        } else {
            m_Index = m_LastIndex;
            // Wrapping back to index 9 in rows 1 to 4 lands on row 4 with top item 6. With a last
            // index of 2 the list does not fill the window, so the row is 2 + 1 = 3.
            m_Position = m_LastIndex > m_BottomLine - m_TopLine ? m_BottomLine : m_LastIndex + m_TopLine;
        }
    }
    m_TopItem = m_Index - (m_Position - m_TopLine);
    return m_TopItem != oldTop;
}

bool Cursor::MoveCursorLeft()
{
    return SetCursorPosition(INDEX_PREVIOUS);
}

bool Cursor::MoveCursorRight()
{
    return SetCursorPosition(INDEX_NEXT);
}

bool Cursor::MoveCursorUp()
{
    // The scroll types move m_TopItem and leave the selected index alone; the other types move the
    // selection.
    switch (m_Type) {
    case CURSOR_SCROLL:
        if (m_TopItem > 0) {
            --m_TopItem;
            return true;
        }
        return false;
    case CURSOR_SCROLL_FREE:
        if (--m_TopItem < 0)
            m_TopItem = 0;
        return false;
    default:
        return SetCursorPosition(INDEX_PREVIOUS);
    }
}

bool Cursor::MoveCursorDown()
{
    switch (m_Type) {
    case CURSOR_SCROLL:
        // Scrolls only while more items remain from the top item on than the window holds: with
        // last index 9 and four rows it stops at top item 6.
        if (m_LastIndex - m_TopItem + 1 > GetTotalLines()) {
            ++m_TopItem;
            return true;
        }
        return false;
    case CURSOR_SCROLL_FREE: {
        const int height = m_Display ? static_cast<int>(m_Display->GetDisplayHeight()) : 0;
        ++m_TopItem;
        // The step is tried first and taken back if it goes too far: height 4 and an item count of
        // 10 stop the top item at 7. The result is true either way.
        if (m_TopItem + height - 1 > GetItemCount())
            --m_TopItem;
        return true;
    }
    default:
        return SetCursorPosition(INDEX_NEXT);
    }
}

void Cursor::SetSelectedItem(int item)
{
    m_Index = item;
    if (m_Index == m_TopItem) {
        if (m_LastIndex - m_Index + 1 < m_BottomLine - m_TopLine + 1 && m_TopItem > 0) {
            --m_TopItem;
            --m_Index;
        }
        return;
    }
    // The row follows the item until the window's bottom: item 6 in rows 1 to 4 gives row 4 and
    // top item 3.
    m_Position = m_TopLine;
    for (int i = 0; i < item && m_Position < m_BottomLine; ++i)
        ++m_Position;
    m_TopItem = m_Index - (m_Position - m_TopLine);
}

void Cursor::SelectLastPos()
{
    m_Index = 0;
    m_Position = m_TopLine;
    while (m_Index < m_LastIndex - 1)
        SetCursorPosition(INDEX_NEXT);
}

// The smaller of window and list: three items in a four-row window give 3.
int Cursor::GetTotalLines() const
{
    const int window = m_BottomLine - m_TopLine + 1;
    const int count = GetItemCount();
    return count < window ? count : window;
}

void Cursor::DrawCursor(int column, const std::string& text)
{
    if (!m_Display)
        return;
    unsigned int r = 0, c = 0;
    switch (m_Type) {
    case CURSOR_SCROLL:
    case CURSOR_SCROLL_FREE:
        return;
    // Here m_Index counts characters in the text: column 5 and index 2 highlight text[2] at column
    // 7.
    case CURSOR_REVERSE:
        // Never past the display's last column, whatever the text's length.
        if (m_Index >= 0 && static_cast<std::string::size_type>(m_Index) < text.size() &&
            column + m_Index < static_cast<int>(m_Display->GetDisplayWidth()) &&
            Place(m_Position, column + m_Index, r, c))
            m_Display->WriteReverseChar(static_cast<unsigned char>(text[static_cast<std::size_t>(m_Index)]), r, c);
        return;
    default:
        if (Place(m_Position, m_FixedColumn, r, c))
            m_Display->WriteChar(m_Marker, r, c);
        // The old marker is blanked only if the row changed; otherwise this would wipe the marker
        // just written.
        if (m_LastDrawnPosition != m_Position) {
            if (Place(m_LastDrawnPosition, m_FixedColumn, r, c))
                m_Display->WriteChar(' ', r, c);
            m_LastDrawnPosition = m_Position;
        }
        return;
    }
}

void Cursor::EraseCursor(int)
{
    unsigned int r = 0, c = 0;
    // In reverse mode no marker stands in the fixed column, so a blank there could overwrite text.
    if (!m_Display || m_Type == CURSOR_REVERSE || m_Type == CURSOR_SCROLL)
        return;
    if (Place(m_Position, m_FixedColumn, r, c))
        m_Display->WriteChar(' ', r, c);
}

} // namespace FP
