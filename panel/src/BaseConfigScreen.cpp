// The configuration screen. See BaseConfigScreen.h.
#include "panel/BaseConfigScreen.h"

#include "panel/IpLine.h"
#include "panel/ListLine.h"

namespace FP {

// Builds a menu of editable lines tied to server variables, reads their values in one request and
// subscribes to them. The Create methods all go through Add, which sets up a line, hands it to the
// menu and collects its variable name. Initialize builds the menu on the first visit only, then
// reads, subscribes, configures and draws on each visit; DeInitialize drops the subscriptions but
// keeps the lines for the next one.
BaseConfigScreen::BaseConfigScreen(int pollTime, bool poll)
    : BaseEventScreen(pollTime, poll), m_VariableNames(Talon::PARAM_LIST), m_Values(), m_Strings(),
      m_Configured(false), m_Oid(), m_TextA(), m_TextB()
{
}

BaseConfigScreen::~BaseConfigScreen()
{
    // Subscriptions go before the lines, so the screen no longer follows any variable when its
    // menu is emptied.
    DeInitialize();
    m_Menu.RemoveLines();
    m_Strings.clear();
}

template <typename L>
L* BaseConfigScreen::Add(L* line, const std::string& label, const std::string& name, const std::string& instance,
                         const std::string& suffix)
{
    // The bit is added with OR, so key bits that the line already set for itself stay.
    line->SetEditNavMask(static_cast<unsigned char>(line->GetEditNavMask() | 0x40));
    line->SetHoverNavMask(static_cast<unsigned char>(line->GetHoverNavMask() | 0x40));
    if (!suffix.empty())
        line->SetSuffix(suffix);
    line->SetDbInfo(name, instance);
    // Has to follow SetDbInfo, which switches the line active. Inactive, the line keeps its
    // address, but RefreshData leaves its value alone and WriteCommitted sends nothing.
    line->SetDbActive(false);
    m_Menu.AddLine(line, label);
    AddVariableName(m_VariableNames, name, instance);
    return line;
}

ListLine* BaseConfigScreen::CreateListLine(const std::string& label, const std::string& name,
                                           const std::string& instance, std::map<int, std::string> items,
                                           const std::string& suffix)
{
    ListLine* line = new ListLine(items, false);
    line->SetSearchListItems(true);
    return Add(line, label, name, instance, suffix);
}

ListLine* BaseConfigScreen::CreateListLine(const std::string& label, const std::string& name,
                                           const std::string& instance, std::vector<std::string> items,
                                           const std::string& suffix)
{
    return Add(new ListLine(items, false), label, name, instance, suffix);
}

ListLine* BaseConfigScreen::CreateListLine(const std::string& label, const std::string& name,
                                           const std::string& instance, std::map<std::string, std::string> items,
                                           const std::string& suffix)
{
    return Add(new ListLine(items, true), label, name, instance, suffix);
}

IpLine* BaseConfigScreen::CreateIpLine(const std::string& label, const std::string& name, const std::string& instance)
{
    return Add(new IpLine(), label, name, instance, std::string());
}

StringLine* BaseConfigScreen::CreateStringLine(const std::string& label, const std::string& name,
                                               const std::string& instance, int characters,
                                               StringLine::CharacterSet_e set)
{
    StringLine* line = new StringLine();
    line->SetNumItems(characters);
    line->SetCharacterSet(set);
    return Add(line, label, name, instance, std::string());
}

void BaseConfigScreen::Initialize()
{
    if (!m_Configured) {
        // Must run before the first read: the Create methods fill m_VariableNames, which is the
        // list ReadValues asks for.
        BuildMenu();
        m_Values = ReadValues(m_VariableNames);
        m_Configured = true;
    } else {
        m_Values = ReadValues(m_VariableNames);
    }
    Register();
    BaseConfigureMenu();
    SetupScreenAccessMode();
    m_Menu.ResetCursor();
    m_Menu.DrawScreen(DRAW_SCREEN_ALL);
}

void BaseConfigScreen::DeInitialize()
{
    RemoveAllEventHandlers();
}

void BaseConfigScreen::Register()
{
    // Subscribes to what the last read returned, not to the names asked for, so an empty answer
    // adds no subscription.
    RegisterValues(m_Values);
}

} // namespace FP
