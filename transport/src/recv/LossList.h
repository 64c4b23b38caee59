// LossList: the ranges of a channel's sequence numbers found missing, in the order they were
// found, each with the time it was entered. Entries are only split, shrunk or removed. The
// receive thread changes the list and the timer thread walks it for the ACK, both under the
// channel's loss-list mutex (taken by LossListInsert and LossListRemove themselves).
#pragma once

#include <cstdint>

namespace zltp {

struct Channel;

struct LossEntry {
    uint32_t first;
    uint32_t last;
    uint32_t time;        // ms since the session started
    LossEntry* previous;
    LossEntry* next;
};

struct LossList {
    LossEntry* oldest;
    LossEntry* newest;
    int32_t count;
};

LossList* LossListNew();
void LossListFree(LossList* list);
// Unlinks and frees one entry (for walks under the channel's loss-list mutex).
void LossListErase(LossList* list, LossEntry* entry);

// Appends first..last: 0, ZLTP_EINVAL when first is after last, ZLTP_ENOMEM.
int LossListInsert(Channel* channel, uint32_t first, uint32_t last);
// Takes s out of the oldest entry holding it: 1 found, 0 not.
int LossListRemove(Channel* channel, uint32_t s);

} // namespace zltp
