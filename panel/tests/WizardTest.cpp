// The wizard over a style's lines: chaining, applying through the handler, refusals,
// discarding with EXIT, and what the lines reload afterwards.
#include "panel/FpClient.h"
#include "panel/MenuStyleBasic.h"
#include "panel/NumberLine.h"
#include "panel/WizardManager.h"

#include "FrameworkServer.h"
#include "PanelTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using PanelTest::CaptureDisplay;
using PanelTest::TestLine;
using Lines = std::vector<std::string>;

namespace {

FP::KeyState_t Key(FP::Key_e key)
{
    return FP::KeyState_t{key, FP::KEY_STATE_DOWN};
}

struct Handler
{
    Talon::CRet Done()
    {
        ++calls;
        if (throws)
            throw std::runtime_error("broken");
        return result;
    }
    FP::WizardManager::DoneHandler_t Functor()
    {
        return XP::INTERNAL::GetFunctorFactory(&Handler::Done).Bind<&Handler::Done>(this);
    }
    int calls = 0;
    bool throws = false;
    Talon::CRet result;
};

class WizardTest : public ::testing::Test
{
protected:
    WizardTest()
    {
        style.SetDisplay(&display);
        for (TestLine* line : {a, b, c}) {
            style.AddLine(line);
            wizard.AddLine(line);
        }
        wizard.SetWizardDoneHandler(handler.Functor());
        wizard.SetPause([this](unsigned int ms) { pauses.push_back(ms); });
        style.DrawScreen(FP::DRAW_SCREEN_ALL);
    }
    std::string Press(FP::Key_e key, bool withDisplay = false)
    {
        return wizard.HandleKeyPress(Key(key), withDisplay ? &display : nullptr);
    }
    // The whole windows sent, as their rows 2 and 3 trimmed.
    Lines Messages()
    {
        Lines out;
        for (const std::string& s : display.Take())
            if (s.compare(0, 7, "window:") == 0) {
                const std::string text = s.substr(7);
                for (unsigned int r = 2; r <= 3; ++r) {
                    std::string row = text.substr(r * 20, 20);
                    row.erase(0, row.find_first_not_of(' '));
                    row.erase(row.find_last_not_of(' ') + 1);
                    if (!row.empty())
                        out.push_back(row);
                }
            }
        return out;
    }

    CaptureDisplay display{20, 4};
    FP::MenuStyleBasic style;
    TestLine* a = new TestLine("a");
    TestLine* b = new TestLine("b");
    TestLine* c = new TestLine("c");
    FP::WizardManager wizard{&style};
    Handler handler;
    std::vector<unsigned int> pauses;
};

} // namespace

TEST_F(WizardTest, EnterChainsTheLinesAndAppliesOnce)
{
    EXPECT_FALSE(a->GetSendDbData());
    EXPECT_EQ(FP::NO_SCREEN, Press(FP::KEY_ENTER)); // the style opens the first line
    EXPECT_TRUE(a->GetEditing());
    EXPECT_FALSE(wizard.InWizard());
    EXPECT_EQ(FP::NO_SCREEN, Press(FP::KEY_UP)); // other keys go to the style
    EXPECT_EQ(FP::NO_SCREEN, Press(FP::KEY_ENTER));
    EXPECT_TRUE(wizard.InWizard());
    EXPECT_FALSE(a->GetEditing());
    EXPECT_EQ("a+", a->GetCurrentString());
    EXPECT_TRUE(b->GetEditing());
    EXPECT_EQ(1, style.GetCursorIndex());
    EXPECT_FALSE(b->GetDbActive());
    EXPECT_FALSE(b->GetGetDataFromDb());
    EXPECT_EQ(FP::NO_SCREEN, Press(FP::KEY_ENTER));
    EXPECT_TRUE(c->GetEditing());
    EXPECT_EQ(0, handler.calls);
    display.Take();
    EXPECT_EQ(FP::NO_SCREEN, Press(FP::KEY_ENTER, true));
    EXPECT_EQ(1, handler.calls);
    EXPECT_FALSE(wizard.InWizard());
    EXPECT_FALSE(c->GetEditing());
    EXPECT_EQ(Lines{"Applying Changes..."}, Messages());
    EXPECT_EQ(std::vector<unsigned int>{1100}, pauses);
    // Unbound lines stay as they were; the send flag stays off.
    EXPECT_FALSE(a->GetDbActive());
    EXPECT_TRUE(a->GetGetDataFromDb());
    EXPECT_FALSE(a->GetSendDbData());
}

TEST_F(WizardTest, ARefusedOrBrokenHandlerDiscards)
{
    handler.result = Talon::CRet("refused", false);
    for (bool throws : {false, true}) {
        handler.throws = throws;
        pauses.clear();
        style.ResetCursor();
        Press(FP::KEY_ENTER);
        Press(FP::KEY_ENTER);
        Press(FP::KEY_ENTER);
        display.Take();
        EXPECT_EQ(FP::NO_SCREEN, Press(FP::KEY_ENTER, true));
        // Then the redraw, its rows 2 and 3 holding the lines b and c (the cursor on c).
        EXPECT_EQ((Lines{"Applying Changes...", "Invalid Input", "Changes Discarded", "b", ">c"}), Messages())
            << throws;
        EXPECT_EQ((std::vector<unsigned int>{1100, 1500}), pauses);
        EXPECT_FALSE(wizard.InWizard());
    }
    EXPECT_EQ(2, handler.calls);
}

TEST_F(WizardTest, ExitDiscardsAndWithoutADisplayNothingIsShown)
{
    Press(FP::KEY_ENTER);
    Press(FP::KEY_ENTER);
    display.Take();
    EXPECT_EQ(FP::NO_SCREEN, Press(FP::KEY_EXIT, true));
    EXPECT_FALSE(wizard.InWizard());
    EXPECT_FALSE(style.GetEditEnabled());
    EXPECT_EQ((Lines{"Back Button Pressed", "Changes Discarded", ">b", "c"}), Messages());
    EXPECT_EQ(std::vector<unsigned int>{1000}, pauses);
    EXPECT_EQ(0, handler.calls);

    // The same without a display: no message, no pause.
    pauses.clear();
    style.ResetCursor();
    Press(FP::KEY_ENTER);
    Press(FP::KEY_ENTER);
    Press(FP::KEY_EXIT);
    Press(FP::KEY_ENTER); // opens b again
    Press(FP::KEY_ENTER);
    Press(FP::KEY_ENTER);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(1, handler.calls);
    // EXIT on a line outside edit mode goes to the style.
    style.SetExitScreen("Back");
    EXPECT_EQ("Back", Press(FP::KEY_EXIT));
}

TEST(Wizard, BoundLinesReloadAfterwardsAndNothingIsWrittenMeanwhile)
{
    PanelTest::ServerAndClient fixture;
    ASSERT_TRUE(fixture.server.Ok());
    PanelTest::FrameworkServer& server = fixture.server;
    FP::FpClient& client = fixture.client;
    CaptureDisplay display(20, 4);
    FP::MenuStyleBasic style;
    style.SetClient(&client);
    style.SetDisplay(&display);
    FP::NumberLine* number = new FP::NumberLine(false, 1.0, 0, 1.0);
    number->SetMinMax(0.0, 400.0);
    number->SetDbInfo("fptScaled", "0");
    TestLine* name = new TestLine();
    name->SetDbInfo("fptName", "0");
    TestLine* loose = new TestLine("given");
    style.AddLine(number);
    style.AddLine(name);
    style.AddLine(loose);
    FP::WizardManager wizard(&style);
    for (FP::BaseLine* line : std::vector<FP::BaseLine*>{number, name, loose})
        wizard.AddLine(line);
    style.DrawScreen(FP::DRAW_SCREEN_ALL);
    EXPECT_EQ("unit", name->GetCurrentString());

    // EXIT on the first line, opened but not yet committed: the number line's own write
    // (which ignores the send flag) sends nothing.
    auto key = [&](FP::Key_e k) { return wizard.HandleKeyPress(FP::KeyState_t{k, FP::KEY_STATE_DOWN}, nullptr); };
    key(FP::KEY_ENTER);
    key(FP::KEY_RIGHT);
    key(FP::KEY_RIGHT);
    key(FP::KEY_UP);
    key(FP::KEY_EXIT);
    EXPECT_EQ("125", server.Get("fptScaled"));

    // Inside the wizard nothing is written; EXIT reloads the bound lines, and the unbound
    // one keeps the value the program gave it.
    style.ResetCursor();
    key(FP::KEY_ENTER);
    key(FP::KEY_ENTER);
    key(FP::KEY_UP);
    key(FP::KEY_ENTER);
    EXPECT_EQ("unit+", name->GetCurrentString());
    key(FP::KEY_EXIT);
    EXPECT_EQ("unit", server.Get("fptName"));
    EXPECT_EQ("unit", name->GetCurrentString());
    EXPECT_EQ("given", loose->GetCurrentString());
    EXPECT_TRUE(name->GetDbActive());
    EXPECT_FALSE(loose->GetDbActive());
    EXPECT_EQ("125", server.Get("fptScaled"));
}

// Hidden lines before, inside and after a wizard over c and d of lines a-d: selecting a line
// puts the cursor on its live position (a hidden line is not selected), and the wizard opens
// d after committing c unless d is hidden, when it applies at once.
TEST(Wizard, HiddenLinesShiftTheLivePositionsItSelects)
{
    struct Layout {
        const char* hidden;  // letters of the hidden lines
        int positions[4];    // live position of a-d after SetSelectedItem(line); -1: cursor stays
        bool opensD;
    } layouts[] = {
        {"", {0, 1, 2, 3}, true},
        {"a", {-1, 0, 1, 2}, true},
        {"b", {0, -1, 1, 2}, true},
        {"ab", {-1, -1, 0, 1}, true},
        {"d", {0, 1, 2, -1}, false},
        {"bd", {0, -1, 1, -1}, false},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.hidden);
        CaptureDisplay display(20, 4);
        FP::MenuStyleBasic style;
        style.SetDisplay(&display);
        std::vector<TestLine*> lines;
        for (const char* name : {"a", "b", "c", "d"}) {
            lines.push_back(new TestLine(name));
            style.AddLine(lines.back());
        }
        for (const char* h = layout.hidden; *h; ++h)
            style.SkipLine(lines[static_cast<std::size_t>(*h - 'a')]);
        style.DrawScreen(FP::DRAW_SCREEN_ALL);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // From the last live line, so a hidden line's "stays" is told apart from 0.
            style.SetSelectedItem(style.Count() - 1);
            const int before = style.GetCursorIndex();
            style.SetSelectedItem(lines[i]);
            const int expected = layout.positions[i] < 0 ? before : layout.positions[i];
            EXPECT_EQ(expected, style.GetCursorIndex()) << "line " << i;
            if (layout.positions[i] >= 0) {
                EXPECT_EQ(lines[i], style.GetBaseLine(style.GetCursorIndex()));
            }
        }

        FP::WizardManager wizard(&style);
        wizard.AddLine(lines[2]);
        wizard.AddLine(lines[3]);
        Handler handler;
        wizard.SetWizardDoneHandler(handler.Functor());
        style.SetSelectedItem(lines[2]);
        const auto press = [&] { return wizard.HandleKeyPress(Key(FP::KEY_ENTER), nullptr); };
        EXPECT_EQ(FP::NO_SCREEN, press());
        EXPECT_TRUE(lines[2]->GetEditing());
        EXPECT_EQ(FP::NO_SCREEN, press());
        EXPECT_FALSE(lines[2]->GetEditing());
        if (layout.opensD) {
            EXPECT_TRUE(lines[3]->GetEditing());
            EXPECT_EQ(layout.positions[3], style.GetCursorIndex());
            EXPECT_TRUE(wizard.InWizard());
            EXPECT_EQ(0, handler.calls);
            EXPECT_EQ(FP::NO_SCREEN, press());
            EXPECT_FALSE(lines[3]->GetEditing());
        }
        EXPECT_EQ(1, handler.calls);
        EXPECT_FALSE(wizard.InWizard());
    }
}
