// The IPv4 address line. See IpLine.h.
#include "panel/IpLine.h"

namespace FP {

namespace {

// Edits an IPv4 address digit by digit in fixed-width text, so a cursor index always names the
// same digit. Edits go to a pending address while editing is on and to the committed one
// otherwise. Each change takes the text, alters one digit, repairs the octet and parses the text
// back. The minimum and maximum are applied when the cursor moves left or right, not on each
// change.
const int kPositions = 15; // "nnn.nnn.nnn.nnn"

XP::CIpAddress Parse(const std::string& text)
{
    XP::CIpAddress address;
    address.SetIp(text); // 0.0.0.0 when the text is no address
    return address;
}

char Next(char c, char last, char wrapTo)
{
    return c >= last ? wrapTo : static_cast<char>(c + 1);
}

char Previous(char c, char first, char wrapTo)
{
    return c <= first ? wrapTo : static_cast<char>(c - 1);
}

} // namespace

IpLine::IpLine()
    : m_Committed(), m_Pending(), m_Maximum(XP::CIpAddress::MaxIpAddress), m_Minimum(XP::CIpAddress::MinIpAddress)
{
    m_HoverNavMask = 6;
    m_EditNavMask = 135;
    m_Cursor.SetCursorType(CURSOR_REVERSE);
    m_Cursor.SetItemCount(kPositions);
}

// The default constructor runs first, so the limits and cursor are set up before the stored value
// is loaded.
IpLine::IpLine(const std::string& dbName, const std::string& dbInstance) : IpLine()
{
    SetDbInfo(dbName, dbInstance);
    SetCurrentValue(GetDbValue());
}

void IpLine::SetMinMax(const std::string& minimum, const std::string& maximum)
{
    m_Minimum = Parse(minimum);
    m_Maximum = Parse(maximum);
}

bool IpLine::SetCurrentValue(const std::string& value)
{
    m_Committed = Parse(value);
    m_Cursor.SetItemCount(kPositions);
    m_Cursor.SetDisplayLines(0, kPositions);
    m_Pending = m_Committed;
    return true;
}

// An integer is refused and the line keeps its value.
bool IpLine::SetCurrentValue(int)
{
    return false;
}

std::string IpLine::GetCurrentString() const
{
    return m_Editing ? m_Pending.GetIp(true) : m_Committed.GetIp(false);
}

std::string IpLine::WorkText() const
{
    return (m_Editing ? m_Pending : m_Committed).GetIp(true);
}

void IpLine::Store(const std::string& text)
{
    (m_Editing ? m_Pending : m_Committed) = Parse(text);
}

// Keeps an octet at 255 or below when its first digit is 2. If the tens digit is above 4 it
// becomes 5, and the last digit is cut to 5: 279 becomes 255, 264 becomes 254, and 249 stays.
void IpLine::ApplyOctetRule(std::string& text, int octetStart)
{
    const std::string::size_type s = static_cast<std::string::size_type>(octetStart);
    if (s + 2 >= text.size() || text[s] != '2' || text[s + 1] <= '4')
        return;
    text[s + 1] = '5';
    if (text[s + 2] > '5')
        text[s + 2] = '5';
}

bool IpLine::KeyPress(const KeyState_t& state)
{
    if (ArrowKey(state.key))
        return m_Editing;
    // The first callback commits the pending address before writing it out; the second throws the
    // edit away by copying the committed address back.
    const bool edit = EditKey(
        state.key,
        [this] {
            m_Committed = m_Pending;
            WriteCommitted(m_Committed.GetIp(false));
        },
        [this] { m_Pending = m_Committed; }, true);
    if (!edit && state.key >= KEY_0 && state.key <= KEY_9)
        KeyNum(state);
    return m_Editing;
}

void IpLine::Change(bool up)
{
    const int index = m_Cursor.GetCursorIndex();
    std::string t = WorkText();
    // Positions 3, 7 and 11 hold the dots and cannot be changed.
    if (index < 0 || index >= kPositions || index % 4 == 3)
        return;
    const std::size_t s = static_cast<std::size_t>(index - index % 4);
    // True when the hundreds digit is 2, which is when the other two digits need tighter limits.
    const bool underTwo = t[s] == '2';        // the hundreds digit
    const bool fiftyTens = t[s + 1] == '5';   // the tens digit
    char& c = t[static_cast<std::size_t>(index)];
    // Hundreds run 0 to 2, and the other digits 0 to 9 while the hundreds digit is below 2. In 250
    // to 255 the last digit wraps between 0 and 5. Raising the tens of 249 gives 259, which the
    // octet rule below turns into 255.
    if (index % 4 == 0)
        c = up ? Next(c, '2', '0') : Previous(c, '0', '2');
    else if (!underTwo)
        c = up ? Next(c, '9', '0') : Previous(c, '0', '9');
    else if (up)
        c = fiftyTens ? Next(c, '5', '0') : Next(c, '9', '0');
    else if (index % 4 == 1)
        c = Previous(c, '0', '5');
    else
        c = fiftyTens ? Previous(c, '0', '5') : Previous(c, '0', '9');
    ApplyOctetRule(t, static_cast<int>(s));
    Store(t);
}

void IpLine::KeyUp()
{
    Change(true);
}

void IpLine::KeyDown()
{
    Change(false);
}

void IpLine::StepCursor(Cursor::SetCursorIndex_e step)
{
    m_Cursor.SetCursorPosition(step);
    // Dots are never adjacent, so one extra step is enough: from 2, a step right lands on 3 and
    // then goes on to 4.
    if (m_Cursor.GetCursorIndex() % 4 == 3)
        m_Cursor.SetCursorPosition(step);
}

void IpLine::ClampAndMove(Cursor::SetCursorIndex_e step)
{
    const int index = m_Cursor.GetCursorIndex();
    std::string t = WorkText();
    if (index >= 0 && index < kPositions)
        ApplyOctetRule(t, index - index % 4);
    XP::CIpAddress address = Parse(t);
    for (unsigned int i = 0; i < 4 && address.GetIpInt() > m_Maximum.GetIpInt(); ++i)
        if (address[i] > m_Maximum[i])
            address[i] = m_Maximum[i];
    for (unsigned int i = 0; i < 4 && address.GetIpInt() < m_Minimum.GetIpInt(); ++i)
        if (address[i] < m_Minimum[i])
            address[i] = m_Minimum[i];
    (m_Editing ? m_Pending : m_Committed) = address;
    StepCursor(step);
}

void IpLine::KeyRight()
{
    ClampAndMove(Cursor::INDEX_NEXT);
}

void IpLine::KeyLeft()
{
    ClampAndMove(Cursor::INDEX_PREVIOUS);
}

void IpLine::KeyNum(const KeyState_t& state)
{
    const int index = m_Cursor.GetCursorIndex();
    if (state.key < KEY_0 || state.key > KEY_9 || index < 0 || index >= kPositions || index % 4 == 3)
        return;
    const char d = static_cast<char>('0' + (state.key - KEY_0));
    std::string copy = WorkText();
    const std::size_t s = static_cast<std::size_t>(index - index % 4);
    const int place = index % 4;
    // Refuses digits that cannot fit the octet: above 2 in the hundreds, above 5 after a 2, and
    // above 5 after 25. A 2 typed over 199 is accepted, and the octet rule makes it 255.
    if ((place == 0 && d > '2') || (place == 1 && copy[s] == '2' && d > '5') ||
        (place == 2 && copy[s] == '2' && copy[s + 1] == '5' && d > '5'))
        return;
    copy[static_cast<std::size_t>(index)] = d;
    // KeyRight stores its own version of the address, so the edited copy must be stored after it
    // or the digit would be lost. The octet start was taken before the move and still points at
    // the typed octet.
    KeyRight();
    ApplyOctetRule(copy, static_cast<int>(s));
    Store(copy);
}

void IpLine::DrawCursor(int row)
{
    DrawEditCursor(row, GetValueColumn(), m_Pending.GetIp(true));
}

void IpLine::EraseCursor(int row)
{
    EraseEditCursor(row);
}

} // namespace FP
