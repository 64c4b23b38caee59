// A screen whose lines edit server variables. The derived screen builds its lines in
// BuildMenu with the factories; each line gets its first value when added, then stops
// reading by itself: the screen reads every variable at once into its values each time it
// is shown, subscribes to each once, and redraws on a change.
// Threads: see BaseEventScreen.
#pragma once

#include "panel/BaseEventScreen.h"
#include "panel/StringLine.h"

#include "talon/COid.h"

#include <map>
#include <string>
#include <vector>

namespace FP {

class IpLine;
class ListLine;

class BaseConfigScreen : public BaseEventScreen
{
public:
    ~BaseConfigScreen() override;

    // The first call builds the lines; every call reads the values, subscribes what is
    // new, and draws the menu from its first line.
    void Initialize() override;
    // Removes every subscription.
    void DeInitialize() override;
    // Subscribes each variable of the values read.
    void Register();
    virtual void BuildMenu() = 0;
    virtual void BaseConfigureMenu() {}

protected:
    BaseConfigScreen(int pollTime, bool poll);

    ListLine* CreateListLine(const std::string& label, const std::string& name, const std::string& instance,
                             std::map<int, std::string> items, const std::string& suffix);
    ListLine* CreateListLine(const std::string& label, const std::string& name, const std::string& instance,
                             std::vector<std::string> items, const std::string& suffix);
    ListLine* CreateListLine(const std::string& label, const std::string& name, const std::string& instance,
                             std::map<std::string, std::string> items, const std::string& suffix);
    IpLine* CreateIpLine(const std::string& label, const std::string& name, const std::string& instance);
    StringLine* CreateStringLine(const std::string& label, const std::string& name, const std::string& instance,
                                 int characters, StringLine::CharacterSet_e set);

    Talon::CParam m_VariableNames; // "name.instance" of every line
    Talon::CParam m_Values;        // {name: {instance: value}} as last read
    std::vector<std::string> m_Strings; // for the derived screen
    bool m_Configured;
    Talon::COid m_Oid;     // for the derived screen
    std::string m_TextA;   // for the derived screen
    std::string m_TextB;   // for the derived screen

private:
    template <typename L>
    L* Add(L* line, const std::string& label, const std::string& name, const std::string& instance,
           const std::string& suffix);
};

} // namespace FP
