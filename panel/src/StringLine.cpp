// The free-text line. See StringLine.h.
#include "panel/StringLine.h"

#include "Str.h"

#include <algorithm>
#include <cctype>

namespace FP {

namespace {

// Edits a text one character at a time at a cursor, with '_' as the filler for unused places.
// SetCurrentValue fills both m_CommittedText and m_PendingText; keys change only the pending copy,
// which a commit copies over the committed one and a cancel reloads from it. Typing inserts,
// BACKSPACE and DELETE close the gap, and UP and DOWN step the character through the cycle that
// m_CharacterSet selects. Readers get the text without its trailing filler.
const int kMaxLength = 255;

// Takes an unsigned char because std::isdigit is undefined for negative values other than EOF,
// which a plain char above 127 can become.
bool IsAlphaNumeric(unsigned char c)
{
    return std::isdigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// '_' is a member, so stepping can bring back the filler: 'Z' goes up to '_' and then to 'a'. In
// the alphanumeric cycle '_' can be left but not reached.
bool IsHostname(unsigned char c)
{
    return IsAlphaNumeric(c) || c == '-' || c == '_';
}

// Both cycles run in code order, so a step is the next member above (below) the code,
// counting round 0 to 255: from a member to the next member, from any other character
// to the nearest member on that side.
char NextMember(char c, bool up, bool (*member)(unsigned char))
{
    unsigned char code = static_cast<unsigned char>(c);
    // 256 steps visit each code once, the starting one last, so the loop ends even when no code is
    // a member.
    for (int i = 0; i < 256; ++i) {
        code = static_cast<unsigned char>(up ? code + 1 : code - 1);
        if (member(code))
            return static_cast<char>(code);
    }
    return c;
}

// A place where the cycle leaves code order: from "from" it goes to "to" instead of the adjacent
// code.
struct Jump_t
{
    unsigned char from, to;
};
// The cycle of every printable code: space, punctuation, "_", a-z, A-Z, 0-9, space ...
const Jump_t kAllUp[] = {{0x2F, 0x3A}, {0x39, 0x20}, {0x40, 0x5B}, {0x5A, 0x30}, {0x5E, 0x60},
                         {0x5F, 0x61}, {0x60, 0x7B}, {0x7A, 0x41}, {0x7E, 0x5F}};
// Holds the pairs of kAllUp reversed. Change both tables together, or DOWN no longer undoes UP.
const Jump_t kAllDown[] = {{0x20, 0x39}, {0x30, 0x5A}, {0x3A, 0x2F}, {0x41, 0x7A}, {0x5B, 0x40},
                           {0x5F, 0x7E}, {0x60, 0x5E}, {0x61, 0x5F}, {0x7B, 0x60}};

} // namespace

StringLine::StringLine()
    : m_MaxLength(1), m_CharacterSet(CHARSET_ALPHANUMERIC), m_CommittedText(), m_PendingText()
{
    m_HoverNavMask = 6;
    m_EditNavMask = 167;
    m_Cursor.SetCursorType(CURSOR_REVERSE);
    m_Cursor.SetItemCount(m_MaxLength);
}

char StringLine::AlphaNumericNext(char c, bool up)
{
    return NextMember(c, up, &IsAlphaNumeric);
}

char StringLine::HostnameNext(char c, bool up)
{
    return NextMember(c, up, &IsHostname);
}

char StringLine::AllCharNext(char c, bool up)
{
    const unsigned char code = static_cast<unsigned char>(c);
    // Codes without an entry move by one: 'a' goes up to 'b', but 'z' jumps to 'A'.
    for (const Jump_t& j : up ? kAllUp : kAllDown)
        if (j.from == code)
            return static_cast<char>(j.to);
    return static_cast<char>(up ? code + 1 : code - 1);
}

void StringLine::SetNumItems(int count)
{
    // Text already held is not padded again, so set the length before the value.
    m_MaxLength = std::max(1, std::min(count, kMaxLength));
    m_Cursor.SetItemCount(m_MaxLength);
}

bool StringLine::SetCurrentValue(const std::string& value)
{
    m_CommittedText = value;
    // The filler gives the cursor a character to stand on at each place: with a maximum of 5, "ab"
    // becomes "ab___". A longer value is kept whole.
    if (static_cast<int>(m_CommittedText.size()) < m_MaxLength)
        m_CommittedText.append(static_cast<std::size_t>(m_MaxLength) - m_CommittedText.size(), '_');
    m_Cursor.SetDisplayLines(0, m_MaxLength);
    m_PendingText = m_CommittedText;
    return true;
}

bool StringLine::SetCurrentValue(int value)
{
    return SetCurrentValue(std::to_string(value));
}

std::string StringLine::GetCurrentString() const
{
    const std::string& text = m_Editing ? m_PendingText : m_CommittedText;
    // Only trailing filler goes: "a_b__" gives "a_b", and a text of nothing but '_' gives an empty
    // one.
    const std::string::size_type last = text.find_last_not_of('_');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

int StringLine::GetCurrentNumber() const
{
    int value = 0;
    XP::Str::ToNum(value, GetCurrentString());
    return value;
}

// The pointer leads into m_PendingText and holds only until that string is next changed; null
// means the cursor is on no character.
char* StringLine::CharAtCursor()
{
    const int index = CursorIn(m_PendingText);
    return index >= 0 ? &m_PendingText[static_cast<std::size_t>(index)] : nullptr;
}

void StringLine::PutCharacter(char c)
{
    const int index = m_Cursor.GetCursorIndex();
    if (index < 0 || static_cast<std::string::size_type>(index) > m_PendingText.size())
        return;
    m_PendingText.insert(static_cast<std::size_t>(index), 1, c);
    if (m_Display) {
        // The insert pushes the tail right, and what passes the room is lost. With room 6, 'x' put
        // at index 1 of "abc___" gives "axbc__".
        const int room = std::max(0, static_cast<int>(m_Display->GetDisplayWidth()) - GetValueColumn());
        if (static_cast<int>(m_PendingText.size()) > room)
            m_PendingText.resize(static_cast<std::size_t>(room));
    }
    Step(true);
}

// One cursor step that keeps to the room on the display: past its end the cursor wraps as
// it does past the maximum length.
void StringLine::Step(bool forward)
{
    m_Cursor.SetCursorPosition(forward ? Cursor::INDEX_NEXT : Cursor::INDEX_PREVIOUS);
    const int room = GetValueRoom();
    if (room <= 0 || m_Cursor.GetCursorIndex() < room)
        return;
    // With a maximum of 20 and room 6, a step forward from 5 lands on 6 and goes to 0; a step back
    // from 0 wraps to 19 and goes to 5.
    m_Cursor.SetSelectedItem(forward ? 0 : room - 1);
}

void StringLine::PutBackspace()
{
    const int index = m_Cursor.GetCursorIndex();
    if (index <= 0 || static_cast<std::string::size_type>(index) > m_PendingText.size())
        return;
    // Takes the character before the cursor, then adds filler so the length stays the same:
    // "abc__" with the cursor at 2 becomes "ac___" with the cursor at 1.
    m_PendingText.erase(static_cast<std::size_t>(index) - 1, 1);
    m_Cursor.SetCursorPosition(Cursor::INDEX_PREVIOUS);
    m_PendingText += '_';
}

void StringLine::PutDelete()
{
    if (CursorIn(m_PendingText) < 0)
        return;
    // The cursor stays, and the following character moves under it.
    m_PendingText.erase(static_cast<std::size_t>(m_Cursor.GetCursorIndex()), 1);
    m_PendingText += '_';
}

void StringLine::Cycle(char (*next)(char, bool), bool up)
{
    if (char* c = CharAtCursor())
        *c = next(*c, up);
}

void StringLine::AlphaNumericKeyUp()
{
    Cycle(&AlphaNumericNext, true);
}

void StringLine::AlphaNumericKeyDown()
{
    Cycle(&AlphaNumericNext, false);
}

void StringLine::HostnameKeyUp()
{
    Cycle(&HostnameNext, true);
}

void StringLine::HostnameKeyDown()
{
    Cycle(&HostnameNext, false);
}

void StringLine::AllCharKeyUp()
{
    Cycle(&AllCharNext, true);
}

void StringLine::AllCharKeyDown()
{
    Cycle(&AllCharNext, false);
}

bool StringLine::KeyPress(const KeyState_t& state)
{
    const Key_e key = state.key;
    const bool edit = EditKey(
        key,
        [this] {
            // After this copy both texts are equal, so GetCurrentString gives the new value
            // whether or not m_Editing is still set.
            m_CommittedText = m_PendingText;
            WriteCommitted(GetCurrentString());
        },
        [this] { m_PendingText = m_CommittedText; }, true);
    // Past this point an edit is open and the key is still unhandled, so moving over the line
    // without editing cannot change its text.
    if (edit || !m_Editing)
        return m_Editing;
    const bool up = key == KEY_UP;
    // The digit and letter branches turn a key into a character by its distance from the first key
    // of its range, so those key codes must stay consecutive.
    if (key == KEY_LEFT)
        Step(false);
    else if (key == KEY_RIGHT)
        Step(true);
    else if (key == KEY_UP || key == KEY_DOWN)
        Cycle(m_CharacterSet == CHARSET_HOSTNAME ? &HostnameNext
              : m_CharacterSet == CHARSET_ALL    ? &AllCharNext
                                                 : &AlphaNumericNext,
              up);
    else if (key == KEY_BACKSPACE)
        PutBackspace();
    else if (key == KEY_DELETE)
        PutDelete();
    else if (key >= KEY_0 && key <= KEY_9)
        PutCharacter(static_cast<char>('0' + (key - KEY_0)));
    else if (key >= KEY_a && key <= KEY_z)
        PutCharacter(static_cast<char>('a' + (key - KEY_a)));
    else if (key >= KEY_A && key <= KEY_Z)
        PutCharacter(static_cast<char>('A' + (key - KEY_A)));
    else if (key == KEY_SPACEBAR)
        PutCharacter('_');
    return m_Editing;
}

void StringLine::DrawLine(int row)
{
    const int column = DrawLabelFrame(row);
    if (column >= 0)
        DrawValue(row, column, m_Editing ? m_PendingText : m_CommittedText, m_MaxLength);
}

void StringLine::DrawCursor(int row)
{
    DrawEditCursor(row, GetValueColumn(), m_PendingText);
}

void StringLine::EraseCursor(int row)
{
    EraseEditCursor(row);
}

} // namespace FP
