// The display of the real panel: whole-window updates, line updates, reverse-video words
// and the navigation and lock symbols become display commands of the panel command set
// (FpControl::DisplayText and ClearDisplay). Row 0 is sent three columns short, so the
// navigation symbols in its last three columns stay.
// Threads: the menu program's drawing thread only; the command set writes each frame whole.
#pragma once

#include "panel/Display.h"

namespace FP {

class FpControl;

class DisplayHw : public Display
{
public:
    // The display of that size; the panel's display is cleared.
    DisplayHw(FpControl& control, unsigned int width, unsigned int height);
    ~DisplayHw() override;

    void ClearHwDisplay() override;
    void SendBlankChars(unsigned int count, unsigned int column, unsigned int row) override;
    void SendLineUpdate(const std::string& text, unsigned int row) override;
    void SendReverseWord(const std::string& text, unsigned int column, unsigned int row) override;
    void SendWindowUpdate(const std::string& text) override;
    // 0x10 disabled, else 0x08 locked, else a blank, at (0, 0).
    void SendLockDisableSymbols(unsigned char flags) override;
    // Navigation symbols by mask bit (first group 0x40, 0x80, 0x20; second group 0x01,
    // 0x02, 0x04 replacing them), written twice at the navigation area.
    void SendNavSymbols(unsigned char mask) override;
    // One inverse blank right of every row: the display area's edge on a larger panel.
    void ShowBoundary();

private:
    void Text(const std::string& text, unsigned int column, unsigned int row, bool invert);

    FpControl& m_Control;
    bool m_Flag; // kept for the record layout; not used
    unsigned int m_NavColumn;
    unsigned int m_NavRow;
};

} // namespace FP
