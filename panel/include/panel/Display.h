// The menu's display model: one or more character grids (one of them selected) and a list
// of words to show in reverse video. The writes change only the grid in memory; nothing
// reaches a panel before SendLine, SendUpdate, ForceUpdate or a window selection, which a
// derived class turns into panel output (DisplayHw). Rows and columns count from 0; row 0
// is the title row, its last three columns the navigation-symbol area.
// A write whose start lies outside the grid writes nothing; control bytes become blanks.
// Threads: the menu program's drawing thread only; no locks.
#pragma once

#include "panel/DisplayWindow.h"
#include "panel/TextAdjustment.h"

#include <memory>
#include <string>
#include <vector>

namespace FP {

// 1 centred, 2 right-justified, any other value left-justified.
enum DisplayLineFormat_e : int
{
    DISPLAY_LEFT = 0,
    DISPLAY_CENTER = 1,
    DISPLAY_RIGHT = 2
};

class Display
{
public:
    struct ReverseWord_t
    {
        std::string text;
        unsigned int row;
        unsigned int column;
    };

    // Window 0 of that size, selected, blank, cursor at (0, 0).
    Display(unsigned int width, unsigned int height);
    virtual ~Display();

    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // A new window of the display's or the given size (ids are not checked for repeats).
    virtual void CreateDisplayWindow(int id);
    virtual void CreateDisplayWindow(int id, unsigned int width, unsigned int height);
    // The first window with that id becomes current and is sent; false (and no current
    // window) when there is none.
    virtual bool SelectWindow(int id);
    virtual void SetCursorPosition(unsigned int row, unsigned int column);
    // Sends the whole window, changed or not.
    virtual void ForceUpdate();
    // The window becomes blanks and the reverse words are dropped.
    virtual void ClearDisplay();
    virtual void ClearHwDisplay();
    virtual void ClearLine(unsigned int row);
    virtual void SendBlankChars(unsigned int count, unsigned int column, unsigned int row) = 0;
    // The cursor row, or the given row, with the reverse words on it.
    virtual void SendLine();
    virtual void SendLine(unsigned int row);
    virtual void SendLineUpdate(const std::string& text, unsigned int row) = 0;
    virtual void SendReverseWord(const std::string& text, unsigned int column, unsigned int row) = 0;
    // The window when it changed since last sent whole, then every reverse word.
    virtual void SendUpdate();
    virtual void SendWindowUpdate(const std::string& text) = 0;
    // Word-wrapped into rows from row on; the number of pieces, those that did not fit included.
    virtual int WriteBlock(const std::string& text, unsigned int row, DisplayLineFormat_e format, unsigned int offset,
                           char separator);
    virtual void WriteChar(unsigned char c, unsigned int row, unsigned int column);
    virtual void WriteReverseChar(unsigned char c, unsigned int row, unsigned int column);
    // The aligned text replaces the row, cut at the width, blanks behind it.
    virtual void WriteLine(std::string text, unsigned int row, DisplayLineFormat_e format, unsigned int offset);
    // From (row, column) on, running into the next rows, cut at the grid's end.
    virtual void WriteWord(const std::string& text, unsigned int row, unsigned int column);
    virtual void WriteReverseWord(const std::string& text, unsigned int row, unsigned int column);
    virtual void SendLockDisableSymbols(unsigned char flags) = 0;
    virtual void SendNavSymbols(unsigned char mask) = 0;

    unsigned int GetDisplayHeight() const { return m_Height; }
    unsigned int GetDisplayWidth() const { return m_Width; }
    DisplayWindow* GetDisplayWindow(int id) const;
    DisplayWindow* GetCurrentWindow() const { return m_CurrentWindow; }
    void UpdateDisplay(DisplayWindow* window);
    void ClearReverseAll();
    void SetReverseWord(const std::string& text, unsigned int row, unsigned int column);
    const std::vector<ReverseWord_t>& GetReverseWords() const { return m_ReverseWords; }

    // Makes a text from the server showable on the panel: a DEL becomes '-' and ends the
    // walk; a complete 2-, 3- or 4-byte UTF-8 sequence of the accepted ranges becomes one '-'.
    static void ReplaceUnknownChars(std::string& text);

protected:
    // Never set by the library; a derived display shows them with the navigation symbols.
    bool m_ScreenLocked;
    bool m_ScreenDisabled;

private:
    DisplayWindow* m_CurrentWindow;
    std::vector<DisplayWindow*> m_Windows; // owned
    std::vector<ReverseWord_t> m_ReverseWords;
    std::string m_LineText;       // the row last copied by SendLine
    std::string m_LastWindowText; // the text last sent whole by UpdateDisplay
    std::unique_ptr<TextAdjustment> m_Adjustment;
    unsigned int m_Height;
    unsigned int m_Width;
};

} // namespace FP
