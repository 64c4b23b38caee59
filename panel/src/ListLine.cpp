// The keyed list line. See ListLine.h.
#include "panel/ListLine.h"

#include "panel/Display.h"

#include <algorithm>
#include <cstdlib>

namespace FP {

// Shows one text out of a keyed list and lets the up and down keys choose another. MapConstruct
// fills m_Texts and m_Keys side by side in the key order of m_KeyMap, and an item number is a
// position in them. The cursor counts just the items that are not skipped, so GetItem and GetIndex
// convert between its positions and item numbers. The arrow keys change m_Pending; committing
// copies it to m_Committed and writes the item's key.
ListLine::ListLine(bool replaceUnknown)
    : m_Changed(), m_Texts(), m_Keys(), m_KeyMap(), m_ItemCount(1), m_Committed(0), m_Pending(0), m_Skipped(),
      m_SkipCount(0), m_Search(false), m_FlagA(false), m_FlagB(false)
{
    (void)m_FlagA;
    (void)m_FlagB;
    // Set before the delegating constructors reach MapConstruct, which reads it.
    m_ReplaceUnknown = replaceUnknown;
    m_HoverNavMask = 6;
    m_EditNavMask = 6;
    m_Cursor.SetCursorType(CURSOR_REVERSE);
    m_Cursor.SetItemCount(m_ItemCount);
}

ListLine::ListLine(std::vector<std::string> items, bool replaceUnknown) : ListLine(replaceUnknown)
{
    SetNumItems(static_cast<int>(items.size()));
    std::map<std::string, std::string> keyed;
    // The map sorts the keys as text, so with ten entries "10" comes right after "1" and items[9]
    // becomes item 1, not item 9.
    for (std::size_t i = 0; i < items.size(); ++i)
        keyed[std::to_string(i + 1)] = items[i];
    MapConstruct(keyed);
}

ListLine::ListLine(const char** items, int count) : ListLine(true)
{
    // A null array gives an empty list and a null entry an empty text. Entry 0 is left out: a
    // count of 3 takes items[1] and items[2] under the keys "1" and "2".
    std::map<std::string, std::string> keyed;
    for (int i = 1; items && i < count; ++i)
        keyed[std::to_string(i)] = items[i] ? items[i] : "";
    MapConstruct(keyed);
    SetNumItems(static_cast<int>(keyed.size()));
}

ListLine::ListLine(std::map<int, std::string> items, bool replaceUnknown) : ListLine(replaceUnknown)
{
    std::map<std::string, std::string> keyed;
    for (const auto& item : items)
        keyed[std::to_string(item.first)] = item.second;
    MapConstruct(keyed);
    SetNumItems(static_cast<int>(keyed.size()));
}

ListLine::ListLine(std::map<std::string, std::string> items, bool replaceUnknown) : ListLine(replaceUnknown)
{
    SetNumItems(static_cast<int>(items.size()));
    MapConstruct(items);
}

// m_KeyMap keeps the texts as given, m_Texts the form for the panel. GetValue reads the first and
// GetCurrentString the second, so they can differ. The vectors are appended to, so this must run
// once per object.
void ListLine::MapConstruct(std::map<std::string, std::string> items)
{
    m_KeyMap = items;
    for (const auto& item : m_KeyMap) {
        std::string text = item.second;
        if (m_ReplaceUnknown)
            Display::ReplaceUnknownChars(text);
        m_Texts.push_back(text);
        m_Keys.push_back(item.first);
    }
}

void ListLine::SetNumItems(int count)
{
    m_ItemCount = count;
    m_Cursor.SetItemCount(count);
}

bool ListLine::IsSkipped(int item) const
{
    return std::find(m_Skipped.begin(), m_Skipped.end(), item) != m_Skipped.end();
}

// Refuses a skipped item, since the cursor has no position for it. Both values are set, so a
// choice pending in an edit is replaced as well.
bool ListLine::SetCurrentValue(int item)
{
    if (item < 0 || item >= static_cast<int>(m_Texts.size()) || IsSkipped(item))
        return false;
    m_Committed = m_Pending = item;
    m_Cursor.SetSelectedItem(GetIndex(item));
    return true;
}

bool ListLine::SetCurrentValue(const char* text)
{
    if (!text)
        return false;
    for (std::size_t i = 0; i < m_Texts.size(); ++i)
        if (m_Texts[i] == text)
            return SetCurrentValue(static_cast<int>(i));
    return false;
}

bool ListLine::SetCurrentValue(const std::string& key)
{
    // By the key itself: going through the shown text would miss items whose text was
    // replaced for the panel, and let an unknown key pick an item with an empty text.
    const std::vector<std::string>::const_iterator it = std::find(m_Keys.begin(), m_Keys.end(), key);
    if (it == m_Keys.end())
        return false;
    return SetCurrentValue(static_cast<int>(it - m_Keys.begin()));
}

int ListLine::GetCurrentNumber() const
{
    return m_Editing ? m_Pending : m_Committed;
}

std::string ListLine::GetCurrentString() const
{
    const int item = GetCurrentNumber();
    return item >= 0 ? GetItemString(static_cast<unsigned int>(item)) : std::string();
}

std::string ListLine::GetValue() const
{
    // m_KeyMap runs in the same order as m_Keys, so the item number is also the distance from its
    // beginning. During an edit this is still the committed value, while GetCurrentString already
    // follows the pending one.
    if (m_Committed < 0 || static_cast<std::size_t>(m_Committed) >= m_KeyMap.size())
        return std::string();
    std::map<std::string, std::string>::const_iterator it = m_KeyMap.begin();
    std::advance(it, m_Committed);
    return it->second;
}

std::string ListLine::GetKey() const
{
    if (m_Committed < 0 || static_cast<std::size_t>(m_Committed) >= m_Keys.size())
        return std::string();
    return m_Keys[static_cast<std::size_t>(m_Committed)];
}

std::string ListLine::GetItemString(unsigned int item) const
{
    return item < m_Texts.size() ? m_Texts[item] : std::string();
}

std::string ListLine::GetItemString(const std::string& item) const
{
    // A text without a number reads as 0 and gives the first item; a negative number turns into a
    // huge unsigned one and gives an empty text.
    return GetItemString(static_cast<unsigned int>(std::atoi(item.c_str())));
}

// Each skipped item at or before the result pushes it on by one, which works because m_Skipped is
// in ascending order. With 1 and 2 skipped, position 1 becomes 2, then 3.
int ListLine::GetItem(int position) const
{
    int item = position;
    for (int skipped : m_Skipped)
        if (skipped <= item)
            ++item;
    return item;
}

// The reverse of GetItem: with 1 and 2 skipped, item 3 is at position 1. Meant for items that are
// not skipped; item 1 itself would give 0, the position of the item before it.
int ListLine::GetIndex(int item) const
{
    int index = item;
    for (int skipped : m_Skipped)
        if (skipped <= item)
            --index;
    return index;
}

// Gives the cursor the number of items left. With every item skipped the count is 0 and DrawLine
// shows a dash. The committed and pending items are not moved.
void ListLine::SkipChanged()
{
    m_SkipCount = static_cast<int>(m_Skipped.size());
    SetNumItems(static_cast<int>(m_Texts.size()) - m_SkipCount);
}

// n counts from 1, so 3 skips item 2. A repeated call changes nothing, which keeps m_SkipCount
// right.
void ListLine::SetSkipItem(int n)
{
    const int item = n - 1;
    if (IsSkipped(item))
        return;
    // Inserted in sorted place, as GetItem depends on the order.
    m_Skipped.insert(std::upper_bound(m_Skipped.begin(), m_Skipped.end(), item), item);
    SkipChanged();
}

void ListLine::RemoveSkipItem(int n)
{
    const std::vector<int>::iterator it = std::find(m_Skipped.begin(), m_Skipped.end(), n - 1);
    if (it == m_Skipped.end())
        return;
    m_Skipped.erase(it);
    SkipChanged();
}

// Up goes forward in the list and down goes back. The cursor knows nothing of skipped items, hence
// the conversion.
void ListLine::KeyPressUp()
{
    m_Cursor.SetCursorPosition(Cursor::INDEX_NEXT);
    m_Pending = GetItem(m_Cursor.GetCursorIndex());
}

void ListLine::KeyPressDown()
{
    m_Cursor.SetCursorPosition(Cursor::INDEX_PREVIOUS);
    m_Pending = GetItem(m_Cursor.GetCursorIndex());
}

bool ListLine::KeyPress(const KeyState_t& state)
{
    switch (state.key) {
    case KEY_UP:
        KeyPressUp();
        break;
    case KEY_DOWN:
        KeyPressDown();
        break;
    case KEY_EXIT:
        // Leaves without writing. The committed item is shown again because GetCurrentNumber
        // ignores m_Pending outside an edit, and the cursor must return to it or the next edit
        // would step from the abandoned choice.
        m_Editing = false;
        m_Cursor.SetSelectedItem(GetIndex(m_Committed));
        break;
    case KEY_ENTER:
        EditKey(
            state.key,
            [this] {
                // Before GetKey, which reads m_Committed.
                m_Committed = m_Pending;
                // The item's own key: its position would read back as another item once
                // the keys are not 1, 2, ... in text order.
                WriteCommitted(GetKey());
            },
            [this] { m_Pending = m_Committed; }, true);
        break;
    default:
        break;
    }
    return m_Editing;
}

void ListLine::DrawLine(int row)
{
    int column = DrawLabelFrame(row);
    if (column < 0)
        return;
    // m_ItemCount can be 0 while m_Texts is full, when all items are skipped.
    if (m_ItemCount < 1 || m_Texts.empty()) {
        WriteText("-", row, column, m_Editing);
        ++column;
    } else {
        std::string text = GetCurrentString();
        if (m_HasSuffix)
            text += m_Suffix;
        WriteText(text, row, column, m_Editing);
        column += static_cast<int>(text.size());
    }
    PadToLineWidth(row, column);
}

void ListLine::DrawCursor(int) {}

void ListLine::EraseCursor(int) {}

} // namespace FP
