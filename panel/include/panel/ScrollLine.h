// A line showing a text longer than the row, scrolled sideways: the menu style gives it
// every key; RIGHT scrolls on while text remains beyond the row, LEFT back, UP, DOWN and
// EXIT return to the start. A text whose overflow length reaches 256 is kept as its first
// 254 characters; scrolling and drawing stop at the end of the kept text.
// Threads: see BaseLine.
#pragma once

#include "panel/BaseLine.h"

namespace FP {

class ScrollLine : public BaseLine
{
public:
    ScrollLine();
    explicit ScrollLine(std::string text);
    // Bound to a server variable; reads its value at once.
    ScrollLine(std::string dbName, std::string dbInstance);

    using BaseLine::SetCurrentValue;
    bool KeyPress(const KeyState_t& state) override;
    bool SetCurrentValue(const std::string& value) override;
    bool SetCurrentValue(int value);
    int GetCurrentNumber() const { return static_cast<int>(m_Text.size()); }
    std::string GetCurrentString() const override { return m_Text; }
    void DrawLine(int row) override;
    void DrawCursor(int row) override;
    void EraseCursor(int row) override;

    // These keep the overflow length in step; the base versions (through a BaseLine)
    // change only the label or the suffix.
    void SetVariableName(const std::string& label);
    void SetSuffix(const std::string& suffix);

    int GetScrollPosition() const { return m_Position; }

private:
    // The kept text and the suffix (when set), as drawn.
    std::string FullText() const;
    int Room() const { return m_LineWidth - GetValueColumn(); }

    std::string m_Text;
    int m_Position;
    int m_Overflow;
};

} // namespace FP
