// The one concrete menu style: a title row, the visible lines below it with a '>' marker
// on the selected one, the scroll markers, UP/DOWN over the selectable lines, ENTER into
// a line's editing or to its child screen, EXIT to the exit screen.
// Threads: see MenuStyle.
#pragma once

#include "panel/MenuStyle.h"

namespace FP {

class MenuStyleBasic : public MenuStyle
{
public:
    MenuStyleBasic();
    ~MenuStyleBasic() override;

    using MenuStyle::DrawScreen;
    void DrawScreen(DrawScreen_e kind) override;
    std::string KeyPress(const KeyState_t& state) override;
    void ClearScreen() override;

    void SetOffset(int index, int offset);
    // Each visible line reloads its value.
    void RefreshData();
    // The line at index gets the label; nothing is drawn.
    void UpdateLine(const std::string& label, int index);
    void ReplaceLine(BaseLine* line, int index, const std::string& label);
    // Redraws and sends the line under the cursor, or the i-th visible line.
    void UpdateLine(bool drawCursor);
    void UpdateLine(int i, bool drawCursor);

private:
    void DrawLineAt(int item, int row, bool drawCursor);
    void SendHoverSymbols();
};

} // namespace FP
