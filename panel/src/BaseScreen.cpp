// The base of the menu screens. See BaseScreen.h.
#include "panel/BaseScreen.h"

#include "panel/Display.h"
#include "panel/FpClient.h"

namespace FP {

// Gives the screens a menu and passes drawing and keys on to it; derived screens replace the steps
// they need. The client and display are held as plain pointers and are null until set.
const char* const BaseScreen::FPUSER = "talon.fp";

BaseScreen::BaseScreen(int pollTime, bool poll)
    : m_ReadOnly(false), m_DrawUpdatedVars(false), m_Menu(), m_Client(nullptr), m_Display(nullptr),
      m_Keypad(nullptr), m_ScreenMutex(new XP::CMutex("ScreenMutex")), m_Poll(poll), m_PollTime(pollTime), m_Name()
{
}

BaseScreen::~BaseScreen() {}

void BaseScreen::Initialize()
{
    m_Menu.DrawScreen(DRAW_SCREEN_ALL);
}

void BaseScreen::DeInitialize() {}

void BaseScreen::DrawScreen()
{
    m_Menu.DrawScreen(DRAW_SCREEN_ALL);
}

void BaseScreen::ForceUpdate()
{
    if (m_Display)
        m_Display->ForceUpdate();
}

std::string BaseScreen::KeyPress(const KeyState_t& state)
{
    return m_Menu.KeyPress(state);
}

void BaseScreen::SetClient(FpClient* client)
{
    m_Client = client;
    // The menu keeps its own client pointer, so both must change together or screen and lines
    // would use different clients.
    m_Menu.SetClient(client);
}

void BaseScreen::SetDisplay(Display* display)
{
    m_Display = display;
    m_Menu.SetDisplay(display);
}

} // namespace FP
