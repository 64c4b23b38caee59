// The menu line model: the cursor's stepping and drawing, the line container's two lists,
// a line's default drawing and its database value.
#include "panel/Cursor.h"
#include "panel/FpClient.h"
#include "panel/LineContainer.h"

#include "FrameworkServer.h"
#include "PanelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using PanelTest::CaptureDisplay;
using PanelTest::TestLine;
using Lines = std::vector<std::string>;

namespace {

// index,position,top after the steps, and the last step's result.
std::string Steps(FP::Cursor& c, const std::string& steps, bool& last)
{
    for (char s : steps) {
        switch (s) {
        case 'N':
            last = c.SetCursorPosition(FP::Cursor::INDEX_NEXT);
            break;
        case 'P':
            last = c.SetCursorPosition(FP::Cursor::INDEX_PREVIOUS);
            break;
        case 'U':
            last = c.MoveCursorUp();
            break;
        case 'D':
            last = c.MoveCursorDown();
            break;
        // SelectLastPos gives no result here, so `last` keeps whatever the caller put in it; the
        // "L" rows below expect the false that the loop sets.
        case 'L':
            c.SelectLastPos();
            break;
        default:
            break;
        }
    }
    return std::to_string(c.GetCursorIndex()) + "," + std::to_string(c.GetCursorPosition()) + "," +
           std::to_string(c.GetItemAtTopLine());
}

} // namespace

TEST(Cursor, Stepping)
{
    // In the marker rows, position = top + index - top item. Four N on 5 items in rows 1 to 4 give
    // index 4 and top item 1, hence position 1 + 4 - 1 = 4. The last step's result there tells
    // whether the top item moved, not whether the cursor did: P on 3 items wraps to index 2 but
    // returns false, because all three fit and the top item stays 0. L goes to the last row of the
    // window, index 3 of 5, not to the last item.
    struct Case
    {
        FP::CursorType_e type;
        int items, top, bottom;
        const char* steps;
        const char* state; // index,position,top item
        bool last;
    } cases[] = {
        {FP::CURSOR_MARKER, 5, 1, 4, "NNN", "3,4,0", false},
        {FP::CURSOR_MARKER, 5, 1, 4, "NNNN", "4,4,1", true},
        {FP::CURSOR_MARKER, 5, 1, 4, "NNNNN", "0,1,0", true},
        {FP::CURSOR_MARKER, 5, 1, 4, "P", "4,4,1", true},
        {FP::CURSOR_MARKER, 3, 1, 4, "P", "2,3,0", false},
        {FP::CURSOR_MARKER, 5, 1, 4, "L", "3,4,0", false},
        {FP::CURSOR_MARKER, 1, 1, 4, "L", "0,1,0", false},
        {FP::CURSOR_MARKER, 5, 1, 4, "DDU", "1,2,0", false},
        {FP::CURSOR_NONE, 5, 1, 4, "U", "4,4,1", true},
        {FP::CURSOR_SCROLL, 5, 1, 3, "D", "0,1,1", true},
        {FP::CURSOR_SCROLL, 5, 1, 3, "DDD", "0,1,2", false},
        {FP::CURSOR_SCROLL, 5, 1, 3, "U", "0,1,0", false},
        {FP::CURSOR_SCROLL_FREE, 5, 1, 3, "U", "0,1,0", false},
        {FP::CURSOR_SCROLL_FREE, 5, 1, 3, "DDD", "0,1,2", true}, // display of 4 rows: 2 + 4 - 1 > 5 stops it
    };
    CaptureDisplay display(8, 4);
    for (const Case& k : cases) {
        // A new cursor for each row, since index, position and top item carry over from step to
        // step.
        FP::Cursor c;
        c.SetDisplay(&display);
        c.SetCursorType(k.type);
        c.SetItemCount(k.items);
        c.SetDisplayLines(k.top, k.bottom);
        bool last = false;
        // Steps fills `last` while this comparison is evaluated, so the check of the result has to
        // come second.
        EXPECT_EQ(k.state, Steps(c, k.steps, last)) << k.type << " " << k.items << " " << k.steps;
        EXPECT_EQ(k.last, last) << k.type << " " << k.items << " " << k.steps;
    }

    // Fewer items than the index: back to the first item.
    FP::Cursor c;
    c.SetItemCount(5);
    c.SetDisplayLines(1, 4);
    bool last = false;
    Steps(c, "NNN", last);
    // The three steps above left the index at 3, which no longer exists among 2 items. The
    // position returns to 1, the first row given to SetDisplayLines, and not to 0.
    c.SetItemCount(2);
    EXPECT_EQ(0, c.GetCursorIndex());
    EXPECT_EQ(1, c.GetCursorPosition());
    EXPECT_EQ(2, c.GetTotalLines());
}

TEST(Cursor, Drawing)
{
    // Grid joins the rows with '|', so the four blocks of six characters are rows 0 to 3.
    CaptureDisplay display(6, 4);
    FP::Cursor c;
    c.SetDisplay(&display);
    c.SetItemCount(3);
    c.SetDisplayLines(1, 3);
    c.DrawCursor(0, "");
    // The step moves the cursor from row 1 to row 2. The grid checked after the second draw also
    // proves that the mark left in row 1 has been taken away.
    c.SetCursorPosition(FP::Cursor::INDEX_NEXT);
    c.DrawCursor(0, "");
    EXPECT_EQ("      |      |>     |      ", display.Grid());
    c.EraseCursor(0);
    EXPECT_EQ("      |      |      |      ", display.Grid());

    // The edit cursor: the character under the index, reverse, from the given column.
    FP::Cursor edit;
    edit.SetDisplay(&display);
    edit.SetCursorType(FP::CURSOR_REVERSE);
    edit.SetItemCount(4);
    // Here index and row are set directly: index 2, row 3. Drawn from column 1, the character
    // lands in column 1 + 2 = 3, and "abcd"[2] is 'c', which gives "rev 3,3:c" as row, column and
    // character.
    edit.SetCursorPosition(2, 3);
    edit.DrawCursor(1, "abcd");
    edit.SetCursorPosition(3, 3);
    edit.DrawCursor(1, "ab"); // past the text: nothing
    edit.EraseCursor(0);
    display.SendUpdate();
    // The last record is still the 'c' of the first draw, so the draw at index 3 of the
    // two-character text added no reverse cell after it.
    EXPECT_EQ("rev 3,3:c", display.Take().back());
    // Reverse cells are recorded apart from the grid's text, so the grid stays blank although 'c'
    // was drawn.
    EXPECT_EQ("      |      |      |      ", display.Grid());
}

namespace {

// "live: 0:a 2:c | full: 0:a 1:b 2:c" with the lines' values.
std::string State(const FP::LineContainer& c)
{
    std::string out = "live:";
    for (int i = 0; i < c.GetNumLiveLines(); ++i)
        out += " " + std::to_string(c.GetLineIndex(i)) + ":" + c.GetLiveLine(i)->GetCurrentString();
    out += " | full:";
    for (int i = 0; i < c.GetNumTotalLines(); ++i)
        out += " " + c.GetLine(i)->GetCurrentString();
    return out;
}

struct Container
{
    Container()
    {
        for (const char* v : {"a", "b", "c"})
            c.AddLine(new TestLine(v, &destroyed), c.GetNumTotalLines());
    }
    // Declared before the container on purpose: members are destroyed in reverse order, and the
    // container deletes its lines when it goes, which still count into this variable.
    int destroyed = 0;
    FP::LineContainer c;
};

} // namespace

TEST(LineContainer, SkipUseInsertRemoveReplace)
{
    {
        Container k;
        EXPECT_TRUE(k.c.SkipLine(1));
        // Skipping twice reports false because nothing changes, whereas UseLine on a line already
        // live still reports true and fails only for an index outside the full list.
        EXPECT_FALSE(k.c.SkipLine(1));
        EXPECT_EQ("live: 0:a 2:c | full: a b c", State(k.c));
        EXPECT_TRUE(k.c.UseLine(1));
        EXPECT_TRUE(k.c.UseLine(1));
        EXPECT_FALSE(k.c.UseLine(3));
        EXPECT_EQ("live: 0:a 1:b 2:c | full: a b c", State(k.c));
        k.c.SkipLine(0);
        k.c.SkipLine(2);
        k.c.UseAllLines();
        EXPECT_EQ("live: 0:a 1:b 2:c | full: a b c", State(k.c));
    }
    {
        Container k;
        int xGone = 0;
        TestLine* x = new TestLine("x", &xGone);
        // InsertLine needs the index of an existing line, so 3 is refused with three lines,
        // although AddLine accepts the count as its position. A refused line stays with the
        // caller, which is why x can be used again below.
        EXPECT_FALSE(k.c.InsertLine(x, 3));
        EXPECT_FALSE(k.c.InsertLine(x, -1));
        // The skipped state belongs to the line, not to its index: after the insertion c has moved
        // from 2 to 3 and is still missing from the live list.
        k.c.SkipLine(2);
        ASSERT_TRUE(k.c.InsertLine(x, 1));
        EXPECT_EQ("live: 0:a 1:x 2:b | full: a x b c", State(k.c));
        // The inserted line opens no unnamed screen.
        EXPECT_EQ(FP::NO_SCREEN, k.c.GetChildMenu(1));
        EXPECT_TRUE(k.c.UseLine(3));
        EXPECT_TRUE(k.c.RemoveLine(1));
        EXPECT_EQ("live: 0:a 1:b 2:c | full: a b c", State(k.c));
        // RemoveLine hands the line back without destroying it, so the test deletes x itself.
        EXPECT_EQ(0, xGone);
        EXPECT_FALSE(k.c.RemoveLine(3));
        delete x;
    }
    {
        Container k;
        int yGone = 0;
        k.c.SkipLine(1);
        EXPECT_TRUE(k.c.ReplaceLine(new TestLine("y", &yGone), 2));
        EXPECT_EQ(1, k.destroyed);
        EXPECT_EQ("live: 0:a 2:y | full: a b y", State(k.c));
        EXPECT_FALSE(k.c.ReplaceLine(nullptr, 3));
        // EmptyContainer forgets its lines without deleting them. The pointers must be collected
        // beforehand, or nothing could free them afterwards.
        std::vector<FP::BaseLine*> held;
        for (int i = 0; i < k.c.GetNumTotalLines(); ++i)
            held.push_back(k.c.GetLine(i));
        EXPECT_TRUE(k.c.EmptyContainer());
        EXPECT_EQ("live: | full:", State(k.c));
        EXPECT_EQ(1, k.destroyed);
        EXPECT_EQ(0, yGone);
        for (FP::BaseLine* line : held)
            delete line;
        EXPECT_EQ(1, yGone);
    }
    // Lives outside the block so that it can be read after the container is gone; the final check
    // shows that the container's destructor deleted the line "d".
    int destroyed = 0;
    {
        Container k;
        TestLine foreign;
        k.c.AddLine(new TestLine("d", &destroyed), 3, "Child");
        EXPECT_EQ("Child", k.c.GetChildMenu(3));
        EXPECT_EQ(FP::NO_SCREEN, k.c.GetChildMenu(0));
        EXPECT_EQ(FP::NO_SCREEN, k.c.GetChildMenu(-1));
        EXPECT_EQ(FP::NO_SCREEN, k.c.GetChildMenu(4));
        EXPECT_EQ(nullptr, k.c[4]);
        EXPECT_EQ(nullptr, k.c.GetLine(-1));
        // The overload taking a live slot answers 0 when out of range, which cannot be told from
        // the first line. The overload taking a pointer answers -1 for a line it does not hold.
        EXPECT_EQ(0, k.c.GetLineIndex(7));
        EXPECT_EQ(-1, k.c.GetLineIndex(&foreign));
        EXPECT_EQ(-1, k.c.GetLiveLineIndex(&foreign));
        EXPECT_EQ(2, k.c.GetLiveLineIndex(k.c.GetLine(2)));
        k.c.SkipLine(2);
        // A skipped line has no live index but keeps its index in the full list.
        EXPECT_EQ(-1, k.c.GetLiveLineIndex(k.c.GetLine(2)));
        EXPECT_EQ(2, k.c.GetLineIndex(k.c.GetLine(2)));
    }
    EXPECT_EQ(1, destroyed);
}

TEST(BaseLine, DefaultDrawing)
{
    CaptureDisplay display(10, 3);
    TestLine line("xyz");
    line.SetDisplay(&display);
    // One more than the 10 columns of the display; the PaddedRow test shows what becomes of the
    // extra column.
    EXPECT_EQ(11, line.LineWidth());
    line.DrawLine(1);
    EXPECT_EQ(" xyz      ", display.Row(1));
    line.SetVariableName("abc");
    line.SetSuffix("dB");
    line.DrawLine(1);
    // Label, value and suffix are joined without separators from column 1, leaving column 0 blank.
    EXPECT_EQ(" abcxyzdB ", display.Row(1));
    line.SetAlignment(FP::DISPLAY_RIGHT);
    line.DrawLine(1);
    EXPECT_EQ("  abcxyzdB", display.Row(1));
    line.SetVariableName("a long label");
    line.DrawLine(2);
    // One blank column and nine characters of the label fill the row, so the text is cut at the
    // edge and the value no longer shows.
    EXPECT_EQ(" a long la", display.Row(2));
    EXPECT_EQ((Lines{"erase 1", "erase 1", "erase 1", "erase 2"}), line.calls);

    // While editing: the cursor, then the character under the edit cursor in reverse video
    // at offset + label + index.
    line.calls.clear();
    line.SetVariableName("ab");
    line.SetSuffix("");
    line.SetAlignment(FP::DISPLAY_LEFT);
    line.KeyPress(FP::KeyState_t{FP::KEY_ENTER, FP::KEY_STATE_DOWN});
    line.SetEditCursor(1);
    // Drops the records of the earlier draws, so that the comparison below sees only the line and
    // its reverse cell.
    display.Take();
    line.DrawLine(1);
    // No "erase" is recorded this time: while editing, DrawLine calls the line's cursor drawing
    // instead.
    EXPECT_EQ((Lines{"enter", "cursor 1"}), line.calls);
    display.SendLine(1);
    // The column is 1 + 2 for the label "ab" + 1 for the edit cursor = 4, and "xyz"[1] is 'y'. The
    // row itself holds the plain text, with the reverse cell sent after it.
    EXPECT_EQ((Lines{"line 1: abxyz    ", "rev 1,4:y"}), display.Take());
}

TEST(BaseLine, KeysGoToTheirHandlersAndEditingIsReturned)
{
    // One line serves the whole table, so the order of the rows matters: ENTER starts editing, the
    // second DOWN reaches its handler with editing still on, and EXIT ends it without calling a
    // handler.
    TestLine line;
    struct Case
    {
        FP::Key_e key;
        const char* call;
        bool editing;
    } cases[] = {{FP::KEY_LEFT, "left", false},  {FP::KEY_RIGHT, "right", false}, {FP::KEY_DOWN, "down", false},
                 {FP::KEY_UP, "up", false},      {FP::KEY_7, nullptr, false},      {FP::KEY_ENTER, "enter", true},
                 {FP::KEY_DOWN, "down", true},   {FP::KEY_EXIT, nullptr, false}};
    for (const Case& c : cases) {
        line.calls.clear();
        EXPECT_EQ(c.editing, line.KeyPress(FP::KeyState_t{c.key, FP::KEY_STATE_DOWN})) << c.key;
        EXPECT_EQ(c.call ? Lines{c.call} : Lines{}, line.calls) << c.key;
    }
    line.SetReadOnly(true);
    // A read-only line refuses to enter editing.
    EXPECT_FALSE(line.KeyPress(FP::KeyState_t{FP::KEY_ENTER, FP::KEY_STATE_DOWN}));
}

TEST(PaddedRow, SpillsOneBlankIntoTheNextRowAndIsCutOnTheLast)
{
    CaptureDisplay display(8, 2);
    display.WriteLine("ZZZZZZZZ", 1, FP::DISPLAY_LEFT, 0);
    // Nine characters on an 8-column display: the ninth, a blank, overwrites the first Z of row 1.
    display.WriteWord("ab" + std::string(7, ' '), 0, 0); // up to the line width, 9 columns
    EXPECT_EQ("ab      | ZZZZZZZ", display.Grid());
    // The ninth character is a dot here so that it would be visible if it were kept; there is no
    // row after this one to take it.
    display.WriteWord("cd" + std::string(7, '.'), 1, 0);
    EXPECT_EQ("ab      |cd......", display.Grid());
}

TEST(BaseLine, DatabaseValue)
{
    PanelTest::ServerAndClient fixture;
    ASSERT_TRUE(fixture.server.Ok());
    PanelTest::FrameworkServer& server = fixture.server;
    FP::FpClient& client = fixture.client;

    // Without a client a read is empty and a write does nothing.
    TestLine early("kept");
    early.SetDbInfo("fptName", "0");
    EXPECT_EQ("", early.GetDbValue());
    early.SendDbData("lost");
    early.SetClient(&client);
    // The server's own value comes back, which also proves that "lost" was not held back and sent
    // once the client was set.
    EXPECT_EQ("unit", early.GetDbValue());

    TestLine line("before");
    line.SetClient(&client);
    line.RefreshData(); // not database-active: nothing read
    EXPECT_EQ("before", line.GetCurrentString());
    line.SetDbName("fptName");
    // Setting the name switches the line to database-active, as the `loose` line below relies on,
    // so the flag is cleared again after the setter.
    line.SetDbActive(false);
    line.SetCurrentValue(); // no instance: nothing read
    EXPECT_EQ(0, line.loads);
    line.SetDbInstance("0");
    line.SetDbActive(false);
    line.SetCurrentValue(); // loads whatever database-active says
    EXPECT_EQ("unit", line.GetCurrentString());

    // The send flag starts set: a committed edit reaches the server.
    EXPECT_TRUE(line.GetSendDbData());
    EXPECT_TRUE(line.GetGetDataFromDb());
    line.SetDbActive(true);
    // ENTER opens the edit, UP changes the text and the second ENTER commits it; only then is the
    // value sent.
    line.KeyPress(FP::KeyState_t{FP::KEY_ENTER, FP::KEY_STATE_DOWN});
    line.KeyPress(FP::KeyState_t{FP::KEY_UP, FP::KEY_STATE_DOWN});
    line.KeyPress(FP::KeyState_t{FP::KEY_ENTER, FP::KEY_STATE_DOWN});
    EXPECT_EQ("unit+", server.Get("fptName"));
    server.Set("fptName", "server");
    line.RefreshData();
    EXPECT_EQ("server", line.GetCurrentString());
    line.SetSendDbData(false);
    // Client, name and instance are all set here, so the cleared send flag alone stops the write.
    line.SendDbData("blocked");
    EXPECT_EQ("server", server.Get("fptName"));

    // A database-active line without an instance still passes the empty text.
    TestLine loose("value");
    loose.SetClient(&client);
    loose.SetDbName("fptName");
    loose.SendDbData("nowhere");
    loose.RefreshData();
    EXPECT_EQ("", loose.GetCurrentString());
    EXPECT_EQ("server", server.Get("fptName"));
}
