// One character grid of the menu display. See DisplayWindow.h.
#include "panel/DisplayWindow.h"

#include <cstring>

namespace FP {

// Keeps a grid of characters row after row in one buffer, with one extra byte at the end that
// stays NUL so the grid can be read as C text. Writes go to the stored cursor or to a given cell,
// and pass through Showable first.
DisplayWindow::DisplayWindow(int id, unsigned int width, unsigned int height)
    : m_Text(static_cast<std::size_t>(width) * height + 1, '\0'), m_Id(id), m_CursorColumn(0), m_CursorRow(0),
      m_Height(height), m_Width(width)
{
}

DisplayWindow::~DisplayWindow() {}

void DisplayWindow::ClearDisplay()
{
    // The last byte is left out, as it is the terminator.
    std::memset(m_Text.data(), ' ', m_Text.size() - 1);
}

void DisplayWindow::ClearLine()
{
    if (m_CursorRow < m_Height)
        std::memset(m_Text.data() + static_cast<std::size_t>(m_CursorRow) * m_Width, ' ', m_Width);
}

void DisplayWindow::SetCursorPosition(unsigned int row, unsigned int column)
{
    // Row and column are judged separately: a bad row with a good column still moves the column.
    if (row < m_Height)
        m_CursorRow = row;
    if (column < m_Width)
        m_CursorColumn = column;
}

void DisplayWindow::WriteChar(unsigned char c)
{
    WriteChar(c, m_CursorRow, m_CursorColumn);
}

void DisplayWindow::WriteChar(unsigned char c, unsigned int column)
{
    WriteChar(c, m_CursorRow, column);
}

void DisplayWindow::WriteChar(unsigned char c, unsigned int row, unsigned int column)
{
    if (row < m_Height && column < m_Width)
        m_Text[static_cast<std::size_t>(row) * m_Width + column] = Showable(c);
}

void DisplayWindow::WriteLine(const char* source)
{
    if (m_CursorRow >= m_Height)
        return;
    char* row = m_Text.data() + static_cast<std::size_t>(m_CursorRow) * m_Width;
    unsigned int i = 0;
    // A long source is cut at the width; a null one leaves the whole row blank.
    for (; source && source[i] != '\0' && i < m_Width; ++i)
        row[i] = Showable(static_cast<unsigned char>(source[i]));
    for (; i < m_Width; ++i)
        row[i] = ' ';
}

void DisplayWindow::WriteWord(const char* word)
{
    const std::size_t size = m_Text.size() - 1;
    const std::size_t start = static_cast<std::size_t>(m_CursorRow) * m_Width + m_CursorColumn;
    if (!word || start + 1 >= size)
        return;
    // Only the end of the grid stops a word, so it can run on: "abcd" at column 18 of a 20-column
    // row puts "cd" at the start of the next row.
    for (std::size_t i = 0; word[i] != '\0' && start + i < size; ++i)
        m_Text[start + i] = Showable(static_cast<unsigned char>(word[i]));
}

const char* DisplayWindow::GetText(unsigned int row) const
{
    // A row outside the grid yields the start of the grid, not null.
    if (row >= m_Height)
        return m_Text.data();
    return m_Text.data() + static_cast<std::size_t>(row) * m_Width;
}

unsigned int DisplayWindow::GetTextLength() const
{
    return static_cast<unsigned int>(std::strlen(m_Text.data()));
}

} // namespace FP
