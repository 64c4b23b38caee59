// Front-panel model: protocol answers, display and LED state, status pushes.
#include "PanelModel.h"

#include "panel/FpFrame.h"

#include <cstring>
#include <sstream>

namespace Sim {

namespace {

// Stand-ins of the panel's symbol codes 127 to 138 (the select line's glyphs 0x84 and 0x85
// among them).
const char kSymbolStandIns[] = "${}@`\\&%=+*!";
static_assert(sizeof(kSymbolStandIns) == 138 - 127 + 2, "one stand-in per symbol code");

// The position is the key's code, from NONE at 0 to BACKSPACE at 7, so the order must not change.
const char* const kKeyNames[] = {"NONE", "LEFT", "UP", "RIGHT", "DOWN", "EXIT", "ENTER", "BACKSPACE"};

// High byte first: 3000 is 0x0BB8 and gives 0x0B, 0xB8. Bits above the low 16 are dropped.
std::string Be16(unsigned int v)
{
    return std::string(1, static_cast<char>((v >> 8) & 0xFF)) + static_cast<char>(v & 0xFF);
}

} // namespace

// The -1 values mean "not set yet" and are rendered as "-". m_Changed starts true so that the
// first TakeChanged reports the blank display.
PanelModel::PanelModel(const Settings_t& settings)
    : m_Settings(settings), m_Reader(*this), m_Out(nullptr), m_Now(0),
      m_Text(settings.rows, std::string(settings.columns, ' ')),
      m_Inverse(settings.rows, std::string(settings.columns, ' ')), m_Column(0), m_Row(0), m_InverseFont(false),
      m_Leds(), m_Brightness(-1), m_UnitStatus(-1), m_FanState(-1), m_PushInterval(0), m_PushFlags(0),
      m_NextPush(0), m_Changed(true)
{
}

std::string PanelModel::Frame(unsigned char op, const std::string& payload)
{
    unsigned char out[FP::FpFrame::MAX_FRAME];
    const unsigned int n = FP::FpFrame::Encode(op, reinterpret_cast<const unsigned char*>(payload.data()),
                                               static_cast<unsigned int>(payload.size()), out, sizeof(out));
    // Built from the length and not from a terminator, because a frame may hold zero bytes.
    return std::string(reinterpret_cast<const char*>(out), n);
}

// The payload is the code and then the state, so ENTER pressed is 'K' with 6 and 1.
std::string PanelModel::KeyFrame(unsigned char key, unsigned char state)
{
    return Frame('K', std::string(1, static_cast<char>(key)) + static_cast<char>(state));
}

std::string PanelModel::InitFrame()
{
    return Frame('i', std::string());
}

// The codes run without gaps: 0 to 7 from the table, 8 to 17 for digits, 18 to 20 for the three
// names below, 21 to 46 for small letters and 47 to 72 for capitals. "7" gives 15. Names are
// case-sensitive, and key is left untouched when the result is false.
bool PanelModel::KeyByName(const std::string& name, unsigned char& key)
{
    for (unsigned int i = 0; i < sizeof(kKeyNames) / sizeof(kKeyNames[0]); ++i)
        if (name == kKeyNames[i]) {
            key = static_cast<unsigned char>(i);
            return true;
        }
    if (name == "REFRESH" || name == "DELETE" || name == "SPACEBAR") {
        key = name == "REFRESH" ? 18 : name == "DELETE" ? 19 : 20;
        return true;
    }
    if (name.size() != 1)
        return false;
    const char c = name[0];
    if (c >= '0' && c <= '9')
        key = static_cast<unsigned char>(8 + (c - '0'));
    else if (c >= 'a' && c <= 'z')
        key = static_cast<unsigned char>(21 + (c - 'a'));
    else if (c >= 'A' && c <= 'Z')
        key = static_cast<unsigned char>(47 + (c - 'A'));
    else
        return false;
    return true;
}

// Fans count from 1, the array from 0. m_Changed stays as it is because Render does not show
// speeds; the next push that is due picks up the new value.
bool PanelModel::SetFanSpeed(unsigned int fan, unsigned short speed)
{
    if (fan < 1 || fan > 3)
        return false;
    m_Settings.fanSpeed[fan - 1] = speed;
    return true;
}

// Feed calls back into OnFrame, which finds the caller's string and the time in m_Out and m_Now.
// The pointer is dropped afterwards because the string belongs to the caller.
void PanelModel::Receive(const unsigned char* data, unsigned int size, uint64_t nowMs, std::string& out)
{
    m_Out = &out;
    m_Now = nowMs;
    m_Reader.Feed(data, size);
    m_Out = nullptr;
}

void PanelModel::WriteText(const unsigned char* text, unsigned int size)
{
    // The column moves on even for characters that are cut, and text does not wrap. With 32
    // columns, "ABCD" at column 30 stores A and B and leaves the column at 34, so a following 'T'
    // is cut too until 'X' or '0' moves it back.
    for (unsigned int i = 0; i < size; ++i, ++m_Column) {
        // Text past the end of a row, or on a row the display lacks, is cut.
        if (m_Row >= m_Settings.rows || m_Column >= m_Settings.columns)
            continue;
        m_Text[m_Row][m_Column] = static_cast<char>(text[i]);
        // Written for normal text as well, so that overwriting an inverse cell clears its mark.
        m_Inverse[m_Row][m_Column] = m_InverseFont ? '#' : ' ';
    }
}

// Cases that return leave what Render shows as it was, or set m_Changed themselves; those that
// break reach the line at the end that sets it. A new case has to choose accordingly.
void PanelModel::OnFrame(const XP::CSlice<unsigned char>& content)
{
    const unsigned char op = content[0];
    const unsigned char* p = content.GetBegin() + 1;
    // Counts the payload without the op byte, so content must hold at least that byte.
    const unsigned int n = content.GetSize() - 1;
    std::string& out = *m_Out;
    switch (op) {
    case 'A':
        // A question has no payload; the same op with one gets no answer.
        if (n == 0)
            out += Frame(op, std::string(1, static_cast<char>(m_Settings.slotId)));
        return;
    case 'D':
        if (n == 0) {
            // The float's bits are sent as they stand, high byte first: 12.0 is 0x41400000 and
            // goes out as 41 40 00 00.
            uint32_t bits = 0;
            std::memcpy(&bits, &m_Settings.voltage, sizeof(bits));
            out += Frame(op, Be16(bits >> 16) + Be16(bits & 0xFFFF));
        }
        return;
    case 'I':
        if (n == 0)
            out += Frame(op, std::string(1, static_cast<char>(m_Settings.displayType)));
        return;
    case 'V':
        if (n == 0)
            out += Frame(op, m_Settings.version);
        return;
    case 'P':
        if (n >= 1) {
            m_PushInterval = p[0];
            // Four bits are kept, one for each value Tick can push. If the second byte is missing
            // no value is selected, and pushing is off whatever the interval.
            m_PushFlags = n >= 2 ? static_cast<unsigned char>(p[1] & 0x0F) : 0;
            m_NextPush = m_Now; // the first values go out at once
            if (m_PushInterval == 0)
                m_PushFlags = 0;
            m_Changed = true;
        }
        return;
    case '0':
        // Clears the cells and homes the cursor but leaves the inverse font as it was.
        for (unsigned int r = 0; r < m_Settings.rows; ++r) {
            m_Text[r].assign(m_Settings.columns, ' ');
            m_Inverse[r].assign(m_Settings.columns, ' ');
        }
        m_Column = 0;
        m_Row = 0;
        break;
    // Any position is taken here, even one off the display, as WriteText checks each cell.
    case 'X':
        if (n >= 1)
            m_Column = p[0];
        return;
    case 'Y':
        if (n >= 1)
            m_Row = p[0];
        return;
    case 'T':
        WriteText(p, n);
        break;
    case 'R':
        // Only 1 turns inverse on; any other value turns it off. Cells already written keep their
        // marks.
        if (n >= 1)
            m_InverseFont = p[0] == 1;
        return;
    case 'L':
        if (n >= 2)
            m_Leds[p[0]] = p[1] == 1;
        break;
    case 'B':
        if (n >= 1)
            m_Brightness = p[0];
        break;
    case 'U':
        if (n >= 1)
            m_UnitStatus = p[0];
        break;
    case 'E':
        if (n >= 1)
            m_FanState = p[0] ? 1 : 0;
        break;
    default:
        return; // the panel ignores what it does not know
    }
    m_Changed = true;
}

long PanelModel::Tick(uint64_t nowMs, std::string& out)
{
    // Without an interval or a selected value nothing will fall due, and -1 lets the caller wait
    // without a time limit.
    if (m_PushInterval == 0 || m_PushFlags == 0)
        return -1;
    if (nowMs >= m_NextPush) {
        if (m_PushFlags & 0x01)
            out += Frame('C', Be16(static_cast<unsigned short>(m_Settings.temperature)));
        // The cast keeps the two's-complement bits of a negative temperature: -500 goes out as FE
        // 0C.
        if (m_PushFlags & 0x02)
            out += Frame('F', Be16(m_Settings.fanSpeed[0]));
        if (m_PushFlags & 0x04)
            out += Frame('G', Be16(m_Settings.fanSpeed[1]));
        if (m_PushFlags & 0x08)
            out += Frame('H', Be16(m_Settings.fanSpeed[2]));
        // Counted from the time due, not from now, so late calls don't add up to a drift. With 5
        // s, due at 10000 and called at 10020, the next is 15000 and 4980 is returned. A call at
        // 21000 would find 15000 already past and set 26000.
        m_NextPush += static_cast<uint64_t>(m_PushInterval) * 1000;
        if (m_NextPush <= nowMs) // fell behind: no burst of stale pushes
            m_NextPush = nowMs + static_cast<uint64_t>(m_PushInterval) * 1000;
    }
    return static_cast<long>(m_NextPush - nowMs);
}

std::string PanelModel::Row(unsigned int row) const
{
    return row < m_Text.size() ? m_Text[row] : std::string();
}

int PanelModel::Led(unsigned int led) const
{
    // Looked up with find, since the indexing operator would add an entry and make an LED that was
    // not set look switched off.
    std::map<unsigned int, bool>::const_iterator it = m_Leds.find(led);
    return it == m_Leds.end() ? 0 : (it->second ? 1 : 2);
}

char PanelModel::StandIn(unsigned char c)
{
    // Stops short of 0x7F, because 127 is the first symbol code. Code 132 takes index 5 of the
    // table, the backslash.
    if (c >= 0x20 && c < 0x7F)
        return static_cast<char>(c);
    if (c >= 127 && c <= 138)
        return kSymbolStandIns[c - 127];
    return '?';
}

bool PanelModel::TakeChanged()
{
    // Reading clears the flag, so each change is reported once and a second caller would miss it.
    const bool changed = m_Changed;
    m_Changed = false;
    return changed;
}

// Layout:
//   display 32x4
//   +--------------------------------+
//   |text of row 0                   |   (symbol codes as their stand-ins, see StandIn)
//   ...
//   +--------------------------------+
//   inverse                       (only when a cell is inverse; '#' marks it)
//   |   ##                           |
//   led UID on / led INPUT off / led ERROR - (never set) / led <n> on for other numbers
//   brightness <n|->, unit-status <n|->, fan <on|off|->, push <off | interval s + what>
std::string PanelModel::Render() const
{
    std::ostringstream s;
    const std::string rule = "+" + std::string(m_Settings.columns, '-') + "+\n";
    s << "display " << m_Settings.columns << "x" << m_Settings.rows << "\n" << rule;
    for (const std::string& row : m_Text) {
        s << "|";
        // Each byte becomes exactly one printable character, so the right border stays aligned and
        // no control byte reaches the terminal.
        for (char c : row)
            s << StandIn(static_cast<unsigned char>(c));
        s << "|\n";
    }
    s << rule;
    bool anyInverse = false;
    for (const std::string& row : m_Inverse)
        anyInverse = anyInverse || row.find('#') != std::string::npos;
    if (anyInverse) {
        s << "inverse\n";
        for (const std::string& row : m_Inverse)
            s << "|" << row << "|\n";
    }
    // The empty first entry lets the LED number serve as the index.
    const char* const names[] = {"", "UID", "INPUT", "ERROR"};
    for (unsigned int led = 1; led <= 3; ++led) {
        const int state = Led(led);
        s << "led " << names[led] << " " << (state == 1 ? "on" : state == 2 ? "off" : "-") << "\n";
    }
    // The map is ordered by number, so these lines come out in the same order whatever the order
    // of the 'L' frames.
    for (std::map<unsigned int, bool>::const_iterator it = m_Leds.begin(); it != m_Leds.end(); ++it)
        if (it->first < 1 || it->first > 3)
            s << "led " << it->first << " " << (it->second ? "on" : "off") << "\n";
    s << "brightness ";
    if (m_Brightness < 0)
        s << "-";
    else
        s << m_Brightness;
    s << "\nunit-status ";
    if (m_UnitStatus < 0)
        s << "-";
    else
        s << m_UnitStatus;
    s << "\nfan " << (m_FanState < 0 ? "-" : m_FanState ? "on" : "off") << "\n";
    s << "push ";
    // The same condition as at the start of Tick, so "off" appears exactly when nothing is pushed.
    if (m_PushInterval == 0 || m_PushFlags == 0) {
        s << "off";
    } else {
        s << m_PushInterval << "s";
        if (m_PushFlags & 0x01)
            s << " temperature";
        if (m_PushFlags & 0x02)
            s << " fan1";
        if (m_PushFlags & 0x04)
            s << " fan2";
        if (m_PushFlags & 0x08)
            s << " fan3";
    }
    s << "\n";
    return s.str();
}

} // namespace Sim
