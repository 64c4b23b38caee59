// The ordered lines of one screen: a full list of every entry (index 0, 1, ... as long as
// each added line gets the next index) and a live list of the entries shown, in the same
// order, each entry with the name of the screen that ENTER on its line opens ("No Screen"
// for none). The container owns the lines: destroying it deletes them.
// Positions and indexes outside a list give neutral results (null, "No Screen", 0, -1, false).
// Threads: none of its own and no locks; the owning screen serialises its use.
#pragma once

#include <string>
#include <vector>

namespace FP {

class BaseLine;

extern const char* const NO_SCREEN; // "No Screen"

class LineContainer
{
public:
    struct Line_t
    {
        BaseLine* line;
        std::string childMenu;
        int index;
    };

    LineContainer();
    virtual ~LineContainer();

    LineContainer(const LineContainer&) = delete;
    LineContainer& operator=(const LineContainer&) = delete;

    // Appends to both lists (the index is the caller's; it is not checked).
    bool AddLine(BaseLine* line, int index, const std::string& childMenu);
    bool AddLine(BaseLine* line, int index);
    // Inserts before the entry at index, shifting the later indexes; the new entry is live.
    bool InsertLine(BaseLine* line, int index);
    // Deletes the line at that index and puts the new one in its entries.
    bool ReplaceLine(BaseLine* line, unsigned int index);
    // Gives up the entry at that index (the line is not deleted), shifting the later indexes.
    bool RemoveLine(int index);
    bool SkipLine(int index);
    bool UseLine(int index);
    void UseAllLines();
    // Clears both lists without deleting the lines.
    bool EmptyContainer();
    // Clears both lists and deletes every line.
    bool DestroyContainer();

    BaseLine* operator[](int livePosition) const { return GetLiveLine(livePosition); }
    BaseLine* GetLiveLine(int livePosition) const;
    BaseLine* GetLine(int position) const;
    int GetNumLiveLines() const { return static_cast<int>(m_Live.size()); }
    int GetNumTotalLines() const { return static_cast<int>(m_Full.size()); }
    std::string GetChildMenu(int livePosition) const;
    int GetLineIndex(int livePosition) const;
    int GetLiveLineIndex(const BaseLine* line) const;
    int GetLineIndex(const BaseLine* line) const;

private:
    std::vector<Line_t> m_Live;
    std::vector<Line_t> m_Full;
};

} // namespace FP
