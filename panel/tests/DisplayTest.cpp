// The display model: what reaches a panel and when (a recording display), the grid's
// bounds, text replacement and adjustment, and the panel display's exact frames.
#include "panel/Cursor.h"
#include "panel/DisplayHw.h"
#include "panel/FpControl.h"
#include "panel/ScrollBar.h"
#include "panel/StringLine.h"
#include "panel/TextAdjustment.h"

#include "PanelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

using PanelTest::Bytes;
using PanelTest::BytesOf;
using PanelTest::CaptureDisplay;
using PanelTest::FakeAdapter;
using PanelTest::Frame;
using Lines = std::vector<std::string>;

// Displays are owned and deleted through the base.
static_assert(std::has_virtual_destructor<FP::Display>::value, "FP::Display needs a virtual destructor");

TEST(Display, WithoutASelectedWindowNothingIsWrittenOrSent)
{
    CaptureDisplay d(8, 2);
    d.Take();
    EXPECT_FALSE(d.SelectWindow(9));
    d.WriteLine("hello", 1, FP::DISPLAY_LEFT, 0);
    d.WriteWord("word", 0, 0);
    d.WriteChar('x', 0, 0);
    d.WriteReverseWord("rev", 1, 1);
    d.WriteReverseChar('r', 1, 1);
    d.ClearLine(1);
    d.SendUpdate();
    d.SendLine(1);
    d.ForceUpdate();
    EXPECT_EQ(Lines{}, d.Take());
    // Window 0 kept its blank grid.
    EXPECT_TRUE(d.SelectWindow(0));
    EXPECT_EQ(Lines{"window:" + std::string(16, ' ')}, d.Take());
}

TEST(Display, UpdatesSendTheWindowOnlyWhenChangedAndReverseWordsOnce)
{
    CaptureDisplay d(4, 2);
    d.WriteLine("ab", 1, FP::DISPLAY_LEFT, 0);
    d.WriteReverseWord("XY", 1, 2);
    d.SendUpdate();
    EXPECT_EQ((Lines{"window:    ab  ", "rev 1,2:XY"}), d.Take());
    d.SendUpdate();
    EXPECT_EQ(Lines{}, d.Take());
    d.WriteReverseChar('z', 0, 3);
    d.SendUpdate();
    EXPECT_EQ(Lines{"rev 0,3:z"}, d.Take());

    // A forced update does not count as sent whole: lines sent alone leave the window
    // due whenever it differs from what SendUpdate last sent whole.
    d.ForceUpdate();
    d.SendLine(1);
    EXPECT_EQ((Lines{"window:    ab  ", "line 1:ab  "}), d.Take());
    d.SendUpdate();
    EXPECT_EQ(Lines{}, d.Take());
    d.WriteLine("cd", 0, FP::DISPLAY_RIGHT, 0);
    d.WriteReverseChar('q', 0, 0);
    d.WriteReverseChar('w', 1, 0);
    d.SendLine(0);
    EXPECT_EQ((Lines{"line 0:  cd", "rev 0,0:q"}), d.Take());
    d.SendUpdate();
    EXPECT_EQ((Lines{"window:  cdab  ", "rev 1,0:w"}), d.Take());
}

TEST(Display, WritesStayInsideTheGrid)
{
    CaptureDisplay d(8, 2);
    // A word runs into the next row and is cut at the grid's end.
    d.WriteWord("123456789", 0, 0);
    EXPECT_EQ("12345678|9       ", d.Grid());
    d.WriteWord("abcdefghij", 1, 4);
    EXPECT_EQ("12345678|9   abcd", d.Grid());
    // From the grid's last character nothing is written; outside the grid neither.
    d.WriteWord("xy", 1, 7);
    d.WriteWord("xy", 2, 0);
    d.WriteWord("xy", 0, 8);
    d.WriteChar('!', 0, 8);
    d.WriteChar('!', 5, 1);
    d.WriteLine("zz", 2, FP::DISPLAY_LEFT, 0);
    EXPECT_EQ("12345678|9   abcd", d.Grid());

    // A line: aligned, cut at the width, blanks behind a shorter text.
    d.WriteLine("centre", 0, FP::DISPLAY_CENTER, 0);
    d.WriteLine("much too long", 1, FP::DISPLAY_LEFT, 1);
    EXPECT_EQ(" centre | much to", d.Grid());

    // Control bytes and zeros from a text are blanks in the grid, so the whole window
    // still goes out at its full length.
    d.WriteLine(std::string("a\0b\x01", 4), 0, FP::DISPLAY_LEFT, 0);
    d.WriteChar(0, 1, 1);
    d.WriteWord(std::string("\0\n", 2), 1, 6);
    EXPECT_EQ("a b     |  uch   ", d.Grid());
    d.Take();
    d.SendUpdate();
    EXPECT_EQ(Lines{"window:a b       uch   "}, d.Take());
}

TEST(DisplayWindow, WriteLineStopsAtTheEndOfAShortSource)
{
    FP::DisplayWindow w(0, 8, 1);
    w.ClearDisplay();
    w.WriteLine("xxxxxxxx");
    w.WriteLine("ab");
    EXPECT_EQ("ab      ", std::string(w.GetText(), 8));
    EXPECT_EQ(8u, w.GetTextLength());
}

TEST(Display, WriteBlockWrapsAndCountsPiecesThatDidNotFit)
{
    CaptureDisplay d(6, 2);
    EXPECT_EQ(3, d.WriteBlock("aa bb cc dd ee", 0, FP::DISPLAY_LEFT, 0, ' '));
    EXPECT_EQ("aa bb |cc dd ", d.Grid());
    EXPECT_EQ(3, d.WriteBlock("11 22 33 44 55", 1, FP::DISPLAY_RIGHT, 0, ' '));
    EXPECT_EQ("aa bb | 11 22", d.Grid());
}

TEST(Display, ReplaceUnknownChars)
{
    struct Case
    {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"a\x7F\xC3\xA9z", "a-\xC3\xA9z"},                // DEL ends the walk: the sequence stays
        {"\xC2\x80|\xDF\xBF", "-|-"},                      // 2 bytes at both range edges
        {"\xC1\x80\xE0\x80", "\xC1\x80\xE0\x80"},          // leads and followers outside the ranges
        {"\xE0\xA0\x80\xEF\xBF\xBF!", "--!"},              // 3 bytes at both edges
        {"\xE0\x9F\x80", "\xE0\x9F\x80"},                  // second byte below 0xA0
        {"\xF0\x90\x80\x80\xF4\xBF\xBF\xBF", "--"},        // 4 bytes at both edges
        {"\xF5\x90\x80\x80", "\xF5\x90\x80\x80"},          // lead above 0xF4
        {"ok\xC3", "ok\xC3"},                              // truncated sequences at the end
        {"ok\xE2\xA2", "ok\xE2\xA2"},
        {"ok\xF0\x90\x80", "ok\xF0\x90\x80"},
        {"\xC3\xA9\x7F\xC3\xA9", "--\xC3\xA9"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        FP::Display::ReplaceUnknownChars(text);
        EXPECT_EQ(c.out, text) << c.in;
    }
}

TEST(TextAdjustment, PadAlignTokenizeSplit)
{
    const FP::TextAdjustment adjust(16);
    struct Pad
    {
        std::string in;
        int how; // 0 pad, 1 left, 2 centre, 3 right
        int offset;
        std::string out;
        int result;
    } pads[] = {
        {"0123456789", 2, 0, "   0123456789   ", 3},
        {"01234567890", 2, 0, "  01234567890   ", 2},
        {"abc", 0, -2, "abc             ", 0},
        {"abc", 1, 2, "  abc           ", 0},
        {"abc", 3, 0, "             abc", 13},
        {"a text longer than sixteen", 2, 0, "a text longer than sixteen", 0}, // never cut
    };
    for (const Pad& p : pads) {
        std::string text = p.in;
        int result = 0;
        switch (p.how) {
        case 0:
            adjust.PadLine(text, p.offset);
            break;
        case 1:
            result = adjust.LeftJustifyLine(text, p.offset);
            break;
        case 2:
            result = adjust.CenterLine(text, p.offset);
            break;
        default:
            result = adjust.RightJustifyLine(text, p.offset);
            break;
        }
        EXPECT_EQ(p.out, text) << p.in << " " << p.how;
        EXPECT_EQ(p.result, result) << p.in << " " << p.how;
    }

    struct Split
    {
        std::string in;
        unsigned int maxWidth; // 0: Tokenize only
        Lines out;
    } splits[] = {
        {"a,,b", 0, {"a", "", "b"}},
        {"a,b,", 0, {"a", "b"}},
        {",a", 0, {"", "a"}},
        {"", 0, {}},
        {"ab cd ef", 6, {"ab cd", "ef"}},
        {"ab cd ef", 5, {"ab", "cd", "ef"}},
        {"tiny enormousword x", 6, {"tiny", "enormousword", "x"}},
    };
    for (const Split& s : splits) {
        Lines out;
        if (s.maxWidth == 0)
            adjust.Tokenize(s.in, ',', out);
        else
            adjust.SplitString(s.in, out, s.maxWidth, ' ');
        EXPECT_EQ(s.out, out) << s.in << " " << s.maxWidth;
    }
}

TEST(ScrollBar, MarkersShowItemsAboveAndBelowTheWindow)
{
    CaptureDisplay d(6, 4); // rows 1 to 3 show items
    FP::Cursor cursor;
    cursor.SetDisplay(&d);
    cursor.SetItemCount(5);
    cursor.SetDisplayLines(1, 3);
    FP::ScrollBar bar(&cursor, &d);
    bar.DrawBar();
    EXPECT_EQ("      |      |      |    v ", d.Grid());
    d.ClearDisplay();
    cursor.SetSelectedItem(3); // window 1..3
    bar.DrawBar();
    EXPECT_EQ("      |    ^ |      |    v ", d.Grid());
    d.ClearDisplay();
    cursor.SetSelectedItem(4); // window 2..4: nothing below
    bar.DrawBar();
    EXPECT_EQ("      |    ^ |      |      ", d.Grid());
}

namespace {

Frame F(unsigned char op, const Bytes& payload)
{
    return Frame(op, payload);
}

Frame T(const std::string& text)
{
    return Frame('T', BytesOf(text));
}

// The frames of one DisplayText.
std::vector<Frame> Text(const std::string& text, unsigned char column, unsigned char row, bool invert)
{
    std::vector<Frame> out;
    if (invert)
        out.push_back(F('R', {1}));
    out.push_back(F('X', {column}));
    out.push_back(F('Y', {row}));
    out.push_back(T(text));
    if (invert)
        out.push_back(F('R', {2}));
    return out;
}

std::vector<Frame> Join(std::initializer_list<std::vector<Frame>> parts)
{
    std::vector<Frame> out;
    for (const std::vector<Frame>& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class DisplayHwTest : public ::testing::Test
{
protected:
    FakeAdapter adapter;
    FP::FpControl control{adapter};
};

} // namespace

TEST_F(DisplayHwTest, LinesWindowsAndReverseWordsAreExactFrames)
{
    FP::DisplayHw display(control, 8, 3);
    EXPECT_EQ(std::vector<Frame>{F('0', {})}, adapter.Sent());
    adapter.ClearSent();

    // Row 0 leaves the three symbol columns alone; the other rows go out whole.
    display.WriteLine("ABCDEFGH", 0, FP::DISPLAY_LEFT, 0);
    display.WriteLine("abcdefgh", 1, FP::DISPLAY_LEFT, 0);
    display.SendLine(0);
    display.SendLine(1);
    EXPECT_EQ(Join({Text("ABCDE", 0, 0, false), Text("abcdefgh", 0, 1, false)}), adapter.Sent());
    adapter.ClearSent();

    display.WriteReverseWord("XY", 1, 2);
    display.SendUpdate();
    EXPECT_EQ(Join({Text("ABCDE", 0, 0, false), Text("abcdefgh", 0, 1, false), Text("        ", 0, 2, false),
                    {F('R', {1}), F('X', {2}), F('Y', {1}), T("XY"), F('R', {2})}}),
              adapter.Sent());
    adapter.ClearSent();

    // A window text shorter than the grid: the rows it lacks go out blank.
    display.SendWindowUpdate("12345678ijk");
    EXPECT_EQ(Join({Text("12345", 0, 0, false), Text("        ", 0, 1, false), Text("        ", 0, 2, false)}),
              adapter.Sent());
    adapter.ClearSent();

    display.SendBlankChars(3, 4, 2);
    EXPECT_EQ(Text("   ", 4, 2, false), adapter.Sent());
}

TEST_F(DisplayHwTest, SymbolsAndBoundary)
{
    FP::DisplayHw display(control, 8, 2);
    adapter.ClearSent();
    display.SendNavSymbols(0x46);
    EXPECT_EQ(Join({Text("\x83  ", 5, 0, false), Text("\x83\x7F\x81", 5, 0, false)}), adapter.Sent());
    adapter.ClearSent();
    display.SendNavSymbols(0xA1);
    EXPECT_EQ(Join({Text(" \x84\x85", 5, 0, false), Text("\x80\x84\x85", 5, 0, false)}), adapter.Sent());
    adapter.ClearSent();

    display.SendLockDisableSymbols(0x18);
    display.SendLockDisableSymbols(0x08);
    display.SendLockDisableSymbols(0x04);
    EXPECT_EQ(Join({Text("\x8A", 0, 0, false), Text("\x82", 0, 0, false), Text(" ", 0, 0, false)}), adapter.Sent());
    adapter.ClearSent();

    display.ShowBoundary();
    EXPECT_EQ(Join({Text(" ", 8, 0, true), Text(" ", 8, 1, true)}), adapter.Sent());
}

// Nothing reaches the panel outside its grid: a text cut at the last column, one past the
// grid dropped; the boundary marker alone sits just right of it.
TEST_F(DisplayHwTest, FramesStayOnTheGrid)
{
    FP::DisplayHw display(control, 8, 2);
    adapter.ClearSent();
    display.SendReverseWord("XYZ", 6, 1);
    display.SendReverseWord("Q", 8, 1);
    display.SendReverseWord("Q", 0, 2);
    display.SendBlankChars(4, 6, 0);
    EXPECT_EQ(Join({Text("XY", 6, 1, true), Text("  ", 6, 0, false)}), adapter.Sent());
}

// A text line holding more than the display shows, edited on a 32 x 4 panel: every frame the
// cursor's walk sends (both ways, round the wrap) lies on the grid.
TEST_F(DisplayHwTest, ALongTextLinesEditCursorStaysOnTheGrid)
{
    FP::DisplayHw display(control, 32, 4);
    FP::StringLine line;
    line.SetDisplay(&display);
    line.SetVariableName("Name:");
    line.SetNumItems(40);
    line.SetCurrentValue(std::string(40, 'a'));
    PanelTest::Press(line, "ENTER");
    adapter.ClearSent();
    for (const char* key : {"RIGHT", "LEFT"}) {
        for (int i = 0; i < 45; ++i) {
            PanelTest::Press(line, key);
            line.DrawLine(1);
            display.SendUpdate();
            EXPECT_LT(line.GetCursorPos(), 32 - 6) << key << " " << i;
        }
    }
    int column = -1, row = -1, texts = 0;
    for (const Frame& f : adapter.Sent()) {
        if (f.first == 'X' && !f.second.empty())
            column = f.second[0];
        else if (f.first == 'Y' && !f.second.empty())
            row = f.second[0];
        else if (f.first == 'T') {
            ++texts;
            EXPECT_LT(row, 4);
            EXPECT_LE(column + static_cast<int>(f.second.size()), 32) << "at column " << column;
        }
    }
    EXPECT_GT(texts, 45);
}
