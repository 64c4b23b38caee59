// The status screen. See BaseStatusScreen.h.
#include "panel/BaseStatusScreen.h"

#include "panel/DisplayLine.h"
#include "panel/IpLine.h"
#include "panel/ListLine.h"
#include "panel/NumberLine.h"
#include "panel/ScrollLine.h"

namespace FP {

// Builds a screen of read-only lines whose values come from named variables. The Create methods
// configure a line and hand it to Add, which puts it in both m_Menu and m_Lines and collects its
// variable name. Initialize builds the menu once, then on each entry reads the values, registers
// them, configures the menu and draws. After that HandleEvent redraws when an event arrives.
BaseStatusScreen::BaseStatusScreen()
    : BaseEventScreen(100, true), m_Lines(), m_Configured(false), m_TextA(), m_EnterScreen(), m_TextB(),
      m_VariableNames(Talon::PARAM_LIST), m_Values()
{
    m_Menu.SetCursorType(CURSOR_SCROLL_FREE);
}

// Event handlers go first, so that no event asks for a redraw while the menu is losing its lines.
BaseStatusScreen::~BaseStatusScreen()
{
    DeInitialize();
    m_Menu.RemoveLines();
}

// Being a template, it returns the concrete line type, so callers can go on configuring the line.
// A line with neither name nor instance is tied to no variable and adds nothing to
// m_VariableNames.
template <typename L>
L* BaseStatusScreen::Add(L* line, const std::string& label, const std::string& name, const std::string& instance,
                         const std::string& suffix)
{
    if (!suffix.empty())
        line->SetSuffix(suffix);
    line->SetReadOnly(true);
    if (!name.empty() || !instance.empty()) {
        line->SetDbInfo(name, instance);
        AddVariableName(m_VariableNames, name, instance);
    }
    m_Menu.AddLine(line, label);
    m_Lines.push_back(line);
    return line;
}

ListLine* BaseStatusScreen::CreateListLine(const std::string& label, const std::string& name,
                                           const std::string& instance, std::map<int, std::string> items,
                                           const std::string& suffix)
{
    ListLine* line = new ListLine(items, false);
    line->SetSearchListItems(true);
    return Add(line, label, name, instance, suffix);
}

ListLine* BaseStatusScreen::CreateListLine(const std::string& label, const std::string& name,
                                           const std::string& instance, std::vector<std::string> items,
                                           const std::string& suffix)
{
    return Add(new ListLine(items, false), label, name, instance, suffix);
}

ListLine* BaseStatusScreen::CreateListLine(const std::string& label, const std::string& name,
                                           const std::string& instance, const char** items, int count,
                                           const std::string& suffix)
{
    return Add(new ListLine(items, count), label, name, instance, suffix);
}

NumberLine* BaseStatusScreen::CreateNumberLine(const std::string& label, const std::string& name,
                                               const std::string& instance, const std::string& suffix,
                                               const bool& isSigned, const int& decimals, const double& scale)
{
    // One division by ten per decimal place: decimals 2 gives 0.01, while 0 or less leaves the
    // step at 1.
    double step = 1.0;
    for (int i = 0; i < decimals; ++i)
        step /= 10.0;
    return Add(new NumberLine(isSigned, step, decimals, scale), label, name, instance, suffix);
}

DisplayLine* BaseStatusScreen::CreateDisplayLine(const std::string& label, const std::string& text,
                                                 const std::string&)
{
    // The empty name and instance keep this line out of m_VariableNames, so its text is not tied
    // to a variable.
    return Add(new DisplayLine(text), label, std::string(), std::string(), std::string());
}

DisplayLine* BaseStatusScreen::CreateDisplayLine(const std::string& label, const std::string& name,
                                                 const std::string& instance, const std::string&)
{
    DisplayLine* line = new DisplayLine();
    line->SetHoverNavMask(0);
    line->SetEditNavMask(0);
    return Add(line, label, name, instance, std::string());
}

DisplayLine* BaseStatusScreen::CreateDisplayLine(const std::string& label, const bool& selectable)
{
    DisplayLine* line = new DisplayLine();
    line->SetSelectable(selectable);
    return Add(line, label, std::string(), std::string(), std::string());
}

// This line has no label and no variable, so it bypasses Add and must itself set read-only and
// enter both the menu and m_Lines, which PushLines walks.
ScrollLine* BaseStatusScreen::CreateScrollLine(const std::string& text)
{
    ScrollLine* line = new ScrollLine();
    line->SetCurrentValue(text);
    line->SetReadOnly(true);
    m_Menu.AddLine(line);
    m_Lines.push_back(line);
    return line;
}

IpLine* BaseStatusScreen::CreateIpLine(const std::string& label, const std::string& name, const std::string& instance)
{
    return Add(new IpLine(), label, name, instance, std::string());
}

void BaseStatusScreen::PushLines()
{
    // The bits add up: six lines with both an enter and an exit screen give 0x02 + 0x04 + 0x40 =
    // 0x46. Lines and both screens must be set before this runs, because Initialize calls it only
    // once.
    unsigned char mask = 0;
    if (m_Lines.size() > 5)
        mask |= 0x02;
    if (m_EnterScreen != NO_SCREEN)
        mask |= 0x04;
    if (m_Menu.GetExitScreen() != NO_SCREEN)
        mask |= 0x40;
    for (BaseLine* line : m_Lines)
        line->SetHoverNavMask(mask);
}

void BaseStatusScreen::Initialize()
{
    // Building again on a later entry would append a second set of lines and names.
    if (!m_Configured) {
        BuildMenu();
        PushLines();
        m_Configured = true;
    }
    // Reading follows BuildMenu because the lines add their names there, and precedes Register,
    // which passes m_Values on.
    m_Values = ReadValues(m_VariableNames);
    Register();
    ConfigureMenu();
    m_Menu.DrawScreen(DRAW_SCREEN_ALL);
}

void BaseStatusScreen::DeInitialize()
{
    RemoveAllEventHandlers();
}

void BaseStatusScreen::Register()
{
    RegisterValues(m_Values);
}

std::string BaseStatusScreen::KeyPress(const KeyState_t& state)
{
    // Enter never reaches the menu; the result is m_EnterScreen even when that is NO_SCREEN.
    if (state.key == KEY_ENTER)
        return m_EnterScreen;
    return m_Menu.KeyPress(state);
}

void BaseStatusScreen::HandleEvent(const std::string&, const Talon::COid&, const std::string&, const std::string&,
                                   const Talon::CParam&)
{
    // The arguments are not looked at: whichever variable changed, the whole screen is drawn
    // again.
    m_Menu.DrawScreen(DRAW_SCREEN_ALL);
}

} // namespace FP
