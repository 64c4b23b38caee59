// The lines of one screen. See LineContainer.h.
#include "panel/LineContainer.h"

#include "panel/BaseLine.h"

#include <set>

namespace FP {

// Keeps the lines of a screen in two lists: m_Full holds every entry with its index, m_Live the
// entries shown at present, in index order. m_Live holds copies of the entries, so a change of
// index or pointer has to be made in both lists. SkipLine and UseLine take an entry out of m_Live
// and put it back from m_Full, while inserting and removing renumber both. Calls taking a live
// position count in m_Live, the others use the index in the full list.
const char* const NO_SCREEN = "No Screen";

LineContainer::LineContainer() {}

LineContainer::~LineContainer()
{
    DestroyContainer();
}

// The index is stored unchecked. UseLine and ReplaceLine use it as a position in m_Full, so the
// caller must pass the current total for the two to agree.
bool LineContainer::AddLine(BaseLine* line, int index, const std::string& childMenu)
{
    const Line_t entry{line, childMenu, index};
    m_Live.push_back(entry);
    m_Full.push_back(entry);
    return true;
}

bool LineContainer::AddLine(BaseLine* line, int index)
{
    return AddLine(line, index, NO_SCREEN);
}

bool LineContainer::InsertLine(BaseLine* line, int index)
{
    if (index < 0 || index >= GetNumTotalLines())
        return false;
    // "No Screen", as AddLine gives: an empty name would make the menu style open an
    // unnamed screen on ENTER instead of letting the line be edited.
    m_Full.insert(m_Full.begin() + index, Line_t{line, NO_SCREEN, index});
    // The entries behind the new one move up: inserting at 1 into 0, 1, 2 gives 0, 1, 1, 2 and
    // this makes it 0, 1, 2, 3.
    for (std::size_t i = static_cast<std::size_t>(index) + 1; i < m_Full.size(); ++i)
        ++m_Full[i].index;
    // Needed before UseLine, which would otherwise find the old holder of this index and take the
    // new line for already shown.
    for (Line_t& entry : m_Live)
        if (entry.index >= index)
            ++entry.index;
    UseLine(index);
    return true;
}

bool LineContainer::ReplaceLine(BaseLine* line, unsigned int index)
{
    if (index >= m_Full.size())
        return false;
    BaseLine* old = m_Full[index].line;
    if (old != line)
        delete old;
    m_Full[index].line = line;
    // The live copy still points to the deleted line. A skipped line has no copy here, and the
    // loop then changes nothing.
    for (Line_t& entry : m_Live)
        if (entry.index == static_cast<int>(index)) {
            entry.line = line;
            break;
        }
    return true;
}

// The line is taken out but not deleted; it passes to the caller.
bool LineContainer::RemoveLine(int index)
{
    if (index < 0 || index >= GetNumTotalLines())
        return false;
    for (std::vector<Line_t>::iterator it = m_Full.begin(); it != m_Full.end(); ++it)
        if (it->index == index) {
            m_Full.erase(it);
            break;
        }
    for (Line_t& entry : m_Full)
        if (entry.index >= index)
            --entry.index;
    // Must come before the live renumbering: with 0, 1, 2 and index 1 that would give 0, 0, 1, and
    // this call would drop the last line instead.
    SkipLine(index);
    for (Line_t& entry : m_Live)
        if (entry.index >= index)
            --entry.index;
    return true;
}

bool LineContainer::SkipLine(int index)
{
    for (std::vector<Line_t>::iterator it = m_Live.begin(); it != m_Live.end(); ++it)
        if (it->index == index) {
            m_Live.erase(it);
            return true;
        }
    return false;
}

// Inserts before the first greater index, which keeps m_Live sorted: showing 2 in 0, 3 gives 0, 2,
// 3. A line already live is not added again.
bool LineContainer::UseLine(int index)
{
    if (index < 0 || index >= GetNumTotalLines())
        return false;
    for (std::vector<Line_t>::iterator it = m_Live.begin(); it != m_Live.end(); ++it) {
        if (it->index == index)
            return true;
        if (it->index > index) {
            m_Live.insert(it, m_Full[static_cast<std::size_t>(index)]);
            return true;
        }
    }
    m_Live.push_back(m_Full[static_cast<std::size_t>(index)]);
    return true;
}

void LineContainer::UseAllLines()
{
    if (m_Live.size() == m_Full.size())
        return;
    for (int i = 0; i < GetNumTotalLines(); ++i)
        UseLine(i);
}

// Forgets the lines without deleting them, unlike DestroyContainer.
bool LineContainer::EmptyContainer()
{
    m_Live.clear();
    m_Full.clear();
    return true;
}

bool LineContainer::DestroyContainer()
{
    m_Live.clear();
    // A line added twice is deleted once.
    std::set<BaseLine*> deleted;
    for (const Line_t& entry : m_Full)
        if (deleted.insert(entry.line).second)
            delete entry.line;
    m_Full.clear();
    return true;
}

BaseLine* LineContainer::GetLiveLine(int livePosition) const
{
    if (livePosition < 0 || livePosition >= GetNumLiveLines())
        return nullptr;
    return m_Live[static_cast<std::size_t>(livePosition)].line;
}

BaseLine* LineContainer::GetLine(int position) const
{
    if (position < 0 || position >= GetNumTotalLines())
        return nullptr;
    return m_Full[static_cast<std::size_t>(position)].line;
}

std::string LineContainer::GetChildMenu(int livePosition) const
{
    if (livePosition < 0 || livePosition >= GetNumLiveLines())
        return NO_SCREEN;
    return m_Live[static_cast<std::size_t>(livePosition)].childMenu;
}

int LineContainer::GetLineIndex(int livePosition) const
{
    if (livePosition < 0 || livePosition >= GetNumLiveLines())
        return 0;
    return m_Live[static_cast<std::size_t>(livePosition)].index;
}

int LineContainer::GetLiveLineIndex(const BaseLine* line) const
{
    for (std::size_t i = 0; i < m_Live.size(); ++i)
        if (m_Live[i].line == line)
            return static_cast<int>(i);
    return -1;
}

int LineContainer::GetLineIndex(const BaseLine* line) const
{
    for (const Line_t& entry : m_Full)
        if (entry.line == line)
            return entry.index;
    return -1;
}

} // namespace FP
