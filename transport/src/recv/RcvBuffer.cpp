/*
 * Places packets in a ring by their distance from base; a null slot is a hole or free space.
 * RcvBufferInsert sets end and calls AdvanceOrdered, which carries the ordered point over the
 * packets that now join it. RcvBufferTake clears slots up to the wanted packet and calls TakenAt
 * to move read and base together. The internal helpers rely on the lock their caller holds.
 * RcvBufferFirst and RcvBufferFind add a reference before unlocking, so their packet outlives a
 * later take.
 */
#include "recv/RcvBuffer.h"

#include "wire/Pack.h"
#include "wire/Seq.h"
#include "zltp/zltpv3.h"

#include <cstdlib>
#include <new>

namespace zltp {

namespace {

uint32_t KeyOf(const Pack* pack, PackKey key)
{
    return key == KEY_STREAM ? pack->streamSeqno : pack->seqno;
}

int32_t Next(const RcvBuffer* buffer, int32_t slot)
{
    return slot + 1 == buffer->capacity ? 0 : slot + 1;
}

// Distance of a slot from the read slot, going forward round the ring.
int32_t FromRead(const RcvBuffer* buffer, int32_t slot)
{
    int32_t d = slot - buffer->read;
    return d < 0 ? d + buffer->capacity : d;
}

// Moves the ordered point along the packets that now follow it without a gap.
void AdvanceOrdered(RcvBuffer* buffer)
{
    int32_t slot = buffer->orderedSlot < 0 ? buffer->read : Next(buffer, buffer->orderedSlot);
    const int32_t last = FromRead(buffer, buffer->end);
    while (FromRead(buffer, slot) <= last && buffer->slots[slot]) {
        buffer->ordered = SeqNext(buffer->ordered);
        buffer->orderedSlot = slot;
        SemaphorePost(&buffer->ready);
        // In a full ring the slot after end is the read slot, still held: with capacity 4, read 0
        // and end 3, the distance falls from 3 to 0 and the loop would not stop.
        if (slot == buffer->end)
            break;
        slot = Next(buffer, slot);
    }
}

// After a take at slot of number s: the read point moves past it, and the ordered point
// follows when the taken packet was beyond it (a hole given up).
void TakenAt(RcvBuffer* buffer, int32_t slot, uint32_t s)
{
    buffer->read = Next(buffer, slot);
    buffer->base = SeqNext(s);
    // With 10, 11, 13 and 14 held, ordered is 11. Taking 13 makes 14 the base and 13 the ordered
    // number, and AdvanceOrdered then carries it to 14. A take at or below ordered leaves it
    // alone.
    if (SeqCmp(s, buffer->ordered) > 0) {
        buffer->ordered = s;
        buffer->orderedSlot = slot;
        AdvanceOrdered(buffer);  // packets already held right after it are in order now
    }
}

} // namespace

RcvBuffer* RcvBufferNew(int32_t capacity, uint32_t base, bool channelBuffer)
{
    if (capacity < 1)
        return nullptr;
    auto* buffer = new (std::nothrow) RcvBuffer();
    if (!buffer)
        return nullptr;
    buffer->slots = static_cast<Pack**>(std::calloc(static_cast<size_t>(capacity), sizeof(Pack*)));
    if (!buffer->slots) {
        std::free(buffer->slots);
        delete buffer;
        return nullptr;
    }
    buffer->capacity = capacity;
    buffer->base = base & kSeqMask;
    // One before base, so that base itself is the next number expected; for base 0 the mask gives
    // the highest number.
    buffer->ordered = (base - 1) & kSeqMask;
    buffer->orderedSlot = -1;
    buffer->channelBuffer = channelBuffer;
    SemaphoreInit(&buffer->ready, 0);
    return buffer;
}

// Takes no lock, so no other thread may still be using the buffer.
int RcvBufferDelete(RcvBuffer* buffer, bool release)
{
    if (!buffer)
        return 0;
    for (int32_t i = 0; i < buffer->capacity; ++i)
        if (buffer->slots[i] && release)
            PackRelease(buffer->slots[i]);
    std::free(buffer->slots);
    delete buffer;
    return 0;
}

int RcvBufferInsert(RcvBuffer* buffer, Pack* pack, uint32_t s)
{
    buffer->lock.LockWrite();
    const int32_t d = SeqOffset(s, buffer->base);
    int result = 0;
    if (d < 0) {
        result = ZLTP_EOLD;
    } else if (d >= buffer->capacity) {
        result = ZLTP_EBEYOND;
    } else {
        // With capacity 8, read 6 and base 100, number 103 has d 3 and lands in slot 1. The sum is
        // formed in 64 bits because read + d can exceed int32_t in a very large ring.
        const int32_t slot = static_cast<int32_t>((static_cast<int64_t>(buffer->read) + d) % buffer->capacity);
        if (SeqOffset(s, buffer->ordered) < 1 || buffer->slots[slot]) {
            result = ZLTP_EHELD;
        } else {
            // end moves only for a slot past it in ring order. Before the ring wraps, that is a
            // slot above end or one below read; once wrapped, only the gap between end and read
            // counts.
            if (buffer->end >= buffer->read) {
                if (slot > buffer->end || slot < buffer->read)
                    buffer->end = slot;
            } else if (buffer->end < slot && slot < buffer->read) {
                buffer->end = slot;
            }
            // No reference is added here, and after a result other than 0 the caller still has its
            // own to release.
            buffer->slots[slot] = pack;
            AdvanceOrdered(buffer);
        }
    }
    buffer->lock.UnlockWrite();
    return result;
}

Pack* RcvBufferTake(RcvBuffer* buffer, uint32_t s, PackKey key)
{
    buffer->lock.LockWrite();
    Pack* taken = nullptr;
    if (buffer->read == buffer->end) {
        const int32_t slot = buffer->read;
        taken = buffer->slots[slot];
        if (taken) {
            buffer->slots[slot] = nullptr;
            buffer->end = Next(buffer, slot);
            TakenAt(buffer, slot, KeyOf(taken, key));
        }
    } else {
        int32_t slot = buffer->read;
        for (;;) {
            Pack* held = buffer->slots[slot];
            if (held && KeyOf(held, key) == s) {
                buffer->slots[slot] = nullptr;
                // end has to leave the emptied slot along with read. Left behind, it would not
                // move for the next packet placed at the read slot, and that packet would lie
                // outside the range walked.
                if (slot == buffer->end)
                    buffer->end = Next(buffer, slot);
                TakenAt(buffer, slot, s);
                taken = held;
                break;
            }
            if (held) {
                buffer->slots[slot] = nullptr;
                PackRelease(held);
            }
            if (slot == buffer->end)
                break;
            slot = Next(buffer, slot);
        }
    }
    buffer->lock.UnlockWrite();
    return taken;
}

Pack* RcvBufferFirst(RcvBuffer* buffer)
{
    buffer->lock.LockWrite();
    Pack* first = nullptr;
    int32_t slot = buffer->read;
    for (;;) {
        if (buffer->slots[slot]) {
            first = buffer->slots[slot];
            PackRef(first);
            break;
        }
        if (slot == buffer->end)
            break;
        slot = Next(buffer, slot);
    }
    buffer->lock.UnlockWrite();
    return first;
}

Pack* RcvBufferFind(RcvBuffer* buffer, uint32_t s, PackKey key)
{
    buffer->lock.LockRead();
    Pack* found = nullptr;
    const Pack* last = buffer->slots[buffer->end];
    if (last) {
        const int32_t d = SeqOffset(s, KeyOf(last, key));
        if (d < 1 && d > -buffer->capacity) {
            // With capacity 8, end 1 and highest number 21, number 18 gives d -3 and slot -2,
            // which wraps to 6.
            int32_t slot = buffer->end + d;
            if (slot < 0)
                slot += buffer->capacity;
            Pack* candidate = buffer->slots[slot];
            if (candidate && KeyOf(candidate, key) == s) {
                PackRef(candidate);
                found = candidate;
            }
        }
    }
    buffer->lock.UnlockRead();
    return found;
}

uint32_t RcvBufferOrdered(RcvBuffer* buffer)
{
    buffer->lock.LockRead();
    uint32_t ordered = buffer->ordered;
    buffer->lock.UnlockRead();
    return ordered;
}

bool RcvBufferWithin(RcvBuffer* buffer, uint32_t s)
{
    buffer->lock.LockRead();
    // The numbers an insert places, measured the same way on both sides of the wrap.
    const uint32_t d = SeqAhead(s, buffer->base);
    // True does not promise a place: an insert still refuses a number already held or in order,
    // and the window can move once the lock is dropped.
    const bool within = d <= static_cast<uint32_t>(kSeqWindow) && d < static_cast<uint32_t>(buffer->capacity);
    buffer->lock.UnlockRead();
    return within;
}

uint32_t RcvBufferSpace(RcvBuffer* buffer)
{
    buffer->lock.LockRead();
    uint32_t space = static_cast<uint32_t>(buffer->end >= buffer->read
                                               ? buffer->capacity - (buffer->end - buffer->read)
                                               : buffer->read - buffer->end - 1);
    buffer->lock.UnlockRead();
    return space;
}

} // namespace zltp
