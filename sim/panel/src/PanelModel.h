// The front panel of the simulated board: what the panel's micro-controller does with the
// panel protocol. It answers the four questions ('A', 'D', 'I', 'V'), keeps the display
// text with its inverse cells, the LEDs, brightness, unit status and fan state, pushes
// temperature and fan speeds at the interval 'P' asked for until 'P' 0x00, and makes the
// frames of key presses and of its start.
// Pure logic with an injected clock; one thread (the model program's loop).
#pragma once

#include "panel/FpFrameReader.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Sim {

class PanelModel : private FP::FpFrameReader::Listener
{
public:
    struct Settings_t
    {
        unsigned int columns = 32;
        unsigned int rows = 4;
        unsigned char slotId = 1;
        float voltage = 12.0f;
        unsigned char displayType = 1;
        std::string version = "1.00";
        short temperature = 2600;                 // hundredths of a degree Celsius
        unsigned short fanSpeed[3] = {3000, 3100, 3200};
    };

    explicit PanelModel(const Settings_t& settings);

    // Bytes from the port; answers to send back are appended to out.
    void Receive(const unsigned char* data, unsigned int size, uint64_t nowMs, std::string& out);
    // Pushes due at nowMs are appended to out; the milliseconds until the next one, or -1.
    long Tick(uint64_t nowMs, std::string& out);

    // Frames the panel sends of itself.
    static std::string KeyFrame(unsigned char key, unsigned char state);
    static std::string InitFrame();
    // A key by its keypad name ("ENTER", "UP", "7", "a", ...); false for an unknown name.
    static bool KeyByName(const std::string& name, unsigned char& key);

    void SetTemperature(short value) { m_Settings.temperature = value; }
    bool SetFanSpeed(unsigned int fan, unsigned short speed);

    // The display, LEDs and state as text a person reads; see Render in the source.
    std::string Render() const;
    // True once after anything shown by Render changed.
    bool TakeChanged();

    // For tests: one display row as its raw bytes, and an LED's state (0 unknown, 1 on, 2 off).
    std::string Row(unsigned int row) const;
    // What a display cell shows in the status: printable ASCII as is, the panel's symbol
    // codes as stand-ins (legend in README.md), any other byte '?'.
    static char StandIn(unsigned char c);
    int Led(unsigned int led) const;

private:
    void OnFrame(const XP::CSlice<unsigned char>& content) override;
    void OnStrayByte(unsigned int) override {}
    void OnDroppedFrame(bool) override {}

    static std::string Frame(unsigned char op, const std::string& payload);
    void WriteText(const unsigned char* text, unsigned int size);

    Settings_t m_Settings;
    FP::FpFrameReader m_Reader;
    std::string* m_Out;     // answers of the current Receive
    uint64_t m_Now;
    std::vector<std::string> m_Text;    // raw bytes as written
    std::vector<std::string> m_Inverse; // '#' where a cell was written in inverse font
    unsigned int m_Column;
    unsigned int m_Row;
    bool m_InverseFont;
    std::map<unsigned int, bool> m_Leds;
    int m_Brightness;       // -1 until set
    int m_UnitStatus;       // -1 until set
    int m_FanState;         // -1 until set
    unsigned int m_PushInterval; // seconds, 0 none
    unsigned char m_PushFlags;
    uint64_t m_NextPush;
    bool m_Changed;
};

} // namespace Sim
