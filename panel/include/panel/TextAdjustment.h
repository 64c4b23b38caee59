// Padding, alignment and word wrap of display texts to a fixed width. Nothing here cuts a
// text: the display model cuts what it writes to its rows.
// Threads: a plain value; no shared state.
#pragma once

#include <string>
#include <vector>

namespace FP {

class TextAdjustment
{
public:
    explicit TextAdjustment(int width) : m_Width(width) {}

    // count blanks in front (none when count is negative), then blanks behind up to the width.
    void PadLine(std::string& text, int count) const;
    // Each pads with the offset plus the alignment's lead and returns that lead.
    int LeftJustifyLine(std::string& text, int offset) const;
    int CenterLine(std::string& text, int offset) const;
    int RightJustifyLine(std::string& text, int offset) const;

    // The pieces between separators as a stream reader splitting at it gives them: empty
    // pieces between adjacent separators, none after a final separator.
    void Tokenize(const std::string& text, char separator, std::vector<std::string>& out) const;
    // Word wrap: a line of several words stays below maxWidth; a longer word stands alone.
    void SplitString(const std::string& text, std::vector<std::string>& out, unsigned int maxWidth,
                     char separator) const;

    int GetWidth() const { return m_Width; }

private:
    int m_Width;
};

} // namespace FP
