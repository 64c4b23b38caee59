// How a screen's lines are laid on the display and what a key does to them. MenuStyle
// holds the lines, the line cursor, the scroll bar, the title and the exit screen;
// MenuStyleBasic is the concrete style. A key handler returns the name of the screen to
// show next; "No Screen" keeps the current one.
// Threads: none of its own and no locks; the owning screen serialises keys, polls and drawing.
#pragma once

#include "panel/Cursor.h"
#include "panel/Keypad.h"
#include "panel/LineContainer.h"
#include "panel/ScrollBar.h"

#include <string>

namespace FP {

class BaseLine;
class Display;
class FpClient;

// 1 draws the whole screen (clear, title, lines); 0 the lines only.
enum DrawScreen_e : int
{
    DRAW_SCREEN_LINES = 0,
    DRAW_SCREEN_ALL = 1
};

class MenuStyle
{
public:
    MenuStyle();
    virtual ~MenuStyle();

    MenuStyle(const MenuStyle&) = delete;
    MenuStyle& operator=(const MenuStyle&) = delete;

    virtual void DrawScreen();
    virtual void DrawScreen(DrawScreen_e kind);
    virtual std::string KeyPress(const KeyState_t& state);
    virtual void ClearScreen();

    // Given to every line added later.
    void SetClient(FpClient* client) { m_Client = client; }
    // Also given to the cursor, the scroll bar and the title.
    void SetDisplay(Display* display);
    // A centred title text, or a centred server variable with a label before it.
    void SetTitle(const std::string& text);
    void SetTitle(const std::string& label, const std::string& name, const std::string& instance);
    void SetExitScreen(const std::string& screen) { m_ExitScreen = screen; }
    const std::string& GetExitScreen() const { return m_ExitScreen; }

    // The style takes the line (the container deletes it); label: drawn before the value;
    // screen: what ENTER on the line opens. The line loads its first value.
    void AddLine(BaseLine* line);
    void AddLine(BaseLine* line, const std::string& label);
    void AddLine(BaseLine* line, const std::string& label, const std::string& screen);
    // Remembers the cursor index, then deletes every line.
    void RemoveLines();
    int Count() const { return m_Lines.GetNumLiveLines(); }
    int GetTotalLines() const { return m_Lines.GetNumTotalLines(); }
    void SkipLine(int index);
    void UseLine(int index);
    void SkipLine(BaseLine* line);
    void UseLine(BaseLine* line);
    void SetSkipLine(BaseLine* line, bool skip);
    void SetSelectedItem(int index);
    void SetSelectedItem(BaseLine* line);
    void ResetCursor() { m_Cursor.ResetCursor(); }
    void SetCursorType(CursorType_e type) { m_Cursor.SetCursorType(type); }
    bool MoveCursorUp() { return m_Cursor.MoveCursorUp(); }
    bool MoveCursorDown() { return m_Cursor.MoveCursorDown(); }
    int GetCursorIndex() const { return m_Cursor.GetCursorIndex(); }
    int GetLineIndex(const BaseLine* line) const { return m_Lines.GetLineIndex(line); }
    int GetLiveLineIndex(const BaseLine* line) const { return m_Lines.GetLiveLineIndex(line); }
    bool IsLiveLineActive(const BaseLine* line) const { return GetLiveLineIndex(line) >= 0; }
    BaseLine* GetBaseLine(int livePosition) const { return m_Lines.GetLiveLine(livePosition); }
    std::string GetCurrentValue(int livePosition) const;
    BaseLine* GetTitle() const { return m_Title; }
    const Cursor& GetCursor() const { return m_Cursor; }
    unsigned int GetSavedCursorIndex() const { return m_SavedCursorIndex; }

    bool GetEditEnabled() const { return m_EditEnabled; }
    // Toggles editing through an ENTER key when the flag differs, so the line decides.
    void SetEditEnabled(bool enable);
    void SetScreenReadOnly(bool) {}
    void SetScreenDisabled(bool) {}

protected:
    // The line under the cursor, or null.
    BaseLine* CurrentLine() const { return m_Lines.GetLiveLine(m_Cursor.GetCursorIndex()); }
    void SetTitleLine(BaseLine* title);

    ScrollBar m_ScrollBar;
    LineContainer m_Lines;
    Cursor m_Cursor;
    BaseLine* m_Title; // owned
    std::string m_ExitScreen;
    bool m_EditEnabled;
    Display* m_Display; // not owned
    FpClient* m_Client; // not owned
    unsigned int m_SavedCursorIndex;
};

} // namespace FP
