// The screen that follows server variables. See BaseEventScreen.h.
#include "panel/BaseEventScreen.h"

#include "panel/FpClient.h"

namespace FP {

// Keeps a screen in step with server variables: it subscribes through the client, and each event
// redraws the whole menu. m_Subscribed records the name and instance pairs in force, so adding
// twice or removing twice reaches the client once. The client must be set before subscribing,
// since without it nothing is recorded.
BaseEventScreen::BaseEventScreen(int pollTime, bool poll)
    : BaseScreen(pollTime, poll), Talon::IManagedEventSink("<CNotSet>"), m_AccessVariables(), m_AccessMode(0),
      m_Subscribed()
{
}

BaseEventScreen::~BaseEventScreen()
{
    RemoveAllEventHandlers();
}

void BaseEventScreen::DrawScreen(DrawScreen_e kind, DrawLine_e)
{
    m_Menu.DrawScreen(kind);
}

void BaseEventScreen::AddEventHandler(const std::string& name, const std::string& instance)
{
    // Once per screen: the client adds a subscription (and a delivery) per call.
    if (!m_Client || !m_Subscribed.insert(std::make_pair(name, instance)).second)
        return;
    m_Client->AddManagedEventHandler(name, this, instance);
}

void BaseEventScreen::RemoveEventHandler(const std::string& name, const std::string& instance)
{
    // The erase doubles as the test: a pair that was not subscribed returns here without a call to
    // the client.
    if (!m_Client || m_Subscribed.erase(std::make_pair(name, instance)) == 0)
        return;
    m_Client->RemoveManagedEventHandler(name, this, instance);
}

void BaseEventScreen::RemoveAllEventHandlers()
{
    // Works on a copy, because RemoveEventHandler erases from m_Subscribed and would invalidate
    // the iterator of a loop over the set itself.
    const std::set<std::pair<std::string, std::string>> subscribed = m_Subscribed;
    for (const auto& s : subscribed)
        RemoveEventHandler(s.first, s.second);
}

void BaseEventScreen::HandleEvent(const std::string&, const Talon::COid&, const std::string&, const std::string&,
                                  const Talon::CParam&)
{
    DrawScreen(DRAW_SCREEN_ALL, DRAW_LINE_ALL);
}

bool BaseEventScreen::SetupScreenAccessMode()
{
    const int mode = 1;
    // m_AccessMode starts at 0, so the first call opens the menu for editing; later calls find the
    // mode unchanged and leave the flags as they are.
    if (mode != m_AccessMode) {
        m_AccessMode = mode;
        m_ReadOnly = false;
        m_Menu.SetScreenReadOnly(false);
        m_Menu.SetScreenDisabled(false);
    }
    return m_ReadOnly;
}

void BaseEventScreen::RegisterValues(const Talon::CParam& values)
{
    // The values are nested two deep, variable name and then instance: "unitStatus" holding "0"
    // and "1" gives two subscriptions.
    for (std::size_t i = 0; i < values.Length(); ++i) {
        const std::string label = values.GetKey(i);
        const Talon::CParam& instances = values[label];
        for (std::size_t j = 0; j < instances.Length(); ++j)
            AddEventHandler(label, instances.GetKey(j));
    }
}

Talon::CParam BaseEventScreen::ReadValues(const Talon::CParam& names)
{
    if (!m_Client)
        return Talon::CParam();
    const Talon::CRet answer = m_Client->GetVars(FPUSER, names);
    // A failed read looks the same to the caller as an empty answer.
    return answer.Success() ? answer.Val() : Talon::CParam();
}

void BaseEventScreen::AddVariableName(Talon::CParam& names, const std::string& name, const std::string& instance)
{
    // "unitStatus" and "0" make "unitStatus.0", as the framework names an instance.
    std::string full = name;
    // An instance that already starts with a dot gets no second one, so ".0" gives the same name
    // as "0"; an empty instance leaves the bare name.
    if (!instance.empty())
        full += (instance[0] == '.' ? "" : ".") + instance;
    names.AddParam(Talon::CParam(full));
}

} // namespace FP
