// The concrete menu style. See MenuStyleBasic.h.
#include "panel/MenuStyleBasic.h"

#include "panel/BaseLine.h"
#include "panel/Display.h"

namespace FP {

// Draws the live lines of a menu and sends each key either to the menu cursor or to the line being
// edited. m_EditEnabled decides which: it is set by what a line's KeyPress returns for ENTER, and
// cleared by the next ENTER or EXIT. KeyPress returns the name of the screen to open, with
// NO_SCREEN for staying here. DrawScreen paints the visible window of lines, while the UpdateLine
// overloads with a cursor flag repaint a single row.
MenuStyleBasic::MenuStyleBasic()
{
    m_Cursor.SetCursorType(CURSOR_MARKER);
    m_Cursor.SetCursorPosition(Cursor::INDEX_PREVIOUS);
}

MenuStyleBasic::~MenuStyleBasic() {}

void MenuStyleBasic::ClearScreen() {}

void MenuStyleBasic::SendHoverSymbols()
{
    const BaseLine* line = CurrentLine();
    if (line && m_Display)
        m_Display->SendNavSymbols(line->GetHoverNavMask());
}

void MenuStyleBasic::DrawScreen(DrawScreen_e kind)
{
    // During an edit just the edited row is redrawn; the return keeps the display from being
    // cleared under it.
    if (m_EditEnabled) {
        UpdateLine(false);
        const BaseLine* line = CurrentLine();
        if (line && m_Display)
            m_Display->SendNavSymbols(line->GetEditNavMask());
        return;
    }
    // To a selectable line, trying each item once: the scroll cursor types never move the
    // index, so waiting for it to come back to 0 would not end.
    for (int tries = m_Cursor.GetItemCount(); tries > 0; --tries) {
        const BaseLine* line = CurrentLine();
        if (!line || line->GetSelectable())
            break;
        m_Cursor.MoveCursorDown();
    }
    if (!m_Display)
        return;
    // Other kinds leave the title and the rest of the display as they are and draw the lines over
    // them.
    if (kind == DRAW_SCREEN_ALL) {
        m_Display->ClearDisplay();
        if (m_Title) {
            m_Title->RefreshData();
            m_Title->DrawLine(0);
        }
    }
    if (m_Lines.GetNumLiveLines() > 0) {
        for (int i = 0; i < m_Cursor.GetTotalLines(); ++i) {
            BaseLine* line = m_Lines.GetLiveLine(m_Cursor.GetItemAtTopLine() + i);
            if (!line)
                continue;
            line->RefreshData();
            line->DrawLine(m_Cursor.GetTopLine() + i);
        }
        if (m_Cursor.GetCursorType() != CURSOR_NONE)
            m_Cursor.DrawCursor(0, std::string());
    }
    m_ScrollBar.DrawBar();
    SendHoverSymbols();
    m_Display->SendUpdate();
}

std::string MenuStyleBasic::KeyPress(const KeyState_t& state)
{
    BaseLine* line = CurrentLine();
    if (m_EditEnabled) {
        if (line)
            line->KeyPress(state);
        // The line has had the key first, so it can commit or drop its value before the menu
        // leaves edit mode. The row is then drawn with the menu cursor again.
        if (state.key == KEY_EXIT || state.key == KEY_ENTER) {
            m_EditEnabled = false;
            UpdateLine(true);
            SendHoverSymbols();
        } else {
            UpdateLine(false);
        }
        return NO_SCREEN;
    }
    // Such a line sees the key in addition to the menu, which still acts on it below.
    if (line && line->GetSendAllKeys()) {
        line->KeyPress(state);
        UpdateLine(true);
    }
    switch (state.key) {
    case KEY_UP:
    case KEY_DOWN: {
        const bool up = state.key == KEY_UP;
        if (m_Cursor.GetCursorType() != CURSOR_NONE) {
            up ? m_Cursor.MoveCursorUp() : m_Cursor.MoveCursorDown();
            // Looked up again, as the cursor has moved since line was fetched. One unselectable
            // line is passed in the direction of travel; if another follows, DrawScreen moves down
            // from it.
            const BaseLine* now = CurrentLine();
            if (now && !now->GetSelectable())
                up ? m_Cursor.MoveCursorUp() : m_Cursor.MoveCursorDown();
        }
        DrawScreen(DRAW_SCREEN_ALL);
        break;
    }
    case KEY_EXIT:
        return m_ExitScreen;
    case KEY_ENTER: {
        // A line with a child menu opens it and is not edited by ENTER.
        const std::string child = m_Lines.GetChildMenu(m_Cursor.GetCursorIndex());
        if (child != NO_SCREEN)
            return child;
        if (line)
            m_EditEnabled = line->KeyPress(state);
        // If the line has begun an edit, this takes the short path in DrawScreen, which also sends
        // the navigation symbols for editing.
        DrawScreen(DRAW_SCREEN_LINES);
        break;
    }
    default:
        break;
    }
    return NO_SCREEN;
}

void MenuStyleBasic::SetOffset(int index, int offset)
{
    if (BaseLine* line = m_Lines.GetLiveLine(index))
        line->SetOffset(offset);
}

void MenuStyleBasic::RefreshData()
{
    for (int i = 0; i < m_Cursor.GetTotalLines(); ++i)
        if (BaseLine* line = m_Lines.GetLiveLine(m_Cursor.GetItemAtTopLine() + i))
            line->RefreshData();
}

void MenuStyleBasic::UpdateLine(const std::string& label, int index)
{
    if (BaseLine* line = m_Lines.GetLiveLine(index))
        line->SetVariableName(label);
}

// The index counts in the full list, skipped lines included, unlike the live position that
// SetOffset takes. The container deletes the line that was there; with an index past the end it
// keeps neither.
void MenuStyleBasic::ReplaceLine(BaseLine* line, int index, const std::string& label)
{
    if (!line || index < 0)
        return;
    if (!label.empty())
        line->SetVariableName(label);
    line->SetClient(m_Client);
    line->SetDisplay(m_Display);
    m_Lines.ReplaceLine(line, static_cast<unsigned int>(index));
}

void MenuStyleBasic::DrawLineAt(int item, int row, bool drawCursor)
{
    BaseLine* line = m_Lines.GetLiveLine(item);
    if (!line || !m_Display || row < 0)
        return;
    line->DrawLine(row);
    if (m_Cursor.GetCursorType() != CURSOR_NONE) {
        if (drawCursor)
            m_Cursor.DrawCursor(0, std::string());
        else
            m_Cursor.EraseCursor(0);
    }
    // Sends the one row, not the whole display.
    m_Display->SendLine(static_cast<unsigned int>(row));
}

void MenuStyleBasic::UpdateLine(bool drawCursor)
{
    const int index = m_Cursor.GetCursorIndex();
    // Rows start at 1, below the title: cursor index 5 with item 3 at the top is on row 3.
    DrawLineAt(index, index - m_Cursor.GetItemAtTopLine() + 1, drawCursor);
}

void MenuStyleBasic::UpdateLine(int i, bool drawCursor)
{
    // Here i counts from the top of the window, not from the start of the list.
    DrawLineAt(m_Cursor.GetItemAtTopLine() + i, m_Cursor.GetTopLine() + i, drawCursor);
}

} // namespace FP
