// The sideways-scrolling line. See ScrollLine.h.
#include "panel/ScrollLine.h"

#include <algorithm>

namespace FP {

// Shows one text, cut to the room on its row, and moves a window over it with LEFT and RIGHT. The
// setters keep m_Overflow equal to the value's full length plus suffix minus label; KeyPress uses
// it to bound m_Position, and DrawLine turns m_Position into the first character shown. UP, DOWN
// and EXIT go back to the start.
ScrollLine::ScrollLine() : m_Text(), m_Position(0), m_Overflow(0)
{
    m_Editing = false;
    m_SendAllKeys = true;
    m_HoverNavMask = 3;
    m_EditNavMask = 0;
}

ScrollLine::ScrollLine(std::string text) : ScrollLine()
{
    SetCurrentValue(text);
}

ScrollLine::ScrollLine(std::string dbName, std::string dbInstance) : ScrollLine()
{
    SetDbInfo(dbName, dbInstance);
    SetCurrentValue(GetDbValue());
}

bool ScrollLine::SetCurrentValue(const std::string& value)
{
    m_HoverNavMask = static_cast<int>(value.size()) >= m_LineWidth ? 3 : 2;
    // Counts the value before the cut below: with no label or suffix, 255 characters stay whole,
    // while 300 give an overflow of 300 and a kept text of 254.
    m_Overflow = static_cast<int>(value.size()) + (m_HasSuffix ? static_cast<int>(m_Suffix.size()) : 0) -
                 (m_HasLabel ? static_cast<int>(m_Label.size()) : 0);
    m_Text = m_Overflow < 256 ? value : value.substr(0, 254);
    return true;
}

bool ScrollLine::SetCurrentValue(int value)
{
    return SetCurrentValue(std::to_string(value));
}

void ScrollLine::SetVariableName(const std::string& label)
{
    // The old label's length is given back before the new one is taken off. From 30, "L:" gives 28
    // and then "Lbl:" gives 26; without this step it would give 24.
    if (m_HasLabel)
        m_Overflow += static_cast<int>(m_Label.size());
    m_Label = label;
    m_Overflow -= static_cast<int>(m_Label.size());
    m_HasLabel = true;
}

void ScrollLine::SetSuffix(const std::string& suffix)
{
    if (m_HasSuffix)
        m_Overflow -= static_cast<int>(m_Suffix.size());
    m_Suffix = suffix;
    m_HasSuffix = true;
    m_Overflow += static_cast<int>(m_Suffix.size());
}

std::string ScrollLine::FullText() const
{
    return m_HasSuffix ? m_Text + m_Suffix : m_Text;
}

bool ScrollLine::KeyPress(const KeyState_t& state)
{
    switch (state.key) {
    case KEY_LEFT:
        if (m_Position > 0)
            --m_Position;
        break;
    case KEY_RIGHT:
        // Also bounded by the kept text: the overflow length counts a cut text whole.
        if (m_Overflow - m_Position > m_LineWidth - m_Offset &&
            m_Position < static_cast<int>(FullText().size()) - Room())
            ++m_Position;
        break;
    case KEY_UP:
    case KEY_DOWN:
    case KEY_EXIT:
        m_Position = 0;
        break;
    default:
        break;
    }
    return m_Editing;
}

void ScrollLine::DrawLine(int row)
{
    if (!m_Display || row < 0)
        return;
    WriteText(OffsetSpaces() + (m_HasLabel ? m_Label : std::string()), row, 0, false);
    const int column = GetValueColumn();
    const std::string full = FullText();
    const int room = Room();
    // A room below zero counts as 0 here, since a negative length cast to size_t would ask substr
    // for the whole rest.
    if (room < static_cast<int>(full.size())) {
        // A position kept from a longer text starts the text no later than its end allows.
        const int start = std::max(0, std::min(m_Position, static_cast<int>(full.size()) - std::max(room, 0)));
        WriteText(full.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(std::max(room, 0))), row,
                  column, false);
    } else {
        WriteText(full, row, column, false);
        // A text that fits may follow a longer one, so the rest of the row is padded over.
        PadToLineWidth(row, column + static_cast<int>(full.size()));
    }
}

void ScrollLine::DrawCursor(int) {}

void ScrollLine::EraseCursor(int) {}

} // namespace FP
