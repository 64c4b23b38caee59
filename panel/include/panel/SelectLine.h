// A line choosing one of two panel glyphs (0x85, then 0x84) with UP and DOWN; ENTER
// toggles editing (committing on the way out), EXIT drops the choice. Nothing is written
// to the database. Abstract: the edit cursor's drawing is the derived line's.
// Threads: see BaseLine.
#pragma once

#include "panel/BaseLine.h"

#include <vector>

namespace FP {

class SelectLine : public BaseLine
{
public:
    SelectLine();

    using BaseLine::SetCurrentValue;
    bool KeyPress(const KeyState_t& state) override;
    // Does nothing; true.
    bool SetCurrentValue(const std::string& value) override;
    bool SetCurrentValue(int index);
    // "0x85" or "0x84": the glyph code of the pending (editing) or committed index.
    std::string GetCurrentString() const override;
    void DrawLine(int row) override;

    // The committed index as of the last ENTER or EXIT.
    int GetSelection() const { return m_Selection; }
    void SetNumItems(int count);
    void KeyPressUp();
    void KeyPressDown();

private:
    std::vector<unsigned char> m_Glyphs;
    int m_GlyphCount;
    int m_Committed;
    int m_Pending;
    int m_Selection;
};

} // namespace FP
