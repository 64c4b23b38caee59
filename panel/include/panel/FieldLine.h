// The common part of the date and time lines: a value of three numeric fields shown as
// one text ("2024/05/31", "23:59:00"), edited field by field: RIGHT and LEFT jump between
// the fields, UP and DOWN change the field under the cursor with wrap-around. The
// committed text is rebuilt at construction and copied from the pending text on commit;
// the pending text is copied from the committed one when editing opens and rebuilt by UP
// and DOWN. Nothing is written to the database.
// Threads: see BaseLine.
#pragma once

#include "panel/BaseLine.h"

namespace FP {

class FieldLine : public BaseLine
{
public:
    // How one kind lays out and bounds its three fields.
    struct Layout_t
    {
        const char* format;   // printf format of the three values
        int lastIndex[2];     // last cursor index of the first and second field
        int rightLanding[3];  // where RIGHT lands from each field (the text length: wraps to 0)
        int low[3], high[3];  // UP above high gives low, DOWN below low gives high
        int textStart[3], textLength[3]; // the field's characters, drawn in reverse when edited
    };

    bool KeyPress(const KeyState_t& state) override;
    void KeyUp() override;
    void KeyDown() override;
    void KeyLeft() override;
    void KeyRight() override;
    // The committed text, also while editing.
    std::string GetCurrentString() const override;
    void DrawLine(int row) override;
    void DrawCursor(int row) override;
    void EraseCursor(int row) override;

    // Rebuild the pending / committed text from the pending / committed values.
    void UpdateTempString();
    void UpdateCurString();

protected:
    FieldLine(const Layout_t& layout, int first, int second, int third);

    // The committed value of a field; stored only inside [lowest, highest].
    int GetField(int field) const { return m_Committed[field]; }
    void SetField(int field, int value, int lowest, int highest);

private:
    int FieldAt(int index) const;
    void Change(int delta);

    const Layout_t& m_Layout;
    std::string m_CommittedText;
    std::string m_PendingText;
    int m_Committed[3];
    int m_Pending[3];
};

} // namespace FP
