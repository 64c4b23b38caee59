// A free-text line of a fixed maximum length, "_" marking free positions. While editing,
// the digit and letter keys insert at the cursor, BACKSPACE and DELETE remove, SPACEBAR
// puts "_", and UP/DOWN cycle the character under the cursor through the chosen set. A
// commit of a database-active line writes the text without its trailing "_". Keys at a
// position past the text change nothing (typing keeps only what fits the row).
// Threads: see BaseLine.
#pragma once

#include "panel/BaseLine.h"

namespace FP {

class StringLine : public BaseLine
{
public:
    enum CharacterSet_e : int
    {
        CHARSET_ALPHANUMERIC = 1, // 0-9, A-Z, a-z
        CHARSET_HOSTNAME = 2,     // -, 0-9, A-Z, _, a-z
        CHARSET_ALL = 3           // every code from 0x20 to 0x7E
    };

    StringLine();

    using BaseLine::SetCurrentValue;
    bool KeyPress(const KeyState_t& state) override;
    // The text padded with "_" up to the maximum length (a longer text is kept whole).
    bool SetCurrentValue(const std::string& value) override;
    bool SetCurrentValue(int value);
    // Without the trailing "_" (empty for nothing but "_").
    std::string GetCurrentString() const override;
    int GetCurrentNumber() const;
    void DrawLine(int row) override;
    void DrawCursor(int row) override;
    void EraseCursor(int row) override;

    // The maximum length (1 to 255).
    void SetNumItems(int count);
    void SetCharacterSet(CharacterSet_e set) { m_CharacterSet = set; }

    void PutCharacter(char c);
    void PutBackspace();
    void PutDelete();
    void AlphaNumericKeyUp();
    void AlphaNumericKeyDown();
    void HostnameKeyUp();
    void HostnameKeyDown();
    void AllCharKeyUp();
    void AllCharKeyDown();

    // One step of a cycle, for any character (exposed for the tables of the tests).
    static char AlphaNumericNext(char c, bool up);
    static char HostnameNext(char c, bool up);
    static char AllCharNext(char c, bool up);

private:
    // The pending character under the cursor, or null past the text.
    char* CharAtCursor();
    void Cycle(char (*next)(char, bool), bool up);
    void Step(bool forward);

    int m_MaxLength;
    CharacterSet_e m_CharacterSet;
    std::string m_CommittedText;
    std::string m_PendingText;
};

} // namespace FP
