// The menu's display model. See Display.h.
#include "panel/Display.h"

namespace FP {

namespace {

// Bytes that would cut a C text (or that the panel cannot show) become blanks.
std::string Blanked(const std::string& text)
{
    // Works on a copy and swaps byte for byte, so the length and the columns stay the same.
    std::string out(text);
    for (char& c : out)
        c = DisplayWindow::Showable(static_cast<unsigned char>(c));
    return out;
}

bool Between(unsigned char c, unsigned char low, unsigned char high)
{
    return c >= low && c <= high;
}

} // namespace

// Window 0 exists from the start and is selected. It is cleared here because a new window holds
// only NULs, which count as text of length 0.
Display::Display(unsigned int width, unsigned int height)
    : m_ScreenLocked(false), m_ScreenDisabled(false), m_CurrentWindow(nullptr), m_Windows(), m_ReverseWords(),
      m_LineText(), m_LastWindowText(), m_Adjustment(new TextAdjustment(static_cast<int>(width))), m_Height(height),
      m_Width(width)
{
    m_Windows.push_back(new DisplayWindow(0, width, height));
    m_CurrentWindow = m_Windows.front();
    m_CurrentWindow->ClearDisplay();
    m_CurrentWindow->SetCursorPosition(0, 0);
}

Display::~Display()
{
    // The display owns its windows; m_CurrentWindow only points at one of them and needs no delete
    // of its own.
    for (DisplayWindow* window : m_Windows)
        delete window;
}

void Display::CreateDisplayWindow(int id)
{
    CreateDisplayWindow(id, m_Width, m_Height);
}

void Display::CreateDisplayWindow(int id, unsigned int width, unsigned int height)
{
    // The new window is not selected. Until it is cleared or written, its text length is 0 and
    // UpdateDisplay sends no text for it.
    m_Windows.push_back(new DisplayWindow(id, width, height));
}

DisplayWindow* Display::GetDisplayWindow(int id) const
{
    // The first match wins, so a second window created with the same id is not found here.
    for (DisplayWindow* window : m_Windows)
        if (window->GetId() == id)
            return window;
    return nullptr;
}

bool Display::SelectWindow(int id)
{
    // An unknown id leaves no current window, and writes then do nothing until a later selection
    // succeeds.
    m_CurrentWindow = GetDisplayWindow(id);
    if (!m_CurrentWindow)
        return false;
    UpdateDisplay(m_CurrentWindow);
    return true;
}

void Display::SetCursorPosition(unsigned int row, unsigned int column)
{
    if (m_CurrentWindow)
        m_CurrentWindow->SetCursorPosition(row, column);
}

void Display::ForceUpdate()
{
    // Skips the comparison with m_LastWindowText, so the text goes out even if unchanged. Queued
    // reverse words stay queued.
    if (m_CurrentWindow)
        SendWindowUpdate(m_CurrentWindow->GetText());
}

void Display::ClearDisplay()
{
    if (m_CurrentWindow)
        m_CurrentWindow->ClearDisplay();
    // Words still queued would otherwise be drawn over the cleared grid by the next update.
    m_ReverseWords.clear();
}

// The plain model has no panel to clear; DisplayHw sends the panel a clear command instead.
void Display::ClearHwDisplay() {}

void Display::ClearLine(unsigned int row)
{
    if (!m_CurrentWindow || row >= m_CurrentWindow->GetHeight())
        return;
    // The window clears the row its cursor is on, so the cursor has to move there first, and it
    // stays there afterwards.
    m_CurrentWindow->SetCursorPosition(row, 0);
    m_CurrentWindow->ClearLine();
}

void Display::SendLine()
{
    if (m_CurrentWindow)
        SendLine(m_CurrentWindow->GetRow());
}

void Display::SendLine(unsigned int row)
{
    if (m_CurrentWindow && row < m_CurrentWindow->GetHeight()) {
        // The width must be given: a row has no terminator of its own, and its pointer reads on to
        // the end of the grid.
        m_LineText.assign(m_CurrentWindow->GetText(row), m_CurrentWindow->GetWidth());
        SendLineUpdate(m_LineText, row);
    }
    // Words on this row are taken out while the others close up in their old order. They are sent
    // after the plain line, which would otherwise cover them, and are gone from the queue once
    // sent.
    std::vector<ReverseWord_t> onRow;
    std::vector<ReverseWord_t>::iterator keep = m_ReverseWords.begin();
    for (std::vector<ReverseWord_t>::iterator it = m_ReverseWords.begin(); it != m_ReverseWords.end(); ++it) {
        if (it->row == row)
            onRow.push_back(*it);
        else
            *keep++ = *it;
    }
    m_ReverseWords.erase(keep, m_ReverseWords.end());
    for (const ReverseWord_t& word : onRow)
        SendReverseWord(word.text, word.column, word.row);
}

void Display::SendUpdate()
{
    // With no current window, queued reverse words are still sent.
    UpdateDisplay(m_CurrentWindow);
}

void Display::UpdateDisplay(DisplayWindow* window)
{
    if (window && window->GetTextLength() > 0) {
        const std::string text(window->GetText());
        // Text equal to what was sent last is not sent again, which saves panel traffic when
        // nothing has changed.
        if (m_LastWindowText.empty() || m_LastWindowText != text) {
            m_LastWindowText = text;
            SendWindowUpdate(m_LastWindowText);
        }
    }
    // The swap empties the queue before sending, so each word is drawn once and must be queued
    // again for a later update. Words follow the window text so that it does not cover them.
    std::vector<ReverseWord_t> words;
    words.swap(m_ReverseWords);
    for (const ReverseWord_t& word : words)
        SendReverseWord(word.text, word.column, word.row);
}

int Display::WriteBlock(const std::string& text, unsigned int row, DisplayLineFormat_e format, unsigned int offset,
                        char separator)
{
    std::vector<std::string> pieces;
    // Width 20 and offset 4 split the text into pieces for 16 columns. An offset at or past the
    // width gives 0, where the unsigned subtraction could wrap to a huge number.
    m_Adjustment->SplitString(text, pieces, m_Width > offset ? m_Width - offset : 0, separator);
    for (const std::string& piece : pieces) {
        if (row >= m_Height)
            break;
        WriteLine(piece, row++, format, offset);
    }
    // Counts the pieces that did not fit too: five pieces from row 2 of a four-row display write
    // two lines and return 5.
    return static_cast<int>(pieces.size());
}

void Display::WriteChar(unsigned char c, unsigned int row, unsigned int column)
{
    if (!m_CurrentWindow)
        return;
    m_CurrentWindow->SetCursorPosition(row, column);
    m_CurrentWindow->WriteChar(c, row, column);
}

// The grid itself is not changed: the character waits in the reverse queue until the next send of
// its row or window.
void Display::WriteReverseChar(unsigned char c, unsigned int row, unsigned int column)
{
    if (m_CurrentWindow)
        SetReverseWord(std::string(1, static_cast<char>(c)), row, column);
}

void Display::WriteLine(std::string text, unsigned int row, DisplayLineFormat_e format, unsigned int offset)
{
    if (!m_CurrentWindow || row >= m_CurrentWindow->GetHeight())
        return;
    const int pad = static_cast<int>(offset);
    // Formats other than centre and right are treated as left-justified.
    if (format == DISPLAY_CENTER)
        m_Adjustment->CenterLine(text, pad);
    else if (format == DISPLAY_RIGHT)
        m_Adjustment->RightJustifyLine(text, pad);
    else
        m_Adjustment->LeftJustifyLine(text, pad);
    m_CurrentWindow->SetCursorPosition(row, 0);
    // The window pads a short text with blanks, so nothing of the row's former content remains.
    m_CurrentWindow->WriteLine(Blanked(text).c_str());
}

void Display::WriteWord(const std::string& text, unsigned int row, unsigned int column)
{
    // The range check is needed here because the window ignores a bad row or column and would
    // write the word at its previous cursor place.
    if (text.empty() || !m_CurrentWindow || row >= m_CurrentWindow->GetHeight() ||
        column >= m_CurrentWindow->GetWidth())
        return;
    m_CurrentWindow->SetCursorPosition(row, column);
    m_CurrentWindow->WriteWord(Blanked(text).c_str());
}

void Display::WriteReverseWord(const std::string& text, unsigned int row, unsigned int column)
{
    if (!text.empty() && m_CurrentWindow)
        SetReverseWord(text, row, column);
}

void Display::ClearReverseAll()
{
    m_ReverseWords.clear();
}

void Display::SetReverseWord(const std::string& text, unsigned int row, unsigned int column)
{
    if (!text.empty())
        m_ReverseWords.push_back(ReverseWord_t{Blanked(text), row, column});
}

// Turns each multi-byte UTF-8 sequence it recognises into a single '-', so that one character
// takes one column: the bytes 61 C3 A9 62 become "a-b". Other bytes from 0x80 up stay as they are.
void Display::ReplaceUnknownChars(std::string& text)
{
    std::string::size_type i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Each branch checks this count before reading ahead, so a sequence cut off at the end of
        // the text is never read past its end.
        const std::string::size_type left = text.size() - i - 1; // bytes after the lead
        std::string::size_type drop = 0;
        if (c == 0x7F) {
            text[i] = '-';
            return;
        }
        if (Between(c, 0xC2, 0xDF) && left >= 1 && Between(static_cast<unsigned char>(text[i + 1]), 0x80, 0xBF)) {
            drop = 1;
        } else if (Between(c, 0xE0, 0xEF) && left >= 2 &&
                   Between(static_cast<unsigned char>(text[i + 1]), 0xA0, 0xBF) &&
                   Between(static_cast<unsigned char>(text[i + 2]), 0x80, 0xBF)) {
            drop = 2;
        } else if (Between(c, 0xF0, 0xF4) && left >= 3 &&
                   Between(static_cast<unsigned char>(text[i + 1]), 0x90, 0xBF) &&
                   Between(static_cast<unsigned char>(text[i + 2]), 0x80, 0xBF) &&
                   Between(static_cast<unsigned char>(text[i + 3]), 0x80, 0xBF)) {
            drop = 3;
        }
        if (drop > 0) {
            text[i] = '-';
            text.erase(i + 1, drop);
        }
        ++i;
    }
}

} // namespace FP
