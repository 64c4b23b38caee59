// A MAC address line: six upper-case hex pairs joined by ":", edited digit by digit with
// UP/DOWN (0-9, A-F, wrapping); LEFT and RIGHT skip the colons. A commit of a
// database-active line writes the text. A text that cannot be read as a MAC address leaves
// the value unchanged. The range is kept but not used for editing.
// Threads: see BaseLine.
#pragma once

#include "panel/BaseLine.h"

#include "CMacAddress.h"

namespace FP {

class MacLine : public BaseLine
{
public:
    MacLine();
    explicit MacLine(const XP::CMacAddress& address);
    // Bound to a server variable; reads its value at once.
    MacLine(const std::string& dbName, const std::string& dbInstance);

    using BaseLine::SetCurrentValue;
    bool KeyPress(const KeyState_t& state) override;
    void KeyUp() override;
    void KeyDown() override;
    void KeyLeft() override;
    void KeyRight() override;
    bool SetCurrentValue(const std::string& value) override;
    bool SetCurrentValue(const XP::CMacAddress& address);
    std::string GetCurrentString() const override;
    void DrawCursor(int row) override;
    void EraseCursor(int row) override;

    XP::CMacAddress GetMacAddress() const { return m_Editing ? m_Pending : m_Committed; }
    void SetRange(const std::string& minimum, const std::string& maximum);
    // The edit cursor's column leaves the label out (for a value shown alone while edited).
    void SetDisplayInEditMode(bool alone) { m_DisplayInEditMode = alone; }

private:
    void Change(bool up);
    void Step(Cursor::SetCursorIndex_e step);

    XP::CMacAddress m_Committed;
    XP::CMacAddress m_Pending;
    XP::CMacAddress m_Maximum;
    XP::CMacAddress m_Minimum;
    bool m_DisplayInEditMode;
};

} // namespace FP
