// The menu style's lines, cursor, title and exit screen. See MenuStyle.h.
#include "panel/MenuStyle.h"

#include "panel/BaseLine.h"
#include "panel/Display.h"
#include "panel/DisplayLine.h"

namespace FP {

MenuStyle::MenuStyle()
    : m_ScrollBar(&m_Cursor, nullptr), m_Lines(), m_Cursor(), m_Title(nullptr), m_ExitScreen(NO_SCREEN),
      m_EditEnabled(false), m_Display(nullptr), m_Client(nullptr), m_SavedCursorIndex(0)
{
    m_Cursor.SetItemCount(0);
    m_Cursor.SetCursorChar('>');
}

MenuStyle::~MenuStyle()
{
    delete m_Title;
}

void MenuStyle::DrawScreen() {}

void MenuStyle::DrawScreen(DrawScreen_e) {}

std::string MenuStyle::KeyPress(const KeyState_t&)
{
    return NO_SCREEN;
}

void MenuStyle::ClearScreen() {}

void MenuStyle::SetDisplay(Display* display)
{
    m_Display = display;
    m_Cursor.SetDisplay(display);
    m_ScrollBar.SetDisplay(display);
    if (m_Title)
        m_Title->SetDisplay(display);
}

void MenuStyle::SetTitleLine(BaseLine* title)
{
    delete m_Title;
    m_Title = title;
    m_Title->SetDisplay(m_Display);
    m_Title->SetAlignment(DISPLAY_CENTER);
}

void MenuStyle::SetTitle(const std::string& text)
{
    SetTitleLine(new DisplayLine(text));
}

void MenuStyle::SetTitle(const std::string& label, const std::string& name, const std::string& instance)
{
    DisplayLine* title = new DisplayLine(name, instance);
    title->SetClient(m_Client);
    title->SetVariableName(label);
    SetTitleLine(title);
}

void MenuStyle::AddLine(BaseLine* line)
{
    AddLine(line, std::string(), NO_SCREEN);
}

void MenuStyle::AddLine(BaseLine* line, const std::string& label)
{
    AddLine(line, label, NO_SCREEN);
}

void MenuStyle::AddLine(BaseLine* line, const std::string& label, const std::string& screen)
{
    if (!line)
        return;
    line->SetClient(m_Client);
    line->SetDisplay(m_Display);
    if (!label.empty())
        line->SetVariableName(label);
    // The next index of the full list: after a skipped line the live count would repeat
    // an index already given, and skipping or showing by index would then hit the wrong line.
    m_Lines.AddLine(line, m_Lines.GetNumTotalLines(), screen);
    const int live = m_Lines.GetNumLiveLines();
    m_Cursor.SetItemCount(live);
    if (m_Display && live < static_cast<int>(m_Display->GetDisplayHeight()))
        m_Cursor.SetDisplayLines(1, live);
    line->SetCurrentValue();
}

void MenuStyle::RemoveLines()
{
    const int index = m_Cursor.GetCursorIndex();
    m_SavedCursorIndex = index > 0 ? static_cast<unsigned int>(index) : 0;
    m_Lines.DestroyContainer();
}

void MenuStyle::SkipLine(int index)
{
    m_Lines.SkipLine(index);
    m_Cursor.SetItemCount(m_Lines.GetNumLiveLines());
}

void MenuStyle::UseLine(int index)
{
    m_Lines.UseLine(index);
    m_Cursor.SetItemCount(m_Lines.GetNumLiveLines());
}

void MenuStyle::SkipLine(BaseLine* line)
{
    SetSkipLine(line, true);
}

void MenuStyle::UseLine(BaseLine* line)
{
    SetSkipLine(line, false);
}

void MenuStyle::SetSkipLine(BaseLine* line, bool skip)
{
    const int index = line ? m_Lines.GetLineIndex(line) : -1;
    if (index < 0)
        return;
    // A long line spans the entry after it as well.
    const int count = line->GetLongLine() ? 2 : 1;
    for (int i = index; i < index + count; ++i) {
        if (skip)
            SkipLine(i);
        else
            UseLine(i);
    }
}

void MenuStyle::SetSelectedItem(int index)
{
    m_Cursor.SetSelectedItem(index);
}

void MenuStyle::SetSelectedItem(BaseLine* line)
{
    // The cursor counts live lines: a hidden line before this one shifts its position, and a
    // hidden line itself has none to select.
    const int position = line ? m_Lines.GetLiveLineIndex(line) : -1;
    if (position >= 0)
        m_Cursor.SetSelectedItem(position);
}

std::string MenuStyle::GetCurrentValue(int livePosition) const
{
    const BaseLine* line = m_Lines.GetLiveLine(livePosition);
    return line ? line->GetCurrentString() : std::string();
}

void MenuStyle::SetEditEnabled(bool enable)
{
    if (enable != m_EditEnabled)
        KeyPress(KeyState_t{KEY_ENTER, KEY_STATE_UNKNOWN});
}

} // namespace FP
