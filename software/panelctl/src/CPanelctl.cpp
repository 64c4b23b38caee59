// The front-panel command tool's object; see CPanelctl.h.
#include "CPanelctl.h"

#include "CDelegate.h"
#include "CFunctor.h"

#include <cstdio>
#include <vector>

// Gathers the panel actions of one command line and sends them in a single pass. The setters only
// store a value and, where a default could not tell "absent" from "given", a flag; ExecuteDisplay
// turns what is stored into panel commands through m_Control and ends in ResetFlags, leaving the
// object as after construction. GetOpenGearSlotId and SetPushStatus go to the command set at once
// instead. Subscribed readings come back through PrintTemperature and PrintFanSpeed.
const char* const CPanelctl::FP_HARDWARE_SOCKET = "/var/run/serialmux.ttyPS1.socket";

const char* const CPanelctl::HELP_TEXT =
    "Usage: panelctl [OPTION] [DISPLAYTEXT]\n"
    "Description: This is a one off front panel display tool.\n"
    "Note: If x and y arguments are not set, this will display DISPLAYTEXT\n"
    "      in the center of the frontpanel screen. If DISPLAYTEXT contains special\n"
    "      characters, place text in between single quotes. ie '@#Hello World!?'\n"
    "   -h --help\n"
    "      displays usage information\n"
    "   -n --noclear\n"
    "      leaves current text on front panel screen\n"
    "   -x --xpos [COLUMN]\n"
    "      sets the column position for text output\n"
    "   -y --ypos [ROW]\n"
    "   -i --invert\n"
    "      inverts the output text\n"
    "   -l --led [LEDFLAGS]\n"
    "      updates the leds with a given flag string\n"
    "         ex. 001 - clears LED 1 and 2 and activates LED 3\n"
    "   -b --brightness [PERCENTAGE]\n"
    "      sets the screen brightness\n"
    "   -t --temperature \n"
    "      prints temperature to console\n"
    "   -f --fanspeed\n"
    "      prints fanspeed to console\n"
    "   -p --pushstatus [interval]\n"
    "      puts the frontpanel controller in pushstatus mode, 0 = off, 1-255 secs\n"
    "   -a --harborgearslot\n"
    "      prints harbor gear slot to console\n";

// Every member is set before ResetFlags reads the push state, so construction sends nothing.
CPanelctl::CPanelctl(XP::CStreamSocket& socket)
    : FP::FpAdapter(socket),
      m_Control(*this),
      m_Clear(false),
      m_TextGiven(false),
      m_Invert(false),
      m_LedsGiven(false),
      m_PushStatusStarted(false),
      m_Row(0),
      m_Column(0),
      m_Text(),
      m_LedBits(0),
      m_Brightness(0)
{
    ResetFlags();
}

CPanelctl::~CPanelctl()
{
    // The base outlives the command set: its reader must not run a push into it.
    Stop();
}

void CPanelctl::SetDisplayText(const std::string& text)
{
    m_Text = text;
    // A flag of its own, since an empty text is still a text to display.
    m_TextGiven = true;
}

bool CPanelctl::SetLed(const std::string& flags)
{
    // "0011" fails here; "0,1" has the right length and fails at its second character.
    if (flags.size() != LED_MASK_SIZE)
        return false;
    // Built in a local, so a string refused halfway leaves an earlier mask and its flag as they
    // were.
    unsigned char bits = 0;
    for (unsigned int i = 0; i < LED_MASK_SIZE; ++i) {
        if (flags[i] != '0' && flags[i] != '1')
            return false;
        // The first character is the highest bit (LED_ERROR), the last bit 0 (LED_UID).
        if (flags[i] == '1')
            bits |= static_cast<unsigned char>(1u << (LED_MASK_SIZE - 1 - i));
    }
    // "001" gives 1 << (3 - 1 - 2) = 1, so LED_UID on and the other two off.
    m_LedBits = bits;
    m_LedsGiven = true;
    return true;
}

void CPanelctl::SetPushStatus(unsigned char interval)
{
    std::vector<FP::FpControl::Fan_e> fans;
    fans.push_back(FP::FpControl::FAN_1);
    fans.push_back(FP::FpControl::FAN_2);
    fans.push_back(FP::FpControl::FAN_3);
    FP::FpControl::TemperatureDelegate_t temperature;
    temperature += XP::INTERNAL::GetFunctorFactory(&CPanelctl::PrintTemperature)
                       .Bind<&CPanelctl::PrintTemperature>(this);
    FP::FpControl::FanDelegate_t fan;
    // Both functors are bound to this object, so it must not go away while the reader can still
    // call them.
    fan += XP::INTERNAL::GetFunctorFactory(&CPanelctl::PrintFanSpeed).Bind<&CPanelctl::PrintFanSpeed>(this);
    m_Control.SubscribeToStatusUpdates(interval, true, fans, temperature, fan);
    // Set for interval 0 too, so ResetFlags unsubscribes in that case as well.
    m_PushStatusStarted = true;
}

void CPanelctl::PrintTemperature(short hundredths)
{
    // -200 prints as -2.00.
    std::fprintf(stderr, "Temperature: %.2f C\n", static_cast<double>(hundredths) / 100.0);
}

void CPanelctl::PrintFanSpeed(FP::FpControl::Fan_e fan, unsigned short speed)
{
    std::fprintf(stderr, "Fan %d Speed: %d\n", static_cast<int>(fan), static_cast<int>(speed));
}

size_t CPanelctl::GetOpenGearSlotId()
{
    return m_Control.GetOpenGearSlotId();
}

void CPanelctl::ExecuteDisplay()
{
    // Clearing comes first: after the text it would wipe what was just written.
    if (m_Clear)
        m_Control.ClearDisplay();
    if (m_TextGiven)
        m_Control.DisplayText(m_Text, static_cast<unsigned char>(m_Column), static_cast<unsigned char>(m_Row),
                              m_Invert);
    // One mask always sets all three LEDs, each 0 switching its LED off.
    if (m_LedsGiven) {
        m_Control.SetLed(FP::FpControl::LED_UID, (m_LedBits & 0x1) != 0);
        m_Control.SetLed(FP::FpControl::LED_INPUT, (m_LedBits & 0x2) != 0);
        m_Control.SetLed(FP::FpControl::LED_ERROR, (m_LedBits & 0x4) != 0);
    }
    // 0 doubles as "none collected", so a brightness of 0 sends nothing.
    if (m_Brightness > 0)
        m_Control.SetBrightness(static_cast<unsigned char>(m_Brightness));
    // Last, so the unsubscribe follows the display commands.
    ResetFlags();
}

void CPanelctl::ResetFlags()
{
    // Must read the flag before it is cleared below.
    if (m_PushStatusStarted)
        m_Control.UnsubscribeFromStatusUpdates();
    m_Clear = false;
    m_TextGiven = false;
    m_Invert = false;
    m_LedsGiven = false;
    m_PushStatusStarted = false;
    m_Row = 0;
    m_Column = 0;
    m_Text.clear();
    m_LedBits = 0;
    m_Brightness = 0;
}

void CPanelctl::DisplayUsage()
{
    std::fputs(HELP_TEXT, stdout);
    // fputs adds no newline; this one leaves a blank line after the help.
    std::fputs("\n", stdout);
    std::fflush(stdout);
}
