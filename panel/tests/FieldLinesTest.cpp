// The date, time and address lines: their key tables, texts and drawing, and the address
// lines' database values.
#include "panel/DateLine.h"
#include "panel/FpClient.h"
#include "panel/IpLine.h"
#include "panel/MacLine.h"
#include "panel/TimeLine.h"

#include "FrameworkServer.h"
#include "PanelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using PanelTest::CaptureDisplay;
using PanelTest::Press;
using Lines = std::vector<std::string>;

namespace {

// A date line whose text setter the program would supply.
class TestDate : public FP::DateLine
{
public:
    using FP::DateLine::DateLine;
    using FP::DateLine::SetCurrentValue;
    // The using-declaration above is needed because this override alone would hide the base's
    // other SetCurrentValue overloads.
    bool SetCurrentValue(const std::string&) override { return false; }
};

} // namespace

TEST(DateTimeLines, Keys)
{
    // UP and DOWN change only the field under the cursor and wrap inside its own range, without
    // carrying. Year 2035 steps up to 2010, and 23:00:00 with the minutes stepped down becomes
    // 23:59:00, the hour untouched.
    struct Case
    {
        bool time;
        // Year, month and day, or hour, minute and second when time is set.
        int a, b, c;
        const char* keys;
        // The value once all keys are handled. Rows that end in EXIT or never press ENTER expect
        // the starting value.
        const char* committed;
        // Offset of the cursor in the text, not a field number. RIGHT goes 0, 5, 8 and back to 0
        // in a date, while LEFT goes 8, 5, 2, so the third LEFT rests inside the year and not on
        // its first digit.
        int index;
    } cases[] = {
        {false, 2035, 1, 31, "ENTER UP ENTER", "2010/01/31", 0},
        {false, 2010, 1, 31, "ENTER DOWN ENTER", "2035/01/31", 0},
        {false, 2035, 1, 31, "ENTER RIGHT DOWN ENTER", "2035/12/31", 5},
        {false, 2035, 12, 31, "ENTER RIGHT UP ENTER", "2035/01/31", 5},
        {false, 2024, 2, 30, "ENTER RIGHT RIGHT UP ENTER", "2024/02/31", 8}, // the 31st in any month
        {false, 2024, 2, 31, "ENTER RIGHT RIGHT UP ENTER", "2024/02/01", 8},
        {false, 2024, 2, 1, "ENTER RIGHT RIGHT DOWN ENTER", "2024/02/31", 8},
        {false, 2024, 2, 1, "RIGHT RIGHT RIGHT", "2024/02/01", 0},
        {false, 2024, 2, 1, "LEFT", "2024/02/01", 8},
        {false, 2024, 2, 1, "LEFT LEFT", "2024/02/01", 5},
        {false, 2024, 2, 1, "LEFT LEFT LEFT", "2024/02/01", 2},
        {false, 2024, 2, 1, "ENTER UP EXIT", "2024/02/01", 0},      // dropped
        {false, 2024, 2, 1, "ENTER UP EXIT ENTER ENTER", "2024/02/01", 0},
        {true, 23, 0, 0, "ENTER UP ENTER", "00:00:00", 0},
        {true, 23, 0, 0, "ENTER RIGHT DOWN ENTER", "23:59:00", 3},
        {true, 23, 59, 59, "ENTER RIGHT RIGHT UP ENTER", "23:59:00", 6},
        {true, 0, 0, 0, "ENTER DOWN ENTER", "23:00:00", 0},
        {true, 1, 2, 3, "RIGHT RIGHT RIGHT", "01:02:03", 0},
        {true, 1, 2, 3, "LEFT", "01:02:03", 6},
        {true, 1, 2, 3, "LEFT LEFT", "01:02:03", 3},
    };
    for (const Case& c : cases) {
        std::unique_ptr<FP::BaseLine> line;
        if (c.time)
            line.reset(new FP::TimeLine(c.a, c.b, c.c));
        else
            line.reset(new TestDate(c.a, c.b, c.c));
        Press(*line, c.keys);
        EXPECT_EQ(c.committed, line->GetCurrentString()) << c.keys;
        EXPECT_EQ(c.index, line->GetCursorPos()) << c.keys;
    }
}

TEST(DateTimeLines, ValuesSettersAndDrawing)
{
    TestDate date;
    EXPECT_EQ("0000/00/00", date.GetCurrentString());
    EXPECT_EQ("00:00:00", FP::TimeLine().GetCurrentString());
    // Month and day are padded to two digits, which keeps the field offsets fixed.
    EXPECT_EQ("2024/06/09", TestDate(2024, 6, 9).GetCurrentString());
    EXPECT_FALSE(TestDate(2024, 6, 9).SetCurrentValueFromText("2020/01/01"));
    EXPECT_FALSE(FP::TimeLine().SetCurrentValue(std::string("12:00:00")));

    // Setters store the committed value inside the range only; the text follows with
    // UpdateCurString.
    const struct
    {
        // The first two rows lie just outside the ranges, the last one on edges that are accepted.
        // Each part is judged alone, and a refused one leaves the zero it had.
        int year, month, day;
        const char* text;
    } sets[] = {{2009, 0, 32, "0000/00/00"}, {2036, 13, 0, "0000/00/00"}, {2010, 12, 31, "2010/12/31"}};
    for (const auto& s : sets) {
        // A fresh line for each row, so that a refused value shows as zero and not as what an
        // earlier row stored.
        TestDate d;
        d.SetYear(s.year);
        d.SetMonth(s.month);
        d.SetDay(s.day);
        // Still the old text, even for the row whose values were all accepted.
        EXPECT_EQ("0000/00/00", d.GetCurrentString());
        d.UpdateCurString();
        EXPECT_EQ(s.text, d.GetCurrentString());
    }
    FP::TimeLine t;
    // 24 and -1 are refused and leave the default 0, while 59 is the highest minute. The getters
    // read the stored parts, so no UpdateCurString is needed here.
    t.SetHour(24);
    t.SetMinute(59);
    t.SetSecond(-1);
    EXPECT_EQ(0, t.GetHour());
    EXPECT_EQ(59, t.GetMinute());
    EXPECT_EQ(0, t.GetSecond());

    // Read-only stays closed.
    TestDate closed(2024, 1, 1);
    closed.SetReadOnly(true);
    EXPECT_FALSE(Press(closed, "ENTER"));

    // Drawing: the pending text while editing, its field under the cursor in reverse.
    CaptureDisplay display(16, 2);
    TestDate drawn(2024, 5, 9);
    drawn.SetDisplay(&display);
    drawn.SetVariableName("D:");
    Press(drawn, "ENTER RIGHT UP");
    drawn.DrawLine(1);
    display.SendLine(1);
    // The row is one blank, the name in columns 1 and 2, then the date from column 3. The month
    // sits at offset 5 of the date, hence column 8 for the reverse word.
    EXPECT_EQ((Lines{"line 1: D:2024/06/09   ", "rev 1,8:06"}), display.Take());
    // The stepped month is only pending: without a closing ENTER the committed date keeps 05.
    EXPECT_EQ("2024/05/09", drawn.GetCurrentString());
}

TEST(IpLine, TextsDigitsAndClamping)
{
    FP::IpLine line;
    line.SetCurrentValue(std::string("10.0.0.1"));
    EXPECT_EQ("10.0.0.1", line.GetCurrentString());
    EXPECT_TRUE(Press(line, "ENTER"));
    // Editing pads each octet to three digits so that every digit has a fixed cell. Unlike the
    // date line, GetCurrentString gives the pending text here.
    EXPECT_EQ("010.000.000.001", line.GetCurrentString());
    EXPECT_FALSE(line.SetCurrentValue(3));
    line.SetCurrentValue(std::string("300.1.2.3"));
    // One octet above 255 voids the whole address, not just that octet. The edit is still open, so
    // the zeros appear padded.
    EXPECT_EQ("000.000.000.000", line.GetCurrentString());

    // A typed digit is taken only if the octet can stay within 255, and then the cursor moves on.
    // Under 200, a tens digit of 6 is refused and the cursor stays at 1, while 4 gives 240 and
    // moves it to 2. UP and DOWN are not refused but cut: 249 with its tens raised would be 259
    // and becomes 255.
    struct Case
    {
        const char* start;
        const char* keys; // after ENTER
        const char* shown;
        // Offset in the padded 15-character text, whose dots at 3, 7 and 11 are skipped.
        int index;
    } cases[] = {
        {"199.0.0.0", "UP", "255.000.000.000", 0},
        {"99.0.0.0", "DOWN", "255.000.000.000", 0},
        {"200.0.0.0", "RIGHT 6", "200.000.000.000", 1},  // refused: tens above 5 under a 2
        {"100.0.0.0", "3", "100.000.000.000", 0},        // refused: hundreds above 2
        {"250.0.0.0", "RIGHT RIGHT 7", "250.000.000.000", 2},
        {"200.0.0.0", "RIGHT 4", "240.000.000.000", 2},
        {"0.0.0.0", "1 9 2", "192.000.000.000", 4},
        {"0.0.0.0", "RIGHT RIGHT", "000.000.000.000", 2},
        {"0.0.0.0", "RIGHT RIGHT RIGHT", "000.000.000.000", 4}, // over the dot
        {"0.0.0.0", "LEFT", "000.000.000.000", 14},
        {"0.0.0.0", "LEFT RIGHT", "000.000.000.000", 0},
        {"249.0.0.0", "RIGHT UP", "255.000.000.000", 1},
        {"255.0.0.0", "RIGHT RIGHT UP", "250.000.000.000", 2},  // units past 5 under 25
        {"205.0.0.0", "RIGHT DOWN", "255.000.000.000", 1},
        {"2.0.0.0", "RIGHT RIGHT DOWN", "001.000.000.000", 2},
    };
    for (const Case& c : cases) {
        FP::IpLine ip;
        ip.SetCurrentValue(std::string(c.start));
        Press(ip, std::string("ENTER ") + c.keys);
        EXPECT_EQ(c.shown, ip.GetCurrentString()) << c.start << " " << c.keys;
        EXPECT_EQ(c.index, ip.GetCursorPos()) << c.start << " " << c.keys;
    }

    // LEFT and RIGHT clamp octet by octet into the range; a typed address only then.
    FP::IpLine ranged;
    ranged.SetMinMax("10.0.0.0", "10.0.0.255");
    ranged.SetCurrentValue(std::string("10.5.0.0"));
    Press(ranged, "ENTER RIGHT");
    // Leaving the digit clamps the second octet from 5 to 0, the maximum there.
    EXPECT_EQ("010.000.000.000", ranged.GetCurrentString());
    Press(ranged, "LEFT 2");
    // The typed 2 makes 210, above the maximum of 10, and stands until the next LEFT or RIGHT.
    EXPECT_EQ("210.000.000.000", ranged.GetCurrentString());
    Press(ranged, "LEFT");
    EXPECT_EQ("010.000.000.000", ranged.GetCurrentString());
    ranged.SetMinMax("bad", "10.0.0.255");
    Press(ranged, "EXIT");
    // EXIT drops the edit, and the committed address comes back as it was set, outside the earlier
    // range.
    EXPECT_EQ("10.5.0.0", ranged.GetCurrentString());
}

TEST(MacLine, DigitsAndColons)
{
    FP::MacLine line;
    EXPECT_EQ("00:00:00:00:00:00", line.GetCurrentString());
    line.SetCurrentValue(std::string("0F:19:A0:00:00:00"));
    line.SetCurrentValue(std::string("not a mac"));
    // Text that is no address leaves the old value standing, where the IP line falls back to
    // zeros.
    EXPECT_EQ("0F:19:A0:00:00:00", line.GetCurrentString());
    // Each hex digit wraps alone with no carry: 0F with its second digit raised becomes 00, not
    // 10. The cursor skips the colons, so two RIGHTs lead from 0 to 3.
    struct Case
    {
        const char* keys;
        const char* shown;
        int index;
    } cases[] = {
        {"RIGHT UP", "00:19:A0:00:00:00", 1},
        {"RIGHT RIGHT RIGHT UP", "0F:1A:A0:00:00:00", 4},
        {"RIGHT RIGHT RIGHT RIGHT DOWN", "0F:19:90:00:00:00", 6},
        {"DOWN", "FF:19:A0:00:00:00", 0},
        {"RIGHT RIGHT", "0F:19:A0:00:00:00", 3},
        {"LEFT", "0F:19:A0:00:00:00", 16},
        {"LEFT RIGHT", "0F:19:A0:00:00:00", 0},
    };
    for (const Case& c : cases) {
        FP::MacLine mac(XP::CMacAddress("0F:19:A0:00:00:00"));
        Press(mac, std::string("ENTER ") + c.keys);
        EXPECT_EQ(c.shown, mac.GetCurrentString()) << c.keys;
        EXPECT_EQ(c.index, mac.GetCursorPos()) << c.keys;
        // The edit was left open above, so EXIT must bring back the address given at construction.
        Press(mac, "EXIT");
        EXPECT_EQ("0F:19:A0:00:00:00", mac.GetCurrentString()) << c.keys;
    }
}

TEST(AddressLines, DatabaseValues)
{
    // Read at construction, before any client: an empty value, no call.
    FP::IpLine early("fptAddress", "0");
    EXPECT_EQ("0.0.0.0", early.GetCurrentString());
    FP::MacLine earlyMac("fptAddress", "0");
    EXPECT_EQ("00:00:00:00:00:00", earlyMac.GetCurrentString());

    PanelTest::ServerAndClient fixture;
    // Stops the test here if the server did not start, since the checks below depend on it.
    ASSERT_TRUE(fixture.server.Ok());
    PanelTest::FrameworkServer& server = fixture.server;
    FP::FpClient& client = fixture.client;
    CaptureDisplay display(20, 2);

    FP::IpLine ip;
    // The client and the database entry must both be set before RefreshData can fetch the value.
    ip.SetClient(&client);
    ip.SetDisplay(&display);
    ip.SetDbInfo("fptAddress", "0");
    ip.RefreshData();
    EXPECT_EQ("192.168.1.10", ip.GetCurrentString());
    // Three RIGHTs pass the dot and reach offset 4, the hundreds of 168. Raising it gives 268,
    // which is cut to 255. With one leading blank, that cell is column 5 on the display.
    Press(ip, "ENTER RIGHT RIGHT RIGHT UP");
    ip.DrawLine(1);
    display.SendLine(1);
    // The edit cursor's reverse character, then the line's own on the same cell.
    EXPECT_EQ((Lines{"line 1: 192.255.001.010    ", "rev 1,5:2", "rev 1,5:2"}), display.Take());
    Press(ip, "LEFT ENTER"); // the octet rule made 255 of it
    // ENTER writes the address to the database without the padding zeros used while editing.
    EXPECT_EQ("192.255.1.10", server.Get("fptAddress"));

    FP::MacLine mac;
    mac.SetClient(&client);
    mac.SetDbInfo("fptAddress", "0");
    // This line never refreshes, so the edit starts from this text and not from the IP address
    // stored under the same entry. UP turns the first digit from 0 to 1, and ENTER overwrites the
    // entry.
    mac.SetCurrentValue(std::string("00:11:22:33:44:55"));
    Press(mac, "ENTER UP ENTER");
    EXPECT_EQ("10:11:22:33:44:55", server.Get("fptAddress"));
    mac.SetReadOnly(true);
    EXPECT_FALSE(Press(mac, "ENTER"));
}
