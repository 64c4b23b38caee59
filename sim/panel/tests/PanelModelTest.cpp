// The panel model's protocol behaviour with an injected clock: answers, display, LEDs,
// pushes.
#include "PanelModel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Wraps content in one frame: start byte 0x09, end byte 0x7E. The content goes in raw, so a caller
// must escape reserved bytes itself, and content holding zero bytes must come as a string built
// with an explicit length.
std::string F(const std::string& content)
{
    return std::string("\x09", 1) + content + "\x7E";
}

// Hands all bytes to the model in one Receive call, so one string may carry several frames, and
// returns the answers joined together.
std::string Feed(Sim::PanelModel& model, const std::string& bytes, uint64_t now = 0)
{
    std::string out;
    model.Receive(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size()), now,
                  out);
    return out;
}

} // namespace

TEST(PanelModel, AnswersRequests)
{
    Sim::PanelModel::Settings_t settings;
    settings.slotId = 9; // a frame byte: answered escaped
    settings.version = "2.5";
    Sim::PanelModel model(settings);
    // The slot id 0x09 equals the start byte, so it travels as 0x7D followed by 0x09 XOR 0x20 =
    // 0x29. The literal is split after \x09 because the A would otherwise be read as another hex
    // digit.
    EXPECT_EQ(std::string("\x09" "A\x7D\x29\x7E", 5), Feed(model, F("A")));
    // Read as a big-endian IEEE 754 single, 41 40 00 00 is 12.0; the length of 5 keeps the two
    // zero bytes.
    EXPECT_EQ(F(std::string("D\x41\x40\x00\x00", 5)), Feed(model, F("D")));
    EXPECT_EQ(F(std::string("I\x01", 2)), Feed(model, F("I")));
    EXPECT_EQ(F("V2.5"), Feed(model, F("V")));
    // Another panel's answer relayed back, and unknown ops: no answer.
    EXPECT_EQ("", Feed(model, F(std::string("A\x05", 2)) + F("Q")));
}

TEST(PanelModel, DisplayTextInverseAndClear)
{
    Sim::PanelModel::Settings_t settings;
    settings.columns = 8;
    settings.rows = 2;
    Sim::PanelModel model(settings);
    // Text starts at column 3 of row 1 and each T continues where the last one ended: "Hi" takes
    // columns 3 and 4 in inverse, then R 2 ends inverse and "!" lands plain in column 5.
    Feed(model, F(std::string("X\x03", 2)) + F(std::string("Y\x01", 2)) + F(std::string("R\x01", 2)) + F("THi") +
                    F(std::string("R\x02", 2)) + F("T!"));
    EXPECT_EQ("        ", model.Row(0));
    EXPECT_EQ("   Hi!  ", model.Row(1));
    const std::string shown = model.Render();
    EXPECT_NE(std::string::npos, shown.find("|   Hi!  |")) << shown;
    EXPECT_NE(std::string::npos, shown.find("inverse\n|        |\n|   ##   |")) << shown;

    // Cut at the end of the row; rows the display lacks are ignored; escaped bytes arrive.
    Feed(model, F(std::string("X\x06", 2)) + F("Tabcd") + F(std::string("Y\x05", 2)) + F("Tzz") +
                    F(std::string("Y\x00X\x00", 2)));
    // From column 6 of 8 only "ab" of "abcd" fits, and "zz" went to row 5 of a two-row display.
    EXPECT_EQ("   Hi!ab", model.Row(1));
    // 0x7D 0x5E decodes to 0x7E, the tilde, which would end the frame if sent bare.
    Feed(model, F(std::string("Y\x00", 2)) + F(std::string("X\x00", 2)) + F(std::string("T\x7D\x5E", 3)));
    EXPECT_EQ("~       ", model.Row(0));

    Feed(model, F("0"));
    EXPECT_EQ("        ", model.Row(0));
    EXPECT_EQ("        ", model.Row(1));
    EXPECT_EQ(std::string::npos, model.Render().find("inverse"));
}

TEST(PanelModel, LedsAndState)
{
    Sim::PanelModel model(Sim::PanelModel::Settings_t{});
    // A new model counts as changed, and taking the change clears it until something new arrives.
    EXPECT_TRUE(model.TakeChanged());
    EXPECT_FALSE(model.TakeChanged());
    Feed(model, F(std::string("L\x03\x01", 3)) + F(std::string("L\x01\x02", 3)) + F(std::string("B\x80", 2)) +
                    F(std::string("E\x01", 2)) + F(std::string("U\x02", 2)));
    EXPECT_TRUE(model.TakeChanged());
    EXPECT_EQ(1, model.Led(3));
    EXPECT_EQ(2, model.Led(1));
    EXPECT_EQ(0, model.Led(2));
    const std::string shown = model.Render();
    // LED value 0 shows as "-", 1 as "on" and 2 as "off"; INPUT is LED 2, which no frame has set.
    for (const char* line : {"led UID off\n", "led INPUT -\n", "led ERROR on\n", "brightness 128\n", "fan on\n",
                             "unit-status 2\n"})
        EXPECT_NE(std::string::npos, shown.find(line)) << line << shown;
}

TEST(PanelModel, PushesWhatWasAskedAtItsIntervalUntilStopped)
{
    Sim::PanelModel model(Sim::PanelModel::Settings_t{});
    std::string out;
    // Tick returns the milliseconds until the next push, or -1 when none is asked for.
    EXPECT_EQ(-1, model.Tick(0, out));
    // The second frame asks for a 2 second interval with mask 0x0B, bits 0, 1 and 3, which gives
    // the three pushes below.
    Feed(model, F(std::string("P\x00", 2)) + F(std::string("P\x02\x0B", 3)), 1000);
    EXPECT_EQ(2000, model.Tick(1000, out));
    // Values are big-endian 16-bit numbers: 0x0A28 is 2600, 0x0BB8 is 3000 and 0x0C80 is 3200.
    const std::string pushes = F(std::string("C\x0A\x28", 3)) + F(std::string("F\x0B\xB8", 3)) +
                               F(std::string("H\x0C\x80", 3));
    EXPECT_EQ(pushes, out);
    out.clear();
    // The first push went out at 1000, so the next is due at 3000, 1500 ms from here.
    EXPECT_EQ(1500, model.Tick(1500, out));
    EXPECT_EQ("", out);
    model.SetTemperature(-200);
    EXPECT_EQ(2000, model.Tick(3000, out));
    // -200 is 0xFF38 in two's complement; the first five bytes are the whole temperature frame.
    EXPECT_EQ(F(std::string("C\xFF\x38", 3)), out.substr(0, 5));
    EXPECT_NE(std::string::npos, model.Render().find("push 2s temperature fan1 fan3"));

    Feed(model, F(std::string("P\x00", 2)), 3100);
    out.clear();
    // A push would have been due at 5000, so silence at 10000 shows that interval 0 stopped them.
    EXPECT_EQ(-1, model.Tick(10000, out));
    EXPECT_EQ("", out);
    EXPECT_NE(std::string::npos, model.Render().find("push off"));
}

TEST(PanelModel, KeysByName)
{
    struct Case
    {
        const char* name;
        // -1 marks a name that must be refused; names are case-sensitive, so "enter" fails
        // although "ENTER" is key 6.
        int key;
    } cases[] = {{"NONE", 0}, {"LEFT", 1}, {"ENTER", 6}, {"BACKSPACE", 7}, {"0", 8}, {"9", 17},
                 {"REFRESH", 18}, {"SPACEBAR", 20}, {"a", 21}, {"z", 46}, {"A", 47}, {"Z", 72},
                 {"enter", -1}, {"", -1}, {"!", -1}};
    for (const Case& c : cases) {
        unsigned char key = 0xFF;
        EXPECT_EQ(c.key >= 0, Sim::PanelModel::KeyByName(c.name, key)) << c.name;
        if (c.key >= 0) {
            EXPECT_EQ(c.key, key) << c.name;
        }
    }
    EXPECT_EQ(F(std::string("K\x06\x01", 3)), Sim::PanelModel::KeyFrame(6, 1));
    EXPECT_EQ(F("i"), Sim::PanelModel::InitFrame());
}

TEST(PanelModel, SymbolCodesShowAsDistinctStandInsAndKeepTheirBytes)
{
    Sim::PanelModel::Settings_t settings;
    settings.columns = 16;
    settings.rows = 1;
    Sim::PanelModel model(settings);
    std::string symbols;
    // None of these codes is a frame or escape byte, so the text can go through F unescaped.
    for (int c = 127; c <= 138; ++c)
        symbols += static_cast<char>(c);
    symbols += "\x01\xC3";
    Feed(model, F(std::string("X\x00", 2)) + F(std::string("Y\x00", 2)) + F("T" + symbols));
    // Fourteen bytes in 16 columns leave two spaces. Row returns the raw bytes, while Render
    // replaces them: twelve different characters for 127 to 138, and "?" for 0x01 and 0xC3.
    EXPECT_EQ(symbols + "  ", model.Row(0));
    EXPECT_NE(std::string::npos, model.Render().find("|${}@`\\&%=+*!??  |")) << model.Render();
}
