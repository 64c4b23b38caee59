// The scroll markers. See ScrollBar.h.
#include "panel/ScrollBar.h"

#include "panel/Cursor.h"
#include "panel/Display.h"

namespace FP {

// Marks a list that runs past the display: an up marker on row 1, a down marker on the bottom row.
// A missing cursor or display means nothing is drawn.
ScrollBar::ScrollBar() : ScrollBar(nullptr, nullptr) {}

ScrollBar::ScrollBar(Cursor* cursor, Display* display)
    : m_DownMarker('v'), m_UpMarker('^'), m_Cursor(cursor), m_Display(display)
{
}

void ScrollBar::DrawBar()
{
    if (!m_Cursor || !m_Display)
        return;
    const int height = static_cast<int>(m_Display->GetDisplayHeight());
    const unsigned int column = m_Display->GetDisplayWidth() >= 2 ? m_Display->GetDisplayWidth() - 2 : 0;
    const int top = m_Cursor->GetItemAtTopLine();
    if (top > 0)
        m_Display->WriteChar(m_UpMarker, 1, column);
    // Row 0 holds no item: with height 4 and top 0, three items fit and a fourth brings the
    // marker.
    if (top + height - 1 < m_Cursor->GetItemCount() && height > 0)
        m_Display->WriteChar(m_DownMarker, static_cast<unsigned int>(height - 1), column);
}

} // namespace FP
