/*
 * Keeps the missing ranges in a doubly linked list that grows at its newest end. LossListInsert
 * and LossListRemove lock the channel's mutex and do their linking through LinkAfter and
 * LossListErase, which leave locking to the caller. Removing a number shortens, splits or erases
 * the first range that holds it, so no entry is left without a number.
 */
#include "recv/LossList.h"

#include "platform/Time.h"
#include "session/Session.h"
#include "wire/Seq.h"
#include "zltp/zltpv3.h"

#include <cstdlib>

namespace zltp {

namespace {

LossEntry* NewEntry(uint32_t first, uint32_t last, uint32_t time)
{
    auto* entry = static_cast<LossEntry*>(std::calloc(1, sizeof(LossEntry)));
    if (entry) {
        entry->first = first;
        entry->last = last;
        entry->time = time;
    }
    return entry;
}

// A null after puts the entry at the front. Its next pointer is read before the neighbours are
// relinked; the other way round the rest of the list would be lost.
void LinkAfter(LossList* list, LossEntry* after, LossEntry* entry)
{
    entry->previous = after;
    entry->next = after ? after->next : list->oldest;
    if (entry->next)
        entry->next->previous = entry;
    else
        list->newest = entry;
    if (after)
        after->next = entry;
    else
        list->oldest = entry;
    ++list->count;
}

} // namespace

LossList* LossListNew()
{
    return static_cast<LossList*>(std::calloc(1, sizeof(LossList)));
}

void LossListFree(LossList* list)
{
    if (!list)
        return;
    while (list->oldest)
        LossListErase(list, list->oldest);
    std::free(list);
}

// Frees the entry, so a walk must have read entry->next beforehand or stop here.
void LossListErase(LossList* list, LossEntry* entry)
{
    if (entry->previous)
        entry->previous->next = entry->next;
    else
        list->oldest = entry->next;
    if (entry->next)
        entry->next->previous = entry->previous;
    else
        list->newest = entry->previous;
    --list->count;
    std::free(entry);
}

int LossListInsert(Channel* channel, uint32_t first, uint32_t last)
{
    if (SeqCmp(first, last) > 0)
        return ZLTP_EINVAL;
    const uint32_t now = channel->session ? MsSince(&channel->session->startTime) : 0;
    ::pthread_mutex_lock(&channel->lossMutex);
    int result = ZLTP_ENOMEM;
    // A channel without a loss list also gets ZLTP_ENOMEM.
    if (channel->lossList) {
        if (LossEntry* entry = NewEntry(first, last, now)) {
            LinkAfter(channel->lossList, channel->lossList->newest, entry);
            result = 0;
        }
    }
    ::pthread_mutex_unlock(&channel->lossMutex);
    return result;
}

int LossListRemove(Channel* channel, uint32_t s)
{
    ::pthread_mutex_lock(&channel->lossMutex);
    int found = 0;
    LossList* list = channel->lossList;
    for (LossEntry* entry = list ? list->oldest : nullptr; entry; entry = entry->next) {
        if (s == entry->first) {
            if (entry->first == entry->last)
                LossListErase(list, entry);
            else
                entry->first = SeqNext(entry->first);
            found = 1;
        } else if (s == entry->last) {
            // The first number differs from s here, so the range keeps at least one; the mask
            // wraps 0 - 1 to the highest number.
            entry->last = (entry->last - 1) & kSeqMask;
            found = 1;
        } else if (SeqAhead(s, entry->first) > 0 && SeqAhead(s, entry->first) < SeqAhead(entry->last, entry->first)) {
            // Strictly inside, measured from the entry's first number: a far number (a
            // forged one) that a windowed comparison would wrap into the range is not.
            LossEntry* rest = NewEntry(SeqNext(s), entry->last, entry->time);
            if (!rest)
                break;  // without memory the entry is left whole: the number stays reported
            // Taking 14 out of 10..20 leaves 10..13 here and 15..20 in rest, which was built from
            // the old last and keeps the time.
            entry->last = (s - 1) & kSeqMask;
            LinkAfter(list, entry, rest);
            found = 1;
        }
        // Leaving at once also keeps the loop from reading the next pointer of an entry just
        // erased.
        if (found)
            break;
    }
    ::pthread_mutex_unlock(&channel->lossMutex);
    return found;
}

} // namespace zltp
