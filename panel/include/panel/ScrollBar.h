// The scroll markers at the right edge of the menu: '^' in row 1 when items lie above the
// window, 'v' in the last row when items lie below it. Written into the display's grid.
// Threads: the menu program's drawing thread only.
#pragma once

namespace FP {

class Cursor;
class Display;

class ScrollBar
{
public:
    ScrollBar();
    ScrollBar(Cursor* cursor, Display* display);

    void SetCursor(Cursor* cursor) { m_Cursor = cursor; }
    void SetDisplay(Display* display) { m_Display = display; }
    void DrawBar();

private:
    unsigned char m_DownMarker;
    unsigned char m_UpMarker;
    Cursor* m_Cursor;   // not owned
    Display* m_Display; // not owned
};

} // namespace FP
