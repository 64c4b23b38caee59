// The menu line interface. See BaseLine.h.
#include "panel/BaseLine.h"

#include <algorithm>

#include "panel/FpClient.h"

namespace FP {

// Holds what the menu lines share: label, offset and suffix, the editing flag, the edit cursor,
// and the address of a server variable. Keys change the editing flag through KeyPress or EditKey,
// a commit reaches the client through WriteCommitted and SendDbData, and the drawing helpers place
// the value after offset and label. Display and client may be null; drawing and database access
// are then skipped.
BaseLine::BaseLine()
    : m_Label(), m_HoverNavMask(0), m_EditNavMask(0), m_ReplaceUnknown(false), m_Alignment(DISPLAY_LEFT),
      m_Suffix(), m_Offset(1), m_KindMarker(0), m_Editing(false), m_HasLabel(false), m_HasSuffix(false),
      m_SendAllKeys(false), m_Selectable(true), m_Cursor(), m_Client(nullptr), m_Display(nullptr), m_LineWidth(0),
      m_DbInstance(), m_DbName(), m_ReadOnly(false), m_DbActive(false), m_SendDbData(true), m_GetDataFromDb(true),
      m_NumberFormat(), m_LongLine(false)
{
}

BaseLine::~BaseLine() {}

// The result is the editing state after the key, not whether the key was used; ArrowKey's answer
// is dropped here.
bool BaseLine::KeyPress(const KeyState_t& state)
{
    if (state.key == KEY_ENTER)
        KeyEnter();
    else if (state.key == KEY_EXIT)
        m_Editing = false;
    else
        ArrowKey(state.key);
    return m_Editing;
}

bool BaseLine::ArrowKey(Key_e key)
{
    switch (key) {
    case KEY_LEFT:
        KeyLeft();
        return true;
    case KEY_UP:
        KeyUp();
        return true;
    case KEY_RIGHT:
        KeyRight();
        return true;
    case KEY_DOWN:
        KeyDown();
        return true;
    default:
        return false;
    }
}

// Common ENTER and EXIT handling for lines with a pending value. True means the key was dealt
// with; on false the caller handles it. EXIT only ends editing and runs neither callback, so the
// pending value is never committed.
bool BaseLine::EditKey(Key_e key, const std::function<void()>& commit, const std::function<void()>& open,
                       bool copyReadOnly)
{
    if (key == KEY_EXIT) {
        m_Editing = false;
        return true;
    }
    if (key != KEY_ENTER)
        return false;
    if (m_Editing) {
        // Cleared before commit runs, so anything the callback reads or draws already sees the
        // line as not editing.
        m_Editing = false;
        commit();
    } else {
        if (!m_ReadOnly)
            m_Editing = true;
        // A read-only line never enters editing, but with copyReadOnly set its open callback still
        // runs.
        if (!m_ReadOnly || copyReadOnly)
            open();
    }
    return true;
}

void BaseLine::WriteCommitted(const std::string& value)
{
    if (!m_ReadOnly && m_DbActive)
        SendDbData(value);
}

// The text is written first and the cursor character over it in reverse; the other order would
// wipe the cursor out. The caller gives advance, the columns the value takes, which sets where the
// suffix starts.
void BaseLine::DrawValue(int row, int column, const std::string& text, int advance)
{
    WriteText(text, row, column, false);
    if (m_Editing) {
        DrawCursor(row);
        ReverseCharAtCursor(text, row, column);
    } else {
        EraseCursor(row);
    }
    DrawSuffixAndPad(row, column + advance);
}

void BaseLine::DrawSuffixAndPad(int row, int column)
{
    if (m_HasSuffix) {
        WriteText(m_Suffix, row, column, false);
        column += static_cast<int>(m_Suffix.size());
    }
    PadToLineWidth(row, column);
}

void BaseLine::KeyEnter() {}
void BaseLine::KeyUp() {}
void BaseLine::KeyDown() {}
void BaseLine::KeyLeft() {}
void BaseLine::KeyRight() {}

std::string BaseLine::OffsetSpaces() const
{
    return std::string(m_Offset > 0 ? static_cast<std::string::size_type>(m_Offset) : 0, ' ');
}

// A negative offset counts as zero, matching OffsetSpaces. With offset 1 and the label "Port: "
// the value starts at column 7.
int BaseLine::GetValueColumn() const
{
    return (m_Offset > 0 ? m_Offset : 0) + (m_HasLabel ? static_cast<int>(m_Label.size()) : 0);
}

int BaseLine::GetValueRoom() const
{
    // -1 means no display and so no limit, which differs from 0, where offset and label fill the
    // row.
    if (!m_Display)
        return -1;
    return std::max(0, static_cast<int>(m_Display->GetDisplayWidth()) - GetValueColumn());
}

// Clears the row, writes offset and label, and returns the column for the value, or -1 when there
// is nothing to draw on. WriteText ignores a negative column, so that result can be passed on.
int BaseLine::DrawLabelFrame(int row)
{
    if (!m_Display || row < 0)
        return -1;
    m_Display->ClearLine(static_cast<unsigned int>(row));
    m_Display->WriteWord(OffsetSpaces() + (m_HasLabel ? m_Label : std::string()), static_cast<unsigned int>(row), 0);
    return GetValueColumn();
}

void BaseLine::PadToLineWidth(int row, int column)
{
    // Blanks from the column up to m_LineWidth overwrite what a longer earlier value left behind.
    // Without a display the width is 0 and nothing is written.
    if (column >= 0 && column < m_LineWidth)
        WriteText(std::string(static_cast<std::string::size_type>(m_LineWidth - column), ' '), row, column, false);
}

void BaseLine::WriteText(const std::string& text, int row, int column, bool reverse)
{
    if (!m_Display || row < 0 || column < 0)
        return;
    if (reverse)
        m_Display->WriteReverseWord(text, static_cast<unsigned int>(row), static_cast<unsigned int>(column));
    else
        m_Display->WriteWord(text, static_cast<unsigned int>(row), static_cast<unsigned int>(column));
}

// Returns -1 for a cursor outside the text, so callers can index the text with any other result.
int BaseLine::CursorIn(const std::string& text) const
{
    const int index = m_Cursor.GetCursorIndex();
    return index >= 0 && static_cast<std::string::size_type>(index) < text.size() ? index : -1;
}

void BaseLine::ReverseCharAtCursor(const std::string& text, int row, int column)
{
    const int index = m_Cursor.GetCursorIndex();
    // A value longer than the display shows only its first characters; no cursor past them.
    const int room = GetValueRoom();
    // The column may lie right of the value column, so that shift counts against the room. On 20
    // columns with the value at column 10, index 9 lands on column 19 and is drawn; index 10 is
    // not.
    if (index < 0 || (room >= 0 && column - GetValueColumn() + index >= room))
        return;
    const int at = CursorIn(text);
    // A cursor past the end of the text shows as a reversed blank.
    WriteText(std::string(1, at >= 0 ? text[static_cast<std::size_t>(at)] : ' '), row, column + index, true);
}

void BaseLine::DrawEditCursor(int row, int column, const std::string& text)
{
    m_Cursor.SetCursorPosition(row);
    m_Cursor.DrawCursor(column, text);
}

void BaseLine::EraseEditCursor(int row)
{
    m_Cursor.SetCursorPosition(row);
    m_Cursor.EraseCursor(0);
}

void BaseLine::DrawLine(int row)
{
    if (!m_Display || row < 0)
        return;
    const std::string value = GetCurrentString();
    std::string text = OffsetSpaces() + (m_HasLabel ? m_Label : std::string()) + value;
    if (m_HasSuffix)
        text += m_Suffix;
    // Cut to the display width after the suffix is added, so on a full row the suffix is lost
    // first.
    m_Display->WriteLine(text.substr(0, m_Display->GetDisplayWidth()), static_cast<unsigned int>(row), m_Alignment,
                         0);
    if (m_Editing) {
        DrawCursor(row);
        if (CursorIn(value) >= 0)
            ReverseCharAtCursor(value, row, GetValueColumn());
    } else {
        EraseCursor(row);
    }
}

void BaseLine::SendDbData(const std::string& value)
{
    // Needs an address, the send flag and a client; if one is missing, the value is dropped
    // silently.
    if (HasDbAddress() && m_SendDbData && m_Client)
        m_Client->SendDataWait(m_DbName, m_DbInstance, value);
}

std::string BaseLine::GetDbValue() const
{
    if (!HasDbAddress() || !m_Client)
        return std::string();
    return m_Client->GetData(m_DbName, m_DbInstance);
}

void BaseLine::SetVariableName(const std::string& label)
{
    m_Label = label;
    m_HasLabel = true;
}

void BaseLine::SetSuffix(const std::string& suffix)
{
    m_Suffix = suffix;
    m_HasSuffix = true;
}

void BaseLine::SetDisplay(Display* display)
{
    m_Display = display;
    // The edit cursor draws by itself and needs the same display; setting m_Display alone would
    // leave it on the old one.
    m_Cursor.SetDisplay(display);
    m_LineWidth = display ? static_cast<int>(display->GetDisplayWidth()) + 1 : 0;
}

void BaseLine::SetDbName(const std::string& name)
{
    m_DbName = name;
    m_DbActive = true;
}

void BaseLine::SetDbInstance(const std::string& instance)
{
    m_DbInstance = instance;
    m_DbActive = true;
}

void BaseLine::SetDbInfo(const std::string& name, const std::string& instance)
{
    m_DbName = name;
    m_DbInstance = instance;
    m_DbActive = true;
}

void BaseLine::RefreshData()
{
    // Depends on the active flag, while SetCurrentValue() below asks only for an address. A line
    // with an address but switched inactive therefore still loads through that one.
    if (m_DbActive)
        SetCurrentValue(GetDbValue());
}

void BaseLine::SetCurrentValue()
{
    if (HasDbAddress())
        SetCurrentValue(GetDbValue());
}

} // namespace FP
