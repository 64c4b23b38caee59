// One character grid of the menu display: width x height characters, row after row, with
// a terminating zero and a write cursor. Nothing here reaches the panel.
// Control bytes (below 0x20) are stored as blanks: a zero inside the grid would shorten
// the text that whole-window updates divide into rows.
// Threads: the menu program's drawing thread only.
#pragma once

#include <string>
#include <vector>

namespace FP {

class DisplayWindow
{
public:
    DisplayWindow(int id, unsigned int width, unsigned int height);
    virtual ~DisplayWindow();

    void ClearDisplay();
    // The cursor row becomes blanks.
    void ClearLine();
    // Each coordinate is taken only when inside the grid.
    void SetCursorPosition(unsigned int row, unsigned int column);
    void WriteChar(unsigned char c);
    void WriteChar(unsigned char c, unsigned int column);
    void WriteChar(unsigned char c, unsigned int row, unsigned int column);
    // The cursor row becomes the first width characters of source, blanks behind its end.
    void WriteLine(const char* source);
    // Copied from the cursor on, running into the next rows, cut at the grid's end; from the
    // grid's last character nothing is written.
    void WriteWord(const char* word);

    const char* GetText() const { return m_Text.data(); }
    // The start of a row (the whole text for a row outside the grid).
    const char* GetText(unsigned int row) const;
    unsigned int GetTextLength() const;
    unsigned int GetRow() const { return m_CursorRow; }
    unsigned int GetColumn() const { return m_CursorColumn; }
    int GetId() const { return m_Id; }
    unsigned int GetWidth() const { return m_Width; }
    unsigned int GetHeight() const { return m_Height; }

    // What a byte becomes in the grid.
    static char Showable(unsigned char c) { return c < 0x20 ? ' ' : static_cast<char>(c); }

private:
    std::vector<char> m_Text; // width * height characters and a zero
    int m_Id;
    unsigned int m_CursorColumn;
    unsigned int m_CursorRow;
    unsigned int m_Height;
    unsigned int m_Width;
};

} // namespace FP
