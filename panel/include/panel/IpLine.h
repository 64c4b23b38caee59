// An IPv4 address line. Outside editing the address shows plain ("10.0.0.1"); while
// editing every octet has three digits ("010.000.000.001") and the digit under the cursor
// is changed with UP/DOWN or typed with the digit keys, keeping each octet at most 255.
// LEFT and RIGHT also clamp the address into [minimum, maximum], octet by octet; a typed
// address is clamped only by the next LEFT or RIGHT. A commit of a database-active line
// writes the plain text. A text that is not an address reads as 0.0.0.0.
// Threads: see BaseLine.
#pragma once

#include "panel/BaseLine.h"

#include "CIpAddress.h"

namespace FP {

class IpLine : public BaseLine
{
public:
    IpLine();
    // Bound to a server variable; reads its value at once.
    IpLine(const std::string& dbName, const std::string& dbInstance);

    void SetMinMax(const std::string& minimum, const std::string& maximum);

    using BaseLine::SetCurrentValue;
    bool KeyPress(const KeyState_t& state) override;
    void KeyUp() override;
    void KeyDown() override;
    void KeyLeft() override;
    void KeyRight() override;
    bool SetCurrentValue(const std::string& value) override;
    bool SetCurrentValue(int value);
    int GetCurrentNumber() const { return 0; }
    std::string GetCurrentString() const override;
    std::string GetCurrentIpString() const { return GetCurrentString(); }
    void DrawCursor(int row) override;
    void EraseCursor(int row) override;
    // A digit key typed at the cursor.
    void KeyNum(const KeyState_t& state);

private:
    // The three-digit text of the address being worked on (pending while editing).
    std::string WorkText() const;
    void Store(const std::string& text);
    static void ApplyOctetRule(std::string& text, int octetStart);
    void Change(bool up);
    void StepCursor(Cursor::SetCursorIndex_e step);
    void ClampAndMove(Cursor::SetCursorIndex_e step);

    XP::CIpAddress m_Committed;
    XP::CIpAddress m_Pending;
    XP::CIpAddress m_Maximum;
    XP::CIpAddress m_Minimum;
};

} // namespace FP
