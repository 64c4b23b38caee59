// The cursor of the menu framework, used twice: by the menu style to select a line among a
// screen's lines (a marker character in a fixed column, moved over a window of display
// lines), and inside an editable line to select a character of the value (reverse video).
// Stepping keeps: top item = index - (position - top line).
// Threads: none of its own; the screen that owns it serialises keys and drawing.
#pragma once

#include <string>

namespace FP {

class Display;

enum CursorType_e : int
{
    CURSOR_NONE = -1,       // moves as a marker; the menu style draws no cursor
    CURSOR_MARKER = 0,      // marker character at (position, fixed column)
    CURSOR_REVERSE = 2,     // the value's character under the index in reverse video
    CURSOR_SCROLL = 3,      // scrolls the window while items remain; draws nothing
    CURSOR_SCROLL_FREE = 4  // scrolls the window within the display height; draws nothing
};

class Cursor
{
public:
    enum SetCursorIndex_e : int
    {
        INDEX_PREVIOUS = 0,
        INDEX_NEXT = 1
    };

    Cursor();

    void SetCursorType(CursorType_e type) { m_Type = type; }
    void SetCursorChar(unsigned char c) { m_Marker = c; }
    void SetDisplay(Display* display) { m_Display = display; }

    void SetItemCount(int count);
    void SetDisplayLines(int top, int bottom);
    void ResetCursor();
    void SetCursorPosition(int position);
    void SetCursorPosition(int index, int position);
    // One step; true when the window scrolled (the top item changed).
    bool SetCursorPosition(SetCursorIndex_e step);
    bool MoveCursorLeft();
    bool MoveCursorRight();
    bool MoveCursorUp();
    bool MoveCursorDown();
    void SetSelectedItem(int item);
    void SelectLastPos();

    int GetItemCount() const { return m_LastIndex + 1; }
    int GetCursorIndex() const { return m_Index; }
    int GetCursorPosition() const { return m_Position; }
    int GetItemAtTopLine() const { return m_TopItem; }
    int GetTopLine() const { return m_TopLine; }
    int GetBottomLine() const { return m_BottomLine; }
    CursorType_e GetCursorType() const { return m_Type; }
    int GetTotalLines() const;

    // column: where text starts on the row (reverse type); the marker types use neither.
    void DrawCursor(int column, const std::string& text);
    void EraseCursor(int unused);

private:
    Display* m_Display; // not owned
    int m_Index;
    int m_LastIndex;
    int m_TopItem;
    int m_Position;
    int m_TopLine;
    int m_BottomLine;
    int m_FixedColumn;
    int m_LastDrawnPosition;
    unsigned char m_Marker;
    CursorType_e m_Type;
};

} // namespace FP
