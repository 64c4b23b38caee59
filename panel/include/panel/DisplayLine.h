// A line showing a plain text, fixed or read from a server variable; the title line of a
// menu style. ENTER toggles the editing flag (the first character then shows in reverse
// video), EXIT clears it; the text itself is never edited.
// Threads: see BaseLine.
#pragma once

#include "panel/BaseLine.h"

namespace FP {

class DisplayLine : public BaseLine
{
public:
    DisplayLine();
    explicit DisplayLine(const std::string& text);
    // Shows the variable; its value arrives with the next refresh.
    DisplayLine(const std::string& dbName, const std::string& dbInstance);

    using BaseLine::SetCurrentValue;
    bool KeyPress(const KeyState_t& state) override;
    bool SetCurrentValue(const std::string& value) override;
    bool SetCurrentValue(int value);
    std::string GetCurrentString() const override;
    void DrawCursor(int row) override;
    void EraseCursor(int row) override;

    int GetDisplayStringLength() const { return static_cast<int>(m_Text.size()); }

private:
    std::string m_Text;
};

} // namespace FP
