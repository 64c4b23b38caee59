// A line choosing one item of a keyed list. Items are ordered by their keys compared as
// text ("1", "10", "11", "2", ...); item numbers are positions in that order. UP moves to
// the next item, DOWN to the previous one, skipping hidden items. The server value is the
// item's key: a refresh selects the item of the key read (an unknown key selects nothing)
// and a commit of a database-active line writes the committed item's key. With the
// replace-unknown flag the shown texts pass through Display::ReplaceUnknownChars.
// Threads: see BaseLine.
#pragma once

#include "panel/BaseLine.h"

#include "CDelegate.h"

#include <map>
#include <string>
#include <vector>

namespace FP {

class ListLine : public BaseLine
{
public:
    typedef XP::CDelegate<void(std::string)> ChangeDelegate_t;

    explicit ListLine(bool replaceUnknown);
    // Keyed 1, 2, ... in the given order.
    ListLine(std::vector<std::string> items, bool replaceUnknown);
    // Elements 1 to count - 1 keyed 1 to count - 1 (element 0 is not used); replace-unknown on.
    ListLine(const char** items, int count);
    ListLine(std::map<int, std::string> items, bool replaceUnknown);
    ListLine(std::map<std::string, std::string> items, bool replaceUnknown);

    using BaseLine::SetCurrentValue;
    bool KeyPress(const KeyState_t& state) override;
    // Selects the item of that key; false for an unknown or hidden key.
    bool SetCurrentValue(const std::string& key) override;
    std::string GetCurrentString() const override;
    void DrawLine(int row) override;
    void DrawCursor(int row) override;
    void EraseCursor(int row) override;

    virtual bool SetCurrentValue(int item);
    virtual bool SetCurrentValue(const char* text);
    virtual int GetCurrentNumber() const;
    virtual std::string GetItemString(unsigned int item) const;
    virtual std::string GetItemString(const std::string& item) const;

    void MapConstruct(std::map<std::string, std::string> items);
    void SetNumItems(int count);
    // The committed item's text in key order.
    std::string GetValue() const;
    // The key of the committed item ("" without items).
    std::string GetKey() const;
    // Visible position to item number and back.
    int GetItem(int position) const;
    int GetIndex(int item) const;
    // Hide / show item n - 1 (n counts from 1).
    void SetSkipItem(int n);
    void RemoveSkipItem(int n);
    void SetSearchListItems(bool search) { m_Search = search; }
    void KeyPressUp();
    void KeyPressDown();
    void RefreshData() { BaseLine::RefreshData(); }
    // Created empty; the line never fires it.
    ChangeDelegate_t& GetChangeDelegate() { return m_Changed; }

private:
    bool IsSkipped(int item) const;
    void SkipChanged();

    ChangeDelegate_t m_Changed;
    std::vector<std::string> m_Texts;
    std::vector<std::string> m_Keys;
    std::map<std::string, std::string> m_KeyMap;
    int m_ItemCount;
    int m_Committed;
    int m_Pending;
    std::vector<int> m_Skipped; // ascending item numbers
    int m_SkipCount;
    bool m_Search;
    bool m_FlagA; // not read by the library
    bool m_FlagB; // not read by the library
};

} // namespace FP
