/*
 * Hands entries from pushing threads to a waiting consumer. A push makes room, writes the entry
 * and its count under the lock, then posts the semaphore; a pop waits on the semaphore, looks at
 * the count without the lock, then locks and takes from the head. The ring, not the semaphore,
 * decides what a pop returns: removing entries in bulk leaves their units behind, so a wait may
 * succeed on an empty queue and yield nothing.
 */
#include "platform/EventQueue.h"

#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <cstdlib>
#include <new>

namespace zltp {

namespace {

const uint32_t kInitialCapacity = 64;

// Makes room for n more entries; false without memory. Under the lock.
bool Reserve(EventQueue* queue, uint32_t n)
{
    if (queue->held + n <= queue->capacity)
        return true;
    uint32_t capacity = queue->capacity ? queue->capacity : kInitialCapacity;
    // Doubling keeps the capacity a power of two, which the index masks rely on: 60 held plus 100
    // new takes 64 to 128 to 256. The test inside stops before doubling would wrap to zero.
    while (capacity < queue->held + n) {
        if (capacity > (1u << 30))
            return false;
        capacity *= 2;
    }
    auto* ring = static_cast<EventQueueEntry*>(std::malloc(capacity * sizeof(EventQueueEntry)));
    if (!ring)
        return false;
    // Entries are laid out from slot 0 because the wider mask would look for wrapped ones
    // elsewhere: with 64 slots and head 62, the third entry sits in slot 0 but would be sought in
    // slot 64.
    for (uint32_t i = 0; i < queue->held; ++i)
        ring[i] = queue->ring[(queue->head + i) & (queue->capacity - 1)];
    std::free(queue->ring);
    queue->ring = ring;
    queue->capacity = capacity;
    queue->head = 0;
    return true;
}

void Append(EventQueue* queue, void* value, int32_t tag)
{
    queue->ring[(queue->head + queue->held) & (queue->capacity - 1)] = EventQueueEntry{value, tag};
    ++queue->held;
}

// The entry count follows the ring under the lock: a store to the line the lock already
// holds, where an atomic add outside would bounce it between producer and consumer again.
void Publish(EventQueue* queue)
{
    queue->count.store(static_cast<int32_t>(queue->held), std::memory_order_relaxed);
}

} // namespace

EventQueue* EventQueueNew()
{
    auto* queue = new (std::nothrow) EventQueue();
    if (!queue)
        return nullptr;
    SemaphoreInit(&queue->semaphore, 0);
    queue->ring = static_cast<EventQueueEntry*>(std::malloc(kInitialCapacity * sizeof(EventQueueEntry)));
    if (!queue->ring) {
        std::free(queue->ring);
        delete queue;
        return nullptr;
    }
    queue->capacity = kInitialCapacity;
    return queue;
}

void EventQueueFree(EventQueue* queue)
{
    if (!queue)
        return;
    // No lock is taken, so no thread may still be using the queue.
    std::free(queue->ring);
    delete queue;
}

static int Push(EventQueue* queue, void* value, int32_t tag, bool front)
{
    queue->lock.Lock();
    if (!Reserve(queue, 1)) {
        queue->lock.Unlock();
        return ZLTP_ENOMEM;
    }
    if (front) {
        // From head 0 the unsigned subtraction wraps and the mask gives the last slot, 63 of 64.
        queue->head = (queue->head - 1) & (queue->capacity - 1);
        queue->ring[queue->head] = EventQueueEntry{value, tag};
        ++queue->held;
    } else {
        Append(queue, value, tag);
    }
    Publish(queue);
    queue->lock.Unlock();
    // Posted last, so whoever takes the unit finds the entry already counted and the lock released
    // by this push.
    SemaphorePost(&queue->semaphore);
    return 0;
}

int EventQueuePushBack(EventQueue* queue, void* value, int32_t tag)
{
    return Push(queue, value, tag, false);
}

int EventQueuePushFront(EventQueue* queue, void* value, int32_t tag)
{
    return Push(queue, value, tag, true);
}

int EventQueuePushBackMany(EventQueue* queue, void* const* values, int n, int32_t tag)
{
    if (n <= 0)
        return 0;
    queue->lock.Lock();
    // Reserving for the whole batch before the first append is what makes it all or none.
    if (!Reserve(queue, static_cast<uint32_t>(n))) {
        queue->lock.Unlock();
        return ZLTP_ENOMEM;
    }
    for (int i = 0; i < n; ++i)
        Append(queue, values[i], tag);
    Publish(queue);
    queue->lock.Unlock();
    SemaphorePost(&queue->semaphore, n);
    return 0;
}

void* EventQueuePop(EventQueue* queue, int32_t* tag, uint32_t timeoutUs)
{
    // The result is ignored: after a time-out, an entry pushed but not yet posted is still taken.
    SemaphoreWait(&queue->semaphore, timeoutUs);
    if (queue->count.load(std::memory_order_relaxed) < 1)
        return nullptr;
    queue->lock.Lock();
    if (queue->held == 0) {
        queue->lock.Unlock();
        return nullptr;
    }
    EventQueueEntry entry = queue->ring[queue->head];
    queue->head = (queue->head + 1) & (queue->capacity - 1);
    --queue->held;
    Publish(queue);
    queue->lock.Unlock();
    if (tag)
        *tag = entry.tag;
    return entry.value;
}

int EventQueuePopMany(EventQueue* queue, void** values, int32_t* tags, int max, uint32_t timeoutUs)
{
    if (max < 1)
        return 0;
    SemaphoreWait(&queue->semaphore, timeoutUs);
    if (queue->count.load(std::memory_order_relaxed) < 1)
        return 0;
    queue->lock.Lock();
    const int n = static_cast<int>(queue->held < static_cast<uint32_t>(max) ? queue->held : static_cast<uint32_t>(max));
    for (int i = 0; i < n; ++i) {
        const EventQueueEntry& entry = queue->ring[queue->head];
        values[i] = entry.value;
        // tags must be a real array here, whereas EventQueuePop accepts null.
        tags[i] = entry.tag;
        queue->head = (queue->head + 1) & (queue->capacity - 1);
    }
    queue->held -= static_cast<uint32_t>(n);
    Publish(queue);
    queue->lock.Unlock();
    // One unit per entry taken (the first one's was waited for). A unit not yet posted is a
    // later wake that finds nothing, as after a purge.
    for (int i = 1; i < n; ++i)
        if (!SemaphoreTryWait(&queue->semaphore))
            break;
    return n;
}

void EventQueueReleaseAll(EventQueue* queue)
{
    queue->lock.Lock();
    for (uint32_t i = 0; i < queue->held; ++i)
        PackRelease(static_cast<Pack*>(queue->ring[(queue->head + i) & (queue->capacity - 1)].value));
    queue->held = 0;
    Publish(queue);
    queue->lock.Unlock();
}

void EventQueuePurgeSession(EventQueue* queue, const Session* session)
{
    queue->lock.Lock();
    const uint32_t mask = queue->capacity - 1;
    uint32_t kept = 0;
    // Compacts in place: kept never passes i, so no unread entry is overwritten and the order
    // holds. If offsets 0 and 2 of four go, those at 1 and 3 move to 0 and 1.
    for (uint32_t i = 0; i < queue->held; ++i) {
        EventQueueEntry entry = queue->ring[(queue->head + i) & mask];
        Pack* pack = static_cast<Pack*>(entry.value);
        if (pack && pack->session == session) {
            PackRelease(pack);
        } else {
            queue->ring[(queue->head + kept++) & mask] = entry;
        }
    }
    queue->held = kept;
    Publish(queue);
    queue->lock.Unlock();
}

} // namespace zltp
