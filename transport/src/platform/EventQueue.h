// Thread-safe FIFO of (value, tag) entries with a counting semaphore: the send queues of the
// library's ports, holding (Pack, channel index). Producers are the application, receive and
// timer threads; the consumer is one port send thread. Entries sit in a ring that doubles
// when full and never shrinks, so a queue that has reached its working depth allocates
// nothing more. The ring is guarded by a spin lock (held for a few index moves); the entry count and the semaphore change
// outside it.
#pragma once

#include "platform/Semaphore.h"
#include "platform/SpinLock.h"

#include <atomic>
#include <cstdint>

namespace zltp {

struct Session;

struct EventQueueEntry {
    void* value;
    int32_t tag;
};

struct EventQueue {
    EventQueueEntry* ring;
    uint32_t capacity;    // a power of two
    uint32_t head;        // slot of the first entry
    uint32_t held;        // entries in the ring
    std::atomic<int32_t> count;
    Semaphore semaphore;  // one post per entry pushed
    SpinLock lock;        // guards ring, capacity, head and held
};

EventQueue* EventQueueNew();
// Frees the queue; the values are left alone.
void EventQueueFree(EventQueue* queue);
// 0, or ZLTP_ENOMEM when the ring could not grow (the caller keeps the value).
int EventQueuePushBack(EventQueue* queue, void* value, int32_t tag);
int EventQueuePushFront(EventQueue* queue, void* value, int32_t tag);
// All n or none.
int EventQueuePushBackMany(EventQueue* queue, void* const* values, int n, int32_t tag);
// Waits up to timeoutUs (resuming after signals) for an entry: its value, or null.
void* EventQueuePop(EventQueue* queue, int32_t* tag, uint32_t timeoutUs);
// Waits as EventQueuePop for the first entry, then takes those already behind it, up to max
// in all, under one hold of the lock: the number taken (0 on time-out).
int EventQueuePopMany(EventQueue* queue, void** values, int32_t* tags, int max, uint32_t timeoutUs);
// Removes every entry whose packet belongs to the session and releases the packet.
void EventQueuePurgeSession(EventQueue* queue, const Session* session);
// Removes every entry and releases its packet.
void EventQueueReleaseAll(EventQueue* queue);

} // namespace zltp
