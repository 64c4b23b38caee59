/*
 * Holds sent packets in a fixed ring until they are acknowledged, with one reference owned by each
 * filled slot. Packets enter at the tail and leave from the head; lookups compute a slot from the
 * distance to the head's number, so appended numbers must have no gaps. Changes take the write
 * lock and lookups the read lock. A packet handed out carries an extra reference, which the caller
 * must release, so it outlives an acknowledgement arriving meanwhile.
 */
#include "send/SndBuffer.h"

#include "platform/Log.h"
#include "wire/Pack.h"
#include "wire/Seq.h"
#include "zltp/zltpv3.h"

#include <cstdlib>
#include <new>

namespace zltp {

SndBuffer* SndBufferNew(int32_t capacity)
{
    if (capacity < 1)
        return nullptr;
    // Value initialisation sets head, tail and count to 0, the empty ring.
    SndBuffer* buffer = new (std::nothrow) SndBuffer();
    if (!buffer)
        return nullptr;
    buffer->slots = static_cast<Pack**>(std::calloc(static_cast<size_t>(capacity), sizeof(Pack*)));
    if (!buffer->slots) {
        delete buffer;
        return nullptr;
    }
    buffer->capacity = capacity;
    return buffer;
}

// Takes no lock, so no other thread may still be using the buffer.
void SndBufferFree(SndBuffer* buffer)
{
    if (!buffer)
        return;
    for (int32_t i = 0; i < buffer->count; ++i)
        PackRelease(buffer->slots[(buffer->head + i) % buffer->capacity]);
    std::free(buffer->slots);
    delete buffer;
}

int SndBufferAppendPack(SndBuffer* buffer, Pack* pack)
{
    buffer->lock.LockWrite();
    // Fullness is told by count, since head equals tail both when empty and when full.
    if (buffer->count == buffer->capacity) {
        const int32_t count = buffer->count;
        buffer->lock.UnlockWrite();
        ZLTP_LOG(2, "Buffer is full: %d \n", count);
        return ZLTP_ENOMEM;
    }
    PackRef(pack);
    buffer->slots[buffer->tail] = pack;
    buffer->tail = (buffer->tail + 1) % buffer->capacity;
    ++buffer->count;
    buffer->lock.UnlockWrite();
    return 0;
}

int SndBufferUndoAppend(SndBuffer* buffer, Pack* pack)
{
    buffer->lock.LockWrite();
    // Adding capacity keeps the step back from going negative: tail 0 of 8 gives slot 7.
    const int32_t last = (buffer->tail + buffer->capacity - 1) % buffer->capacity;
    if (buffer->count == 0 || buffer->slots[last] != pack) {
        buffer->lock.UnlockWrite();
        return ZLTP_ENOTFOUND;
    }
    buffer->slots[last] = nullptr;
    buffer->tail = last;
    --buffer->count;
    buffer->lock.UnlockWrite();
    PackRelease(pack);
    return 0;
}

int SndBufferAck(SndBuffer* buffer, uint32_t s, PackKey key)
{
    buffer->lock.LockWrite();
    if (buffer->count == 0) {
        buffer->lock.UnlockWrite();
        return ZLTP_ENOMEM;
    }
    // If the head is number 100 and 5 are held, acknowledging 102 gives offset 2: three slots are
    // released and two remain. A repeat of 102 then lies before the head and returns ZLTP_EOLD.
    const int32_t d = SeqOffset(s, PackKeyOf(buffer->slots[buffer->head], key));
    if (d < 0 || d >= buffer->count) {
        buffer->lock.UnlockWrite();
        return ZLTP_EOLD;
    }
    for (int32_t i = 0; i <= d; ++i) {
        const int32_t slot = (buffer->head + i) % buffer->capacity;
        PackRelease(buffer->slots[slot]);
        buffer->slots[slot] = nullptr;
    }
    buffer->head = (buffer->head + d + 1) % buffer->capacity;
    buffer->count -= d + 1;
    buffer->lock.UnlockWrite();
    return 0;
}

Pack* SndBufferFind(SndBuffer* buffer, uint32_t s, PackKey key)
{
    buffer->lock.LockRead();
    Pack* found = nullptr;
    if (buffer->count > 0) {
        const int32_t d = SeqOffset(s, PackKeyOf(buffer->slots[buffer->head], key));
        if (d >= 0 && d < buffer->count) {
            found = buffer->slots[(buffer->head + d) % buffer->capacity];
            // The reference is taken under the lock, before an acknowledgement can release the
            // slot's own.
            PackRef(found);
        }
    }
    buffer->lock.UnlockRead();
    return found;
}

Pack* SndBufferHead(SndBuffer* buffer, int32_t* held)
{
    buffer->lock.LockRead();
    Pack* head = nullptr;
    *held = buffer->count;
    if (buffer->count > 0) {
        head = buffer->slots[buffer->head];
        PackRef(head);
    }
    buffer->lock.UnlockRead();
    return head;
}

int32_t SndBufferCount(SndBuffer* buffer)
{
    // The count may be out of date once the lock is released.
    buffer->lock.LockRead();
    const int32_t count = buffer->count;
    buffer->lock.UnlockRead();
    return count;
}

} // namespace zltp
