// A navigation screen: a list of entries, each a line naming another screen that ENTER on
// it opens. The derived screen makes its entries in BuildMenu with CreateLine.
// Threads: the program's key thread.
#pragma once

#include "panel/BaseScreen.h"

#include <string>
#include <vector>

namespace FP {

class BaseLine;

struct NavigationMenu_t
{
    BaseLine* line;     // the menu's container owns it once SetupMenu handed it over
    std::string screen; // where ENTER on the line leads
};

class BaseNavScreen : public BaseScreen
{
public:
    BaseNavScreen();
    ~BaseNavScreen() override;

    // The first call builds and hands over the entries; every call draws.
    void Initialize() override;
    virtual void BuildMenu() = 0;
    // Hands every entry's line to the menu, leading to its screen.
    void SetupMenu();

protected:
    // A display line of the label leading to screen (with the EXIT symbol when the menu
    // has an exit screen).
    NavigationMenu_t* CreateLine(const std::string& label, const std::string& screen);

    std::vector<NavigationMenu_t*> m_Entries; // owned
    bool m_Configured;
};

} // namespace FP
