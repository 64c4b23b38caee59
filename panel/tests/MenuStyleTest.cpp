// The basic menu style on a recording display: drawing, the line cursor over selectable
// lines, editing, child and exit screens.
#include "panel/DisplayLine.h"
#include "panel/MenuStyleBasic.h"

#include "PanelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

using PanelTest::CaptureDisplay;
using PanelTest::TestLine;
using Lines = std::vector<std::string>;

// Styles are owned and deleted through the base.
static_assert(std::has_virtual_destructor<FP::MenuStyle>::value, "FP::MenuStyle needs a virtual destructor");

namespace {

FP::KeyState_t Key(FP::Key_e key)
{
    return FP::KeyState_t{key, FP::KEY_STATE_DOWN};
}

std::string Pad(const std::string& row, std::size_t width = 16)
{
    return row + std::string(width > row.size() ? width - row.size() : 0, ' ');
}

class MenuStyleTest : public ::testing::Test
{
protected:
    MenuStyleTest() { style.SetDisplay(&display); }

    // Adds display lines with these texts (and returns the last one).
    FP::DisplayLine* AddDisplayLines(std::initializer_list<const char*> texts)
    {
        FP::DisplayLine* line = nullptr;
        for (const char* t : texts)
            style.AddLine(line = new FP::DisplayLine(t));
        return line;
    }
    // The row of the marker, -1 when none is drawn.
    int MarkerRow()
    {
        for (unsigned int r = 0; r < display.GetDisplayHeight(); ++r)
            if (display.Row(r)[0] == '>')
                return static_cast<int>(r);
        return -1;
    }

    CaptureDisplay display{16, 4}; // title row and three line rows
    FP::MenuStyleBasic style;
};

} // namespace

TEST_F(MenuStyleTest, FullDrawAndLinesOnlyDraw)
{
    style.SetTitle("Menu");
    AddDisplayLines({"one", "two"});
    style.DrawScreen(FP::DRAW_SCREEN_ALL);
    EXPECT_EQ(Pad("      Menu") + "|" + Pad(">one") + "|" + Pad(" two") + "|" + Pad(""), display.Grid());
    EXPECT_EQ((Lines{"nav 6", "window:" + Pad("      Menu") + Pad(">one") + Pad(" two") + Pad("")}), display.Take());

    // Lines only: the title row is left as it is and the display is not cleared.
    display.WriteLine("kept", 0, FP::DISPLAY_LEFT, 0);
    display.WriteLine("kept", 3, FP::DISPLAY_LEFT, 0);
    style.DrawScreen(FP::DRAW_SCREEN_LINES);
    EXPECT_EQ(Pad("kept") + "|" + Pad(">one") + "|" + Pad(" two") + "|" + Pad("kept"), display.Grid());

    // Without a title the full draw leaves row 0 blank.
    FP::MenuStyleBasic untitled;
    untitled.SetDisplay(&display);
    untitled.AddLine(new FP::DisplayLine("x"));
    untitled.DrawScreen(FP::DRAW_SCREEN_ALL);
    EXPECT_EQ(Pad("") + "|" + Pad(">x") + "|" + Pad("") + "|" + Pad(""), display.Grid());
}

TEST_F(MenuStyleTest, WithoutLinesOnlyTheFrameIsDrawn)
{
    style.SetTitle("Empty");
    display.WriteLine("old", 2, FP::DISPLAY_LEFT, 0);
    style.DrawScreen(FP::DRAW_SCREEN_ALL);
    EXPECT_EQ(Pad("      Empty") + "|" + Pad("") + "|" + Pad("") + "|" + Pad(""), display.Grid());
    EXPECT_EQ(Lines{"window:" + Pad("      Empty") + Pad("") + Pad("") + Pad("")}, display.Take());
    for (FP::Key_e k : {FP::KEY_UP, FP::KEY_DOWN, FP::KEY_ENTER, FP::KEY_LEFT})
        EXPECT_EQ(FP::NO_SCREEN, style.KeyPress(Key(k)));
    EXPECT_FALSE(style.GetEditEnabled());
}

TEST_F(MenuStyleTest, UpAndDownWrapScrollAndSkipAnUnselectableLineOnce)
{
    style.SetTitle("T");
    AddDisplayLines({"a", "b", "c", "d", "e"});
    style.GetBaseLine(1)->SetSelectable(false);
    style.DrawScreen(FP::DRAW_SCREEN_ALL);
    EXPECT_EQ(1, MarkerRow());
    EXPECT_EQ("    v ", display.Row(3).substr(10)); // more lines below

    struct Step
    {
        FP::Key_e key;
        int index, markerRow;
        const char* rows; // rows 1 to 3, the column after the marker
    } steps[] = {
        {FP::KEY_DOWN, 2, 3, "abc"}, // b is shown but skipped
        {FP::KEY_DOWN, 3, 3, "bcd"}, // the window scrolls
        {FP::KEY_DOWN, 4, 3, "cde"},
        {FP::KEY_DOWN, 0, 1, "abc"}, // wraps to the top
        {FP::KEY_UP, 4, 3, "cde"},   // and back to the bottom
        {FP::KEY_UP, 3, 2, "cde"},
        {FP::KEY_UP, 2, 1, "cde"},
        {FP::KEY_UP, 0, 1, "abc"}, // b skipped again
    };
    for (const Step& s : steps) {
        EXPECT_EQ(FP::NO_SCREEN, style.KeyPress(Key(s.key)));
        EXPECT_EQ(s.index, style.GetCursorIndex()) << s.key << " " << s.index;
        EXPECT_EQ(s.markerRow, MarkerRow()) << s.key << " " << s.index;
        std::string rows;
        for (unsigned int r = 1; r <= 3; ++r)
            rows += display.Row(r)[1];
        EXPECT_EQ(s.rows, rows) << s.key << " " << s.index;
    }
    style.KeyPress(Key(FP::KEY_DOWN));
    style.KeyPress(Key(FP::KEY_DOWN));
    style.KeyPress(Key(FP::KEY_DOWN));
    EXPECT_EQ("    ^ ", display.Row(1).substr(10));
    EXPECT_EQ(std::string::npos, display.Row(3).find('v'));
}

TEST_F(MenuStyleTest, EnterEditsOrOpensAChildAndExitLeaves)
{
    style.SetExitScreen("Main");
    TestLine* edited = new TestLine("v");
    style.AddLine(edited, "Val:");
    style.AddLine(new TestLine("w"), "", "Child");
    style.DrawScreen(FP::DRAW_SCREEN_ALL);
    display.Take();

    // ENTER hands the key to the line, which starts editing; keys then go to it.
    EXPECT_EQ(FP::NO_SCREEN, style.KeyPress(Key(FP::KEY_ENTER)));
    EXPECT_TRUE(style.GetEditEnabled());
    EXPECT_TRUE(edited->GetEditing());
    EXPECT_EQ(FP::NO_SCREEN, style.KeyPress(Key(FP::KEY_UP)));
    EXPECT_EQ(FP::NO_SCREEN, style.KeyPress(Key(FP::KEY_DOWN)));
    EXPECT_EQ(0, style.GetCursorIndex());
    EXPECT_EQ("v+", edited->GetCurrentString());
    // While editing, a draw redraws only that line, with the marker erased.
    display.Take();
    style.DrawScreen(FP::DRAW_SCREEN_ALL);
    EXPECT_EQ((Lines{"line 1:" + Pad(" Val:v+"), "rev 1,5:v", "nav 0"}), display.Take());
    // EXIT while editing ends editing and stays on this screen.
    EXPECT_EQ(FP::NO_SCREEN, style.KeyPress(Key(FP::KEY_EXIT)));
    EXPECT_FALSE(style.GetEditEnabled());
    EXPECT_FALSE(edited->GetEditing());
    EXPECT_EQ(Pad(">Val:v+"), display.Row(1));
    EXPECT_EQ("Main", style.KeyPress(Key(FP::KEY_EXIT)));

    // A line leading to a child screen is not edited: ENTER names the child.
    style.KeyPress(Key(FP::KEY_DOWN));
    EXPECT_EQ("Child", style.KeyPress(Key(FP::KEY_ENTER)));
    EXPECT_FALSE(style.GetEditEnabled());

    // SetEditEnabled toggles through ENTER, so the line decides.
    style.KeyPress(Key(FP::KEY_UP));
    style.SetEditEnabled(true);
    EXPECT_TRUE(style.GetEditEnabled());
    EXPECT_TRUE(edited->GetEditing());
    edited->calls.clear();
    style.SetEditEnabled(true);
    EXPECT_EQ(Lines{}, edited->calls);
    style.SetEditEnabled(false);
    EXPECT_FALSE(edited->GetEditing());
    edited->SetReadOnly(true);
    style.SetEditEnabled(true);
    EXPECT_FALSE(style.GetEditEnabled());
}

TEST_F(MenuStyleTest, ALineWantingEveryKeyGetsItFirst)
{
    TestLine* greedy = new TestLine("g");
    greedy->SetSendAllKeys(true);
    style.AddLine(greedy);
    style.AddLine(new TestLine("h"));
    style.DrawScreen(FP::DRAW_SCREEN_ALL);
    style.KeyPress(Key(FP::KEY_LEFT));
    style.KeyPress(Key(FP::KEY_DOWN));
    // Each key first goes to the line, which is redrawn; then the style handles it (DOWN
    // moves on and redraws the screen).
    EXPECT_EQ((Lines{"erase 1", "left", "erase 1", "down", "erase 1", "erase 1"}), greedy->calls);
    EXPECT_EQ(1, style.GetCursorIndex());
}

TEST_F(MenuStyleTest, AllLinesUnselectableStillDraws)
{
    // The search for a selectable line tries each item once: the marker comes back to the
    // first line, the scroll cursor (whose index never moves) scrolls as far as it can.
    struct Case
    {
        FP::CursorType_e type;
        char firstShown;
    } cases[] = {{FP::CURSOR_SCROLL, 'q'}, {FP::CURSOR_MARKER, 'p'}};
    for (const Case& c : cases) {
        const FP::CursorType_e type = c.type;
        FP::MenuStyleBasic s;
        s.SetDisplay(&display);
        s.SetCursorType(type);
        for (const char* t : {"p", "q", "r", "s"}) {
            FP::DisplayLine* line = new FP::DisplayLine(t);
            line->SetSelectable(false);
            s.AddLine(line);
        }
        s.DrawScreen(FP::DRAW_SCREEN_ALL);
        EXPECT_EQ(c.firstShown, display.Row(1)[1]) << type;
        s.KeyPress(Key(FP::KEY_DOWN));
        s.KeyPress(Key(FP::KEY_UP));
    }
}

TEST_F(MenuStyleTest, LinesGetTheClientDisplayLabelAndFirstValue)
{
    TestLine* line = new TestLine("x");
    style.AddLine(line, "Label:");
    EXPECT_EQ("Label:", line->GetVariableName());
    EXPECT_EQ(1, style.Count());
    EXPECT_EQ("x", style.GetCurrentValue(0));
    EXPECT_EQ("", style.GetCurrentValue(1));
    EXPECT_EQ("", style.GetCurrentValue(-1));

    // Hiding a line and adding another keeps indexes apart.
    TestLine* second = new TestLine("y");
    style.AddLine(second);
    style.SkipLine(line);
    EXPECT_FALSE(style.IsLiveLineActive(line));
    TestLine* third = new TestLine("z");
    style.AddLine(third);
    EXPECT_EQ(2, style.GetLineIndex(third));
    style.UseLine(line);
    EXPECT_EQ(3, style.Count());
    EXPECT_EQ("x", style.GetCurrentValue(0));
    EXPECT_EQ("z", style.GetCurrentValue(2));
    style.RemoveLines();
    EXPECT_EQ(0, style.GetTotalLines());
    style.DrawScreen(FP::DRAW_SCREEN_ALL);
}
