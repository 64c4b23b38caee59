// The number and text lines: formats, units and signs, the scaled database value, text
// padding, typing, and the character cycles.
#include "panel/FpClient.h"
#include "panel/NumberLine.h"
#include "panel/StringLine.h"

#include "FrameworkServer.h"
#include "PanelTestSupport.h"
#include "sysenv/testing/SpawnInRoot.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using PanelTest::CaptureDisplay;
using PanelTest::Press;
using Lines = std::vector<std::string>;

TEST(NumberLine, SignedUnitsAndClamping)
{
    FP::NumberLine line(true, 0.1, 1, 1.0);
    line.SetMinMax(-100.0, 100.0);
    EXPECT_EQ(6, line.GetDigitCount());
    EXPECT_EQ("%05.1f", line.GetNumberFormat());
    struct Case
    {
        double start;
        const char* keys; // after ENTER, which steps off the sign
        const char* shown;
    } cases[] = {
        {12.5, "", "+012.5"},
        {12.5, "RIGHT RIGHT UP", "+013.5"},     // the ones digit
        {12.5, "UP", "+100.0"},                 // 112.5 clamped
        {12.5, "RIGHT RIGHT RIGHT UP", "+012.6"}, // over the point to the last digit: the step
        {-0.5, "RIGHT RIGHT UP", "+001.5"},     // the sign turns
        {0.5, "RIGHT RIGHT DOWN", "-001.5"},
        {-99.0, "RIGHT DOWN", "-100.0"},
        {0.0, "", "+000.0"},
        {12.5, "LEFT", "+012.5"},
    };
    for (const Case& c : cases) {
        FP::NumberLine n(true, 0.1, 1, 1.0);
        n.SetMinMax(-100.0, 100.0);
        n.SetCurrentValue(c.start);
        EXPECT_TRUE(Press(n, std::string("ENTER ") + c.keys));
        EXPECT_EQ(c.shown, n.GetCurrentString()) << c.start << " " << c.keys;
        EXPECT_NE(0, n.GetCursorPos()) << "never on the sign";
        Press(n, "ENTER");
        EXPECT_EQ(c.shown, n.GetCurrentString()) << c.start << " " << c.keys;
    }

    // Unsigned, no decimals, step 0: UP on the last digit changes nothing.
    FP::NumberLine plain(0.0, 100.0);
    EXPECT_EQ(3, plain.GetDigitCount());
    plain.SetCurrentValue(42.0);
    Press(plain, "ENTER RIGHT RIGHT UP");
    EXPECT_EQ("042", plain.GetCurrentString());
    Press(plain, "LEFT UP EXIT");
    EXPECT_EQ("042", plain.GetCurrentString());
    EXPECT_EQ("0", std::to_string(plain.GetLength(0.0) - 1));
    EXPECT_GT(plain.GetLength(1e300), 3); // no overflow of the whole part

    // Texts: the virtual setter does nothing; the by-value form reads a number.
    EXPECT_FALSE(line.SetCurrentValue(std::string("5")));
    EXPECT_TRUE(line.SetCurrentValueFromText("7.5"));
    EXPECT_EQ("+007.5", line.GetCurrentString());
    EXPECT_FALSE(line.SetCurrentValueFromText("abc"));
    EXPECT_FALSE(line.SetCurrentValueFromText("1e99"));
    EXPECT_EQ("+007.5", line.GetCurrentString());

    // Drawing: the column advances by the digit count before the suffix.
    CaptureDisplay display(16, 2);
    line.SetDisplay(&display);
    line.SetVariableName("V:");
    line.SetSuffix("dB");
    line.DrawLine(1);
    EXPECT_EQ(" V:+007.5dB     ", display.Row(1));
}

TEST(NumberLine, ScaledDatabaseValue)
{
    PanelTest::ServerAndClient fixture;
    ASSERT_TRUE(fixture.server.Ok());
    PanelTest::FrameworkServer& server = fixture.server;
    FP::FpClient& client = fixture.client;

    // The committed value divided by the scale, rounded to a whole number.
    struct Case
    {
        double scale, value;
        const char* sent;
    } cases[] = {{0.1, 12.5, "125"}, {2.0, 7.0, "4"}, {0.01, 0.29, "29"}, {0.0, 3.0, nullptr}, {1.0, 300.0, "300"}};
    std::string last = server.Get("fptScaled");
    for (const Case& c : cases) {
        FP::NumberLine line(false, 0.01, 2, c.scale);
        line.SetMinMax(0.0, 400.0);
        line.SetClient(&client);
        line.SetDbInfo("fptScaled", "0");
        line.SetCurrentValue(c.value);
        Press(line, "ENTER ENTER");
        if (c.sent) {
            EXPECT_TRUE(SysEnv::Testing::WaitUntil([&] { return server.Get("fptScaled") == c.sent; }))
                << c.scale << " " << server.Get("fptScaled");
            last = c.sent;
        } else {
            // Nothing sent: a later write is the next one seen.
            client.SendDataWait("fptScaled", "0", "1");
            EXPECT_EQ("1", server.Get("fptScaled"));
            last = "1";
        }
    }

    // The base refresh gives the line no value; the scaled reading rounds to the step.
    FP::NumberLine reader(false, 0.5, 1, 0.1);
    reader.SetMinMax(0.0, 100.0);
    reader.SetClient(&client);
    reader.SetDbInfo("fptScaled", "0");
    server.Set("fptScaled", "127");
    reader.RefreshData();
    EXPECT_EQ("000.0", reader.GetCurrentString());
    EXPECT_EQ("012.5", reader.GetDbValue());
    FP::NumberLine unrounded(false, 0.0, 1, 0.1);
    unrounded.SetMinMax(0.0, 100.0);
    unrounded.SetClient(&client);
    unrounded.SetDbInfo("fptScaled", "0");
    EXPECT_EQ("012.7", unrounded.GetDbValue());
    FP::NumberLine unbound(false, 0.5, 1, 0.1);
    EXPECT_EQ("", unbound.GetDbValue());
    unbound.SendDbData("5");
}

TEST(StringLine, PaddingEditingAndTheRoom)
{
    CaptureDisplay display(10, 3);
    FP::StringLine line;
    line.SetDisplay(&display);
    line.SetNumItems(8);
    line.SetCurrentValue(std::string("abc"));
    EXPECT_EQ("abc", line.GetCurrentString());
    line.DrawLine(1);
    EXPECT_EQ(" abc_____ ", display.Row(1));
    EXPECT_TRUE(Press(line, "ENTER BACKSPACE"));
    EXPECT_EQ("abc", line.GetCurrentString());
    Press(line, "RIGHT DELETE Z 7 SPACEBAR");
    EXPECT_EQ("aZ7_c", line.GetCurrentString());
    Press(line, "EXIT");
    EXPECT_EQ("abc", line.GetCurrentString());
    // The cursor keeps its index (4) between edits.
    Press(line, "ENTER LEFT BACKSPACE ENTER");
    EXPECT_EQ("ab", line.GetCurrentString());
    line.SetCurrentValue(std::string(8, '_'));
    EXPECT_EQ("", line.GetCurrentString());
    line.SetCurrentValue(std::string("a much longer text"));
    EXPECT_EQ("a much longer text", line.GetCurrentString());
    line.SetCurrentValue(42);
    EXPECT_EQ(42, line.GetCurrentNumber());

    // Typing keeps only what fits the row (10 - offset 1 - label 5 = 4), and the cursor
    // keeps to those 4 cells: RIGHT past the last wraps to the first, LEFT from the first
    // lands on the last, so its reverse cell stays on the display.
    line.SetVariableName("Name:");
    line.SetCurrentValue(std::string("abcdefgh"));
    Press(line, "ENTER x");
    EXPECT_EQ("xabc", line.GetCurrentString());
    Press(line, "RIGHT RIGHT RIGHT");
    EXPECT_EQ(0, line.GetCursorPos());
    Press(line, "LEFT");
    EXPECT_EQ(3, line.GetCursorPos());
    Press(line, "UP DOWN q");
    EXPECT_EQ("xabq", line.GetCurrentString());
    EXPECT_EQ(0, line.GetCursorPos());
    Press(line, "LEFT");
    display.Take();
    line.DrawLine(2);
    display.SendLine(2);
    // The cursor and the line each draw the reverse cell.
    EXPECT_EQ((Lines{"line 2: Name:xabq", "rev 2,9:q", "rev 2,9:q"}), display.Take());

    // Outside editing only ENTER and EXIT count.
    FP::StringLine closed;
    closed.SetNumItems(4);
    closed.SetCurrentValue(std::string("ab"));
    EXPECT_FALSE(Press(closed, "x UP BACKSPACE"));
    EXPECT_EQ("ab", closed.GetCurrentString());
    closed.SetReadOnly(true);
    EXPECT_FALSE(Press(closed, "ENTER"));
}

TEST(StringLine, CharacterCycles)
{
    struct Case
    {
        FP::StringLine::CharacterSet_e set;
        char from;
        bool up;
        char to;
    } cases[] = {
        {FP::StringLine::CHARSET_ALPHANUMERIC, 'z', true, '0'},
        {FP::StringLine::CHARSET_ALPHANUMERIC, '9', true, 'A'},
        {FP::StringLine::CHARSET_ALPHANUMERIC, '0', false, 'z'},
        {FP::StringLine::CHARSET_ALPHANUMERIC, '_', true, 'a'},
        {FP::StringLine::CHARSET_ALPHANUMERIC, '_', false, 'Z'},
        {FP::StringLine::CHARSET_HOSTNAME, 'z', true, '-'},
        {FP::StringLine::CHARSET_HOSTNAME, 'Z', true, '_'},
        {FP::StringLine::CHARSET_HOSTNAME, '-', false, 'z'},
        {FP::StringLine::CHARSET_ALL, '~', true, '_'},
        {FP::StringLine::CHARSET_ALL, '_', true, 'a'},
        {FP::StringLine::CHARSET_ALL, '9', true, ' '},
        {FP::StringLine::CHARSET_ALL, ' ', false, '9'},
        {static_cast<FP::StringLine::CharacterSet_e>(7), 'z', true, '0'},
    };
    for (const Case& c : cases) {
        FP::StringLine line;
        line.SetCharacterSet(c.set);
        line.SetNumItems(2);
        line.SetCurrentValue(std::string(1, c.from) + "a"); // a trailing "_" would read as free
        Press(line, c.up ? "ENTER UP ENTER" : "ENTER DOWN ENTER");
        EXPECT_EQ(std::string(1, c.to) + "a", line.GetCurrentString()) << c.set << " " << c.from << " " << c.up;
    }

    // Every printable code once per cycle of the full set, and DOWN walks it back.
    std::vector<char> walk;
    char c = ' ';
    for (int i = 0; i < 95; ++i) {
        walk.push_back(c);
        c = FP::StringLine::AllCharNext(c, true);
    }
    EXPECT_EQ(' ', c);
    EXPECT_EQ(95u, std::set<char>(walk.begin(), walk.end()).size());
    EXPECT_EQ(' ', *std::min_element(walk.begin(), walk.end()));
    EXPECT_EQ('~', *std::max_element(walk.begin(), walk.end()));
    for (int i = 94; i >= 0; --i) {
        c = FP::StringLine::AllCharNext(c, false);
        EXPECT_EQ(walk[static_cast<std::size_t>(i)], c);
    }
}

TEST(StringLine, CommitWritesTheTextWithoutPlaceholders)
{
    PanelTest::ServerAndClient fixture;
    ASSERT_TRUE(fixture.server.Ok());
    PanelTest::FrameworkServer& server = fixture.server;
    FP::FpClient& client = fixture.client;
    FP::StringLine line;
    line.SetClient(&client);
    line.SetNumItems(8);
    line.SetDbInfo("fptName", "0");
    line.RefreshData();
    EXPECT_EQ("unit", line.GetCurrentString());
    Press(line, "ENTER RIGHT RIGHT RIGHT RIGHT 2 ENTER");
    EXPECT_EQ("unit2", server.Get("fptName"));
}
