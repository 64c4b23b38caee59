// Padding, alignment and word wrap. See TextAdjustment.h.
#include "panel/TextAdjustment.h"

#include <algorithm>
#include <sstream>

namespace FP {

// Fits text to m_Width by adding spaces, and breaks long text into lines at a separator. The three
// alignments work out the leading spaces and leave both ends to PadLine, which fills up to m_Width
// but does not cut.
void TextAdjustment::PadLine(std::string& text, int count) const
{
    if (count > 0)
        text.insert(0, static_cast<std::string::size_type>(count), ' ');
    if (m_Width > 0 && text.size() < static_cast<std::string::size_type>(m_Width))
        text.append(static_cast<std::string::size_type>(m_Width) - text.size(), ' ');
}

int TextAdjustment::LeftJustifyLine(std::string& text, int offset) const
{
    PadLine(text, offset);
    return 0;
}

int TextAdjustment::CenterLine(std::string& text, int offset) const
{
    // Capped at the width, so an overlong text gets a pad of 0. For width 10, "abcd" gets 3 spaces
    // on each side; the returned pad leaves out the offset.
    const int k = static_cast<int>(std::min<std::string::size_type>(text.size(), std::max(m_Width, 0)));
    const int pad = (m_Width - k) / 2;
    PadLine(text, offset + pad);
    return pad;
}

int TextAdjustment::RightJustifyLine(std::string& text, int offset) const
{
    const int k = static_cast<int>(std::min<std::string::size_type>(text.size(), std::max(m_Width, 0)));
    PadLine(text, m_Width + offset - k);
    return m_Width - k;
}

void TextAdjustment::Tokenize(const std::string& text, char separator, std::vector<std::string>& out) const
{
    std::istringstream in(text);
    std::string piece;
    while (std::getline(in, piece, separator))
        out.push_back(piece);
}

void TextAdjustment::SplitString(const std::string& text, std::vector<std::string>& out, unsigned int maxWidth,
                                 char separator) const
{
    std::vector<std::string> words;
    Tokenize(text, separator, words);
    std::string line;
    for (const std::string& word : words) {
        // A joined line stays below maxWidth: at 10, words of 4 and 4 share a line (9), while 4
        // and 5 (10) do not. A single longer word goes out whole.
        if (!line.empty() && word.size() + line.size() + 1 >= maxWidth) {
            out.push_back(line);
            line.clear();
        }
        if (!line.empty())
            line += separator;
        line += word;
    }
    if (!line.empty())
        out.push_back(line);
}

} // namespace FP
