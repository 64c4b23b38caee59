// A Yes/No line: LEFT and RIGHT change the choice at once (no pending value); it always
// answers true to a key, so ENTER puts the menu style into edit mode. Drawn as a centred
// nine-column block with the chosen item in reverse video. Nothing is written to the
// database. Threads: see BaseLine.
#pragma once

#include "panel/BaseLine.h"

#include <string>
#include <vector>

namespace FP {

class YesNoLine : public BaseLine
{
public:
    // "Yes", "No"; "No" chosen.
    YesNoLine();

    using BaseLine::SetCurrentValue;
    bool KeyPress(const KeyState_t& state) override;
    // Does nothing; true.
    bool SetCurrentValue(const std::string& value) override;
    // Chooses the item when in range; true in every case.
    bool SetCurrentValue(int index);
    std::string GetCurrentString() const override;
    void DrawLine(int row) override;
    void DrawCursor(int row) override;
    void EraseCursor(int row) override;

    // The first item-count texts of items replace the items.
    void SetMenuItems(const std::string* items);
    void SetNumItems(int count);
    // Kept, not drawn.
    void SetDisplayLine(const std::string& text) { m_DisplayText = text; }
    int GetSelectedIndex() const { return m_Selected; }

private:
    std::vector<std::string> m_Items;
    std::string m_DisplayText;
    int m_ItemCount;
    int m_Selected;
};

} // namespace FP
