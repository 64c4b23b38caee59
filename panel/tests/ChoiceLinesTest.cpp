// The list, select, yes/no and scroll lines: item order and keys, hidden items, the key
// written and read back, glyphs, the yes/no block, scrolling at the row's edge.
#include "panel/FpClient.h"
#include "panel/ListLine.h"
#include "panel/ScrollLine.h"
#include "panel/SelectLine.h"
#include "panel/YesNoLine.h"

#include "FrameworkServer.h"
#include "PanelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using PanelTest::CaptureDisplay;
using PanelTest::Press;
using Lines = std::vector<std::string>;

namespace {

std::vector<std::string> Items(const FP::ListLine& line, unsigned int count)
{
    std::vector<std::string> out;
    for (unsigned int i = 0; i < count; ++i)
        out.push_back(line.GetItemString(i));
    return out;
}

std::vector<std::string> Numbered(int n)
{
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i)
        out.push_back("item" + std::to_string(i));
    return out;
}

class TestSelect : public FP::SelectLine
{
public:
    void DrawCursor(int) override {}
    void EraseCursor(int) override {}
};

} // namespace

TEST(ListLine, KeysOrderItemsAsText)
{
    FP::ListLine twelve(Numbered(12), false);
    EXPECT_EQ((Lines{"item1", "item10", "item11", "item12", "item2", "item3", "item4", "item5", "item6", "item7",
                     "item8", "item9", ""}),
              Items(twelve, 13));
    EXPECT_EQ("item3", twelve.GetItemString(std::string("5")));
    EXPECT_EQ("", twelve.GetItemString(std::string("-1")));
    EXPECT_EQ("item1", twelve.GetCurrentString());
    // UP moves to the next item, wrapping; DOWN back.
    EXPECT_TRUE(Press(twelve, "ENTER UP"));
    EXPECT_EQ("item10", twelve.GetCurrentString());
    Press(twelve, "DOWN DOWN");
    EXPECT_EQ("item9", twelve.GetCurrentString());
    EXPECT_FALSE(Press(twelve, "EXIT"));
    EXPECT_EQ("item1", twelve.GetCurrentString());
    EXPECT_EQ(0, twelve.GetCursorPos());

    // An array of four texts gives three items (element 0 is not used).
    const char* texts[] = {"unused", "one", "two", "three"};
    FP::ListLine array(texts, 4);
    EXPECT_EQ((Lines{"one", "two", "three", ""}), Items(array, 4));

    // Selecting by key; an unknown key selects nothing, even where an item text is empty.
    std::map<std::string, std::string> keyed = {{"auto", "Automatic"}, {"off", ""}, {"on", "Caf\xC3\xA9"}};
    FP::ListLine words(keyed, true);
    EXPECT_EQ((Lines{"Automatic", "", "Caf-"}), Items(words, 3));
    EXPECT_TRUE(words.SetCurrentValue(std::string("on"))); // its shown text was replaced
    EXPECT_EQ("Caf-", words.GetCurrentString());
    EXPECT_EQ("on", words.GetKey());
    EXPECT_EQ("Caf\xC3\xA9", words.GetValue());
    EXPECT_FALSE(words.SetCurrentValue(std::string("unknown")));
    EXPECT_FALSE(words.SetCurrentValue(std::string("")));
    EXPECT_EQ("on", words.GetKey());
    EXPECT_TRUE(words.SetCurrentValue("Automatic"));
    EXPECT_FALSE(words.SetCurrentValue("nothing"));
    EXPECT_EQ("auto", words.GetKey());

    // No items: an empty text, drawn as "-".
    FP::ListLine empty(false);
    EXPECT_EQ("", empty.GetCurrentString());
    EXPECT_EQ("", empty.GetValue());
    CaptureDisplay display(8, 2);
    empty.SetDisplay(&display);
    empty.DrawLine(1);
    EXPECT_EQ(" -      ", display.Row(1));
}

TEST(ListLine, HiddenItems)
{
    FP::ListLine line(Numbered(4), false);
    line.SetSkipItem(2);
    line.SetSkipItem(2);
    EXPECT_FALSE(line.SetCurrentValue(1));
    EXPECT_EQ(2, line.GetItem(1));
    EXPECT_EQ(1, line.GetIndex(2));
    Press(line, "ENTER UP");
    EXPECT_EQ("item3", line.GetCurrentString());
    Press(line, "UP UP");
    EXPECT_EQ("item1", line.GetCurrentString()); // three visible items, wrapping
    Press(line, "EXIT");
    line.RemoveSkipItem(2);
    line.RemoveSkipItem(3); // not hidden: nothing
    EXPECT_TRUE(line.SetCurrentValue(1));
    Press(line, "ENTER UP ENTER");
    EXPECT_EQ("item3", line.GetCurrentString());
}

TEST(ListLine, TheCommittedKeyIsWrittenAndReadBack)
{
    PanelTest::ServerAndClient fixture;
    ASSERT_TRUE(fixture.server.Ok());
    PanelTest::FrameworkServer& server = fixture.server;
    FP::FpClient& client = fixture.client;
    CaptureDisplay display(16, 2);

    FP::ListLine line(Numbered(12), false);
    line.SetClient(&client);
    line.SetDisplay(&display);
    line.SetSuffix("!");
    line.SetDbInfo("fptChoice", "0");
    line.RefreshData();
    EXPECT_EQ("item1", line.GetCurrentString());
    // The second shown item is keyed 10: its key is written, and reads back as itself.
    Press(line, "ENTER UP");
    line.DrawLine(1);
    display.SendLine(1);
    EXPECT_EQ((Lines{"line 1:" + std::string(16, ' '), "rev 1,1:item10!"}), display.Take());
    Press(line, "ENTER");
    EXPECT_EQ("10", server.Get("fptChoice"));
    server.Set("fptChoice", "2");
    line.RefreshData();
    EXPECT_EQ("item2", line.GetCurrentString());
    line.DrawLine(1);
    EXPECT_EQ(" item2!         ", display.Row(1));
    server.Set("fptChoice", "99");
    line.RefreshData();
    EXPECT_EQ("item2", line.GetCurrentString());
    line.SetReadOnly(true);
    EXPECT_FALSE(Press(line, "ENTER"));
}

TEST(SelectLine, GlyphsAndSelection)
{
    TestSelect line;
    EXPECT_EQ("0x85", line.GetCurrentString());
    EXPECT_TRUE(Press(line, "ENTER UP"));
    EXPECT_EQ("0x84", line.GetCurrentString());
    EXPECT_EQ(0, line.GetSelection());
    EXPECT_FALSE(Press(line, "ENTER"));
    EXPECT_EQ("0x84", line.GetCurrentString());
    EXPECT_EQ(1, line.GetSelection());
    Press(line, "ENTER DOWN EXIT");
    EXPECT_EQ("0x84", line.GetCurrentString());
    EXPECT_FALSE(line.SetCurrentValue(2));
    EXPECT_TRUE(line.SetCurrentValue(0));
    EXPECT_EQ(1, line.GetSelection());

    CaptureDisplay display(6, 2);
    line.SetDisplay(&display);
    line.SetSuffix("x");
    line.DrawLine(1);
    EXPECT_EQ(std::string(" \x85x   "), display.Row(1));
    line.SetReadOnly(true);
    EXPECT_FALSE(Press(line, "ENTER"));
}

TEST(YesNoLine, CentredBlockAndImmediateChoice)
{
    CaptureDisplay display(16, 2);
    FP::YesNoLine line;
    line.SetDisplay(&display);
    EXPECT_EQ("No", line.GetCurrentString());
    line.DrawLine(1);
    display.SendLine(1);
    // (16 - 9) / 2 = 3: "Yes" at 3, "No" at 10 in reverse video.
    EXPECT_EQ((Lines{"line 1:   Yes          ", "rev 1,10:No"}), display.Take());
    EXPECT_TRUE(Press(line, "RIGHT"));
    EXPECT_EQ("Yes", line.GetCurrentString());
    EXPECT_TRUE(Press(line, "ENTER EXIT"));
    EXPECT_EQ("Yes", line.GetCurrentString());
    EXPECT_TRUE(line.SetCurrentValue(5));
    EXPECT_EQ("Yes", line.GetCurrentString());
    line.SetReadOnly(true);
    EXPECT_TRUE(Press(line, "LEFT"));
    EXPECT_EQ("Yes", line.GetCurrentString());
    line.DrawLine(1);
    EXPECT_EQ("   Yes    No    ", display.Row(1));
}

TEST(ScrollLine, ScrollsToTheEndOfTheKeptText)
{
    CaptureDisplay display(20, 3);
    std::string thirty;
    for (int i = 0; i < 30; ++i)
        thirty += static_cast<char>('a' + i % 26);
    FP::ScrollLine line;
    line.SetDisplay(&display);
    line.SetCurrentValue(thirty);
    EXPECT_EQ(3, line.GetHoverNavMask());
    EXPECT_TRUE(line.GetSendAllKeys());
    EXPECT_FALSE(Press(line, "LEFT"));
    EXPECT_EQ(0, line.GetScrollPosition());
    for (int i = 0; i < 15; ++i)
        Press(line, "RIGHT");
    EXPECT_EQ(10, line.GetScrollPosition());
    display.WriteLine("NEXT ROW", 2, FP::DISPLAY_LEFT, 0);
    line.DrawLine(1);
    // Characters 10 to 29 from column 1; the last one lands in column 0 of the next row.
    EXPECT_EQ(" " + thirty.substr(10, 19), display.Row(1));
    EXPECT_EQ(thirty.substr(29, 1) + "EXT ROW" + std::string(12, ' '), display.Row(2));
    Press(line, "UP");
    EXPECT_EQ(0, line.GetScrollPosition());

    // 300 characters keep their first 254; RIGHT held stops where the kept text ends.
    std::string long300(300, 'x');
    long300.replace(250, 4, "WXYZ");
    line.SetCurrentValue(long300);
    EXPECT_EQ(254u, line.GetCurrentString().size());
    for (int i = 0; i < 400; ++i)
        Press(line, "RIGHT");
    EXPECT_EQ(234, line.GetScrollPosition());
    line.DrawLine(1);
    EXPECT_EQ(" " + std::string(16, 'x') + "WXY", display.Row(1)); // "Z" past the display

    // A shorter text after a refresh keeps the position; the draw stops at its end.
    line.SetCurrentValue(thirty.substr(0, 25));
    line.DrawLine(1);
    EXPECT_EQ(" " + thirty.substr(5, 19), display.Row(1));
    line.SetCurrentValue(std::string("short"));
    EXPECT_EQ(2, line.GetHoverNavMask());
    line.DrawLine(1);
    EXPECT_EQ(" short              ", display.Row(1));

    // Its own label and suffix keep the overflow length in step.
    FP::ScrollLine labelled(thirty);
    labelled.SetDisplay(&display);
    labelled.SetVariableName("L:");
    labelled.SetSuffix("!!");
    labelled.SetVariableName("Lbl:");
    for (int i = 0; i < 40; ++i)
        Press(labelled, "RIGHT");
    // Overflow length 30 + 2 - 4 = 28: RIGHT while 28 - position > 21 - 1.
    EXPECT_EQ(8, labelled.GetScrollPosition());
}
