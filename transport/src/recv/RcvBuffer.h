// RcvBuffer: a ring of received packets placed by sequence number, behind a reader-writer
// (spin) lock. The session keeps one keyed by streamSeqno (delivery); each channel one keyed by
// seqno (channel order for its reports, with the extended header). The receive thread
// inserts, the application thread takes, the timer thread reads the ordered point.
//
// Slot (read + d) mod capacity holds number base + d; ordered is the highest number up to
// which every packet has arrived (base - 1 while none has).
#pragma once

#include "platform/Semaphore.h"
#include "platform/SpinLock.h"

#include <cstdint>

namespace zltp {

struct Pack;

// Which number of a packet a buffer is keyed by.
enum PackKey : int {
    KEY_SEQNO = 0,
    KEY_STREAM = 1,
};

struct RcvBuffer {
    Pack** slots;
    int32_t capacity;
    uint32_t base;         // number of the read slot
    uint32_t ordered;
    int32_t read;
    int32_t end;           // slot of the highest packet placed
    int32_t orderedSlot;   // -1 while nothing is in order
    bool channelBuffer;
    Semaphore ready;       // one post per packet joining the in-order run
    RwSpinLock lock;       // guards the fields above
};

// A buffer of capacity slots (at least 1) starting at base, or null.
RcvBuffer* RcvBufferNew(int32_t capacity, uint32_t base, bool channelBuffer = false);
// Frees the buffer, releasing every held packet when release is set; 0.
int RcvBufferDelete(RcvBuffer* buffer, bool release);
// Places a packet under number s; the buffer takes over one reference. 0, ZLTP_EOLD (before
// the window), ZLTP_EBEYOND (past it) or ZLTP_EHELD (already held or already in order).
int RcvBufferInsert(RcvBuffer* buffer, Pack* pack, uint32_t s);
// Removes the packet of number s (by key), releasing every held packet before it; the
// caller gets the buffer's reference. Null when s is not held (everything up to the
// highest packet has then been released).
Pack* RcvBufferTake(RcvBuffer* buffer, uint32_t s, PackKey key);
// The first held packet from the read slot, with a reference added; or null.
Pack* RcvBufferFirst(RcvBuffer* buffer);
// The packet of number s at or before the highest one, with a reference added; or null.
Pack* RcvBufferFind(RcvBuffer* buffer, uint32_t s, PackKey key);
uint32_t RcvBufferOrdered(RcvBuffer* buffer);
// Whether number s falls inside the buffer's window, where an insert could place it.
bool RcvBufferWithin(RcvBuffer* buffer, uint32_t s);
uint32_t RcvBufferSpace(RcvBuffer* buffer);

} // namespace zltp
