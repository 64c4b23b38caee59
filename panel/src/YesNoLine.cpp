// The Yes/No line. See YesNoLine.h.
#include "panel/YesNoLine.h"

namespace FP {

// Offers two texts side by side, where LEFT and RIGHT change the choice at once, with no edit to
// open or commit. m_Selected follows m_Cursor and is an index into m_Items, which DrawLine uses to
// reverse the chosen text.
YesNoLine::YesNoLine() : m_Items(), m_DisplayText(), m_ItemCount(2), m_Selected(1)
{
    m_KindMarker = 1;
    m_HoverNavMask = 5;
    m_EditNavMask = 0;
    m_Cursor.SetCursorType(CURSOR_REVERSE);
    m_Cursor.SetItemCount(m_ItemCount);
    const std::string items[] = {"Yes", "No"};
    // The items come first, because SetCurrentValue ignores an index that m_Items does not hold.
    SetMenuItems(items);
    SetCurrentValue(1);
}

void YesNoLine::SetMenuItems(const std::string* items)
{
    if (!items)
        return;
    m_Items.clear();
    // The array must hold at least m_ItemCount texts, so call SetNumItems first when the count
    // differs. The texts are copied.
    for (int i = 0; i < m_ItemCount; ++i)
        m_Items.push_back(items[i]);
}

void YesNoLine::SetNumItems(int count)
{
    m_ItemCount = count;
    m_Cursor.SetItemCount(count);
}

bool YesNoLine::SetCurrentValue(const std::string&)
{
    return true;
}

bool YesNoLine::SetCurrentValue(int index)
{
    // An index out of range keeps the old choice, yet the result is still true.
    if (index >= 0 && index < static_cast<int>(m_Items.size())) {
        m_Selected = index;
        m_Cursor.SetSelectedItem(index);
    }
    return true;
}

std::string YesNoLine::GetCurrentString() const
{
    if (m_Selected < 0 || m_Selected >= static_cast<int>(m_Items.size()))
        return std::string();
    return m_Items[static_cast<std::size_t>(m_Selected)];
}

bool YesNoLine::KeyPress(const KeyState_t& state)
{
    if (m_ReadOnly)
        return true;
    if (state.key == KEY_LEFT) {
        m_Cursor.SetCursorPosition(Cursor::INDEX_PREVIOUS);
        m_Selected = m_Cursor.GetCursorIndex();
    } else if (state.key == KEY_RIGHT) {
        m_Cursor.SetCursorPosition(Cursor::INDEX_NEXT);
        m_Selected = m_Cursor.GetCursorIndex();
    }
    return true;
}

void YesNoLine::DrawLine(int row)
{
    if (!m_Display || row < 0)
        return;
    const unsigned int width = m_Display->GetDisplayWidth();
    // The block is 9 columns, the second text starting 7 in: width 20 gives columns 5 and 12. The
    // test keeps the unsigned subtraction from wrapping on narrower displays.
    const int x = width >= 9 ? static_cast<int>((width - 9) / 2) : 0;
    m_Display->ClearLine(static_cast<unsigned int>(row));
    const std::string first = m_Items.size() > 0 ? m_Items[0] : std::string();
    const std::string second = m_Items.size() > 1 ? m_Items[1] : std::string();
    // Read-only shows both texts without reverse. Otherwise a choice beyond the first two leaves
    // the row cleared.
    if (m_ReadOnly) {
        WriteText(first, row, x, false);
        WriteText(second, row, x + 7, false);
    } else if (m_Selected == 0 || m_Selected == 1) {
        WriteText(first, row, x, m_Selected == 0);
        WriteText(second, row, x + 7, m_Selected == 1);
    }
}

void YesNoLine::DrawCursor(int) {}

void YesNoLine::EraseCursor(int) {}

} // namespace FP
