// The display of the real panel. See DisplayHw.h.
#include "panel/DisplayHw.h"

#include "panel/FpControl.h"

#include <algorithm>

namespace FP {

namespace {

// The panel addresses rows and columns with one byte each.
unsigned char Byte(unsigned int v)
{
    return static_cast<unsigned char>(std::min(v, 255u));
}

// Panel character codes (the panel's own character set) by mask bit and place in the
// three-column navigation area; a second-group symbol replaces the first-group one.
struct NavSymbol_t
{
    unsigned char bit;
    unsigned int place;
    unsigned char code;
};
const NavSymbol_t kFirstGroup[] = {{0x40, 0, 131}, {0x80, 1, 132}, {0x20, 2, 133}};
const NavSymbol_t kSecondGroup[] = {{0x01, 0, 128}, {0x02, 1, 127}, {0x04, 2, 129}};
const unsigned char kSymbolLocked = 130;
const unsigned char kSymbolDisabled = 138;

} // namespace

DisplayHw::DisplayHw(FpControl& control, unsigned int width, unsigned int height)
    : Display(width, height), m_Control(control), m_Flag(false), m_NavColumn(width >= 3 ? width - 3 : 0),
      m_NavRow(0)
{
    (void)m_Flag;
    ClearHwDisplay();
}

DisplayHw::~DisplayHw() {}

void DisplayHw::Text(const std::string& text, unsigned int column, unsigned int row, bool invert)
{
    // Only what lies on the grid goes to the panel: a frame past it would draw on whatever
    // the panel has there.
    const unsigned int width = GetDisplayWidth();
    if (column >= width || row >= GetDisplayHeight() || text.empty())
        return;
    m_Control.DisplayText(text.substr(0, width - column), Byte(column), Byte(row), invert);
}

void DisplayHw::ClearHwDisplay()
{
    m_Control.ClearDisplay();
}

void DisplayHw::SendBlankChars(unsigned int count, unsigned int column, unsigned int row)
{
    Text(std::string(count, ' '), column, row, false);
}

void DisplayHw::SendLineUpdate(const std::string& text, unsigned int row)
{
    const unsigned int width = GetDisplayWidth();
    const unsigned int keep = row == 0 ? (width >= 3 ? width - 3 : 0) : width;
    Text(text.substr(0, keep), 0, row, false);
}

void DisplayHw::SendReverseWord(const std::string& text, unsigned int column, unsigned int row)
{
    Text(text, column, row, true);
}

void DisplayHw::SendWindowUpdate(const std::string& text)
{
    const unsigned int width = GetDisplayWidth();
    const unsigned int height = GetDisplayHeight();
    if (width == 0)
        return;
    const unsigned int n = std::min(static_cast<unsigned int>(text.size() / width), height);
    for (unsigned int row = 0; row < n; ++row)
        SendLineUpdate(text.substr(static_cast<std::string::size_type>(row) * width, width), row);
    for (unsigned int row = n; row < height; ++row)
        SendLineUpdate(std::string(width, ' '), row);
}

void DisplayHw::SendLockDisableSymbols(unsigned char flags)
{
    char symbol = ' ';
    if (flags & 0x10)
        symbol = static_cast<char>(kSymbolDisabled);
    else if (flags & 0x08)
        symbol = static_cast<char>(kSymbolLocked);
    Text(std::string(1, symbol), 0, 0, false);
}

void DisplayHw::SendNavSymbols(unsigned char mask)
{
    if (m_ScreenLocked)
        SendLockDisableSymbols(0x08);
    if (m_ScreenDisabled)
        SendLockDisableSymbols(0x10);
    std::string symbols(3, ' ');
    for (const NavSymbol_t& s : kFirstGroup)
        if (mask & s.bit)
            symbols[s.place] = static_cast<char>(s.code);
    Text(symbols, m_NavColumn, m_NavRow, false);
    for (const NavSymbol_t& s : kSecondGroup)
        if (mask & s.bit)
            symbols[s.place] = static_cast<char>(s.code);
    Text(symbols, m_NavColumn, m_NavRow, false);
}

void DisplayHw::ShowBoundary()
{
    // The one write meant to land off the grid: just right of it.
    for (unsigned int row = 0; row < GetDisplayHeight() && row <= 255; ++row)
        m_Control.DisplayText(" ", Byte(GetDisplayWidth()), Byte(row), true);
}

} // namespace FP
