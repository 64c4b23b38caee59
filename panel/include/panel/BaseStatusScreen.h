// A screen whose lines only show server variables: read-only lines that reload their
// value each time they are drawn, a window scrolled with UP and DOWN, a redraw on every
// change of a subscribed variable, and ENTER leading to the enter screen.
// Threads: see BaseEventScreen.
#pragma once

#include "panel/BaseEventScreen.h"

#include <map>
#include <string>
#include <vector>

namespace FP {

class BaseLine;
class DisplayLine;
class IpLine;
class ListLine;
class NumberLine;
class ScrollLine;

class BaseStatusScreen : public BaseEventScreen
{
public:
    BaseStatusScreen();
    ~BaseStatusScreen() override;

    // The first call builds the lines; every call reads the values, subscribes what is
    // new and draws the menu.
    void Initialize() override;
    // Removes every subscription.
    void DeInitialize() override;
    // ENTER gives the enter screen (an empty name when never set); other keys go to the menu.
    std::string KeyPress(const KeyState_t& state) override;
    void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                     const std::string& newValue, const Talon::CParam& extra) override;
    void Register();
    virtual void BuildMenu() = 0;
    virtual void ConfigureMenu() {}

protected:
    // One hover mask for all lines: 0x02 above 5 lines, 0x04 with an enter screen, 0x40
    // with an exit screen.
    void PushLines();

    ListLine* CreateListLine(const std::string& label, const std::string& name, const std::string& instance,
                             std::map<int, std::string> items, const std::string& suffix);
    ListLine* CreateListLine(const std::string& label, const std::string& name, const std::string& instance,
                             std::vector<std::string> items, const std::string& suffix);
    ListLine* CreateListLine(const std::string& label, const std::string& name, const std::string& instance,
                             const char** items, int count, const std::string& suffix);
    NumberLine* CreateNumberLine(const std::string& label, const std::string& name, const std::string& instance,
                                 const std::string& suffix, const bool& isSigned, const int& decimals,
                                 const double& scale);
    DisplayLine* CreateDisplayLine(const std::string& label, const std::string& text, const std::string& unused);
    DisplayLine* CreateDisplayLine(const std::string& label, const std::string& name, const std::string& instance,
                                   const std::string& unused);
    DisplayLine* CreateDisplayLine(const std::string& label, const bool& selectable);
    ScrollLine* CreateScrollLine(const std::string& text);
    IpLine* CreateIpLine(const std::string& label, const std::string& name, const std::string& instance);

    std::vector<BaseLine*> m_Lines; // the menu's container owns them
    bool m_Configured;
    std::string m_TextA;       // for the derived screen
    std::string m_EnterScreen; // what ENTER leads to
    std::string m_TextB;       // for the derived screen
    Talon::CParam m_VariableNames;
    Talon::CParam m_Values;

private:
    template <typename L>
    L* Add(L* line, const std::string& label, const std::string& name, const std::string& instance,
           const std::string& suffix);
};

} // namespace FP
