// CPanelctl: the front-panel command tool's object. It is its own panel link (an
// FP::FpAdapter over the serial hub's socket) and holds the command set over itself, the
// actions collected from the command line and the state of status pushes.
//
// Threads: the main thread sets and sends; the link's read thread "Talon-FpAdapter" runs
// PrintTemperature and PrintFanSpeed while pushes are subscribed. The destructor stops the
// read thread first, so no push reaches the command set once it is being destroyed.
#pragma once

#include "panel/FpAdapter.h"
#include "panel/FpControl.h"

#include <string>

namespace XP {
class CStreamSocket;
}

class CPanelctl : public FP::FpAdapter
{
public:
    static const char* const FP_HARDWARE_SOCKET;
    static const unsigned int LED_MASK_SIZE = 3;
    static const int PANEL_WIDTH = 32;
    static const int CENTER_ROW = 2;
    static const char* const HELP_TEXT;

    // The socket is connected (or failed to connect) and must outlive the tool.
    explicit CPanelctl(XP::CStreamSocket& socket);
    ~CPanelctl() override;

    void SetClear() { m_Clear = true; }
    void SetDisplayText(const std::string& text);
    void SetX(int column) { m_Column = column; }
    void SetY(int row) { m_Row = row; }
    void SetInvert() { m_Invert = true; }
    // Three characters, each '0' or '1': LED_ERROR, LED_INPUT, LED_UID. False, keeping
    // nothing, otherwise.
    bool SetLed(const std::string& flags);
    void SetBrightness(int brightness) { m_Brightness = brightness; }
    void SetPushStatus(unsigned char interval);
    void PrintTemperature(short hundredths);
    void PrintFanSpeed(FP::FpControl::Fan_e fan, unsigned short speed);
    size_t GetOpenGearSlotId();
    // Sends what was collected (clear, text, LEDs, brightness), then ResetFlags.
    void ExecuteDisplay();
    // Back to nothing collected; stops status pushes first if they were started.
    void ResetFlags();

    static void DisplayUsage();

private:
    FP::FpControl m_Control;
    bool m_Clear;
    bool m_TextGiven;
    bool m_Invert;
    bool m_LedsGiven;
    bool m_PushStatusStarted;
    int m_Row;
    int m_Column;
    std::string m_Text;
    unsigned char m_LedBits; // bit 0 LED_UID, bit 1 LED_INPUT, bit 2 LED_ERROR
    int m_Brightness;
};
