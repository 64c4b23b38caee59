/*
 * Keeps incomplete repair packets in a circular window of buckets, so that an arriving data packet
 * finds those it can help by its number alone. Inserting lists one record under each of its
 * missing members; decoding pops it from the arriving number's bucket and leaves it under the rest
 * until one member remains. Advancing the window clears the buckets that fall out. As the lists
 * share a single reference, a record must be off all of them before that reference is released or
 * handed on. The helpers take no lock themselves and rely on the calling function.
 */
#include "fec/PacketBucket.h"

#include "fec/Anc.h"
#include "platform/Log.h"
#include "wire/AncOption.h"
#include "wire/Pack.h"
#include "wire/Seq.h"
#include "zltp/zltpv3.h"

#include <cstdlib>
#include <new>

namespace zltp {

namespace {

// Slot of s in the window, or -1.
int32_t SlotOf(const PacketBucket* ring, uint32_t s)
{
    const int32_t d = SeqOffset(s, ring->firstNumber);
    if (d < 0 || d >= ring->capacity)
        return -1;
    // With capacity 8, first 6 and firstNumber 100, number 103 is at offset 3 and lands in slot (6
    // + 3) % 8 = 1.
    return (ring->first + d) % ring->capacity;
}

Bucket* ValidBucket(PacketBucket* ring, uint32_t s)
{
    const int32_t slot = SlotOf(ring, s);
    // Slots are reused as the window moves and mostly renumbered only on filing, so a slot in
    // range may still carry an older number; that counts as no bucket.
    if (slot < 0 || ring->buckets[slot].number != s)
        return nullptr;
    return &ring->buckets[slot];
}

// Takes a repair packet off the lists of its members' buckets (all but except).
void Unfile(PacketBucket* ring, Pack* repair, uint32_t except, bool skipExcept)
{
    const AncMembers* members = PackFindOption(repair, OPT_ANC_MEMBERS);
    if (!members)
        return;
    for (int32_t i = 0; i < members->count && i < kMaxAncMembers; ++i) {
        if (skipExcept && members->members[i] == except)
            continue;
        Bucket* bucket = ValidBucket(ring, members->members[i]);
        if (bucket && bucket->list)
            ListRemove(bucket->list, repair);
    }
}

// Empties one bucket: each repair packet leaves every list and is released.
void ClearBucket(PacketBucket* ring, Bucket* bucket)
{
    if (!bucket->list)
        return;
    int32_t tag = 0;
    // The pop took the record off this bucket, so Unfile skips it and clears the others. Releasing
    // first would leave dangling pointers there, and held would drop once per list instead of once
    // per record.
    while (Pack* repair = static_cast<Pack*>(ListPopFront(bucket->list, &tag))) {
        Unfile(ring, repair, bucket->number, true);
        --ring->held;
        PackRelease(repair);
    }
}

void ClearAll(PacketBucket* ring)
{
    for (int32_t i = 0; i < ring->capacity; ++i)
        ClearBucket(ring, &ring->buckets[(ring->first + i) % ring->capacity]);
}

} // namespace

PacketBucket* PacketBucketNew(int32_t capacity)
{
    if (capacity < 1)
        return nullptr;
    PacketBucket* ring = new (std::nothrow) PacketBucket();
    if (!ring)
        return nullptr;
    ring->buckets = static_cast<Bucket*>(std::calloc(static_cast<size_t>(capacity), sizeof(Bucket)));
    if (!ring->buckets) {
        delete ring;
        return nullptr;
    }
    ring->capacity = capacity;
    ::pthread_mutex_init(&ring->mutex, nullptr);
    return ring;
}

void PacketBucketDelete(PacketBucket* ring)
{
    if (!ring)
        return;
    // Runs without the mutex, which is destroyed below, so no other thread may still use the ring.
    // It empties the lists, leaving ListFree no records to release.
    ClearAll(ring);
    for (int32_t i = 0; i < ring->capacity; ++i)
        if (ring->buckets[i].list)
            ListFree(ring->buckets[i].list, nullptr);
    std::free(ring->buckets);
    ::pthread_mutex_destroy(&ring->mutex);
    delete ring;
}

int PacketBucketInsert(PacketBucket* ring, Pack* repair)
{
    const AncMembers* members = PackFindOption(repair, OPT_ANC_MEMBERS);
    if (!members || members->count < 2 || members->count > kMaxAncMembers)
        return ZLTP_EPACKET;
    // A member listed twice would take the record off one bucket twice.
    for (int32_t i = 0; i < members->count; ++i)
        for (int32_t j = i + 1; j < members->count; ++j)
            if (members->members[i] == members->members[j])
                return ZLTP_EPACKET;

    ::pthread_mutex_lock(&ring->mutex);
    // All members are checked for range and then for room before anything is filed, so these
    // refusals leave the buckets as they were.
    for (int32_t i = 0; i < members->count; ++i) {
        const int32_t d = SeqOffset(members->members[i], ring->firstNumber);
        if (d < 0 || d >= ring->capacity) {
            ::pthread_mutex_unlock(&ring->mutex);
            ZLTP_LOG(3, "FEC packet out of range, cur: %d, first: %d\n", members->members[i],
                     ring->firstNumber);
            return ZLTP_EBEYOND;
        }
    }
    bool room = ring->held < ring->capacity;
    for (int32_t i = 0; room && i < members->count; ++i) {
        Bucket& bucket = ring->buckets[SlotOf(ring, members->members[i])];
        // Only a bucket already belonging to this number counts as full; one with an old number is
        // emptied and taken over below.
        if (bucket.number == members->members[i] && bucket.list && bucket.list->count >= kMaxBucketList)
            room = false;
    }
    if (!room) {
        ::pthread_mutex_unlock(&ring->mutex);
        ring->refused.fetch_add(1, std::memory_order_relaxed);
        return ZLTP_ENOMEM;
    }
    for (int32_t i = 0; i < members->count; ++i) {
        Bucket& bucket = ring->buckets[SlotOf(ring, members->members[i])];
        if (bucket.number != members->members[i] && bucket.list)
            ListClear(bucket.list, nullptr);  // empty since its number left the window
        if (!bucket.list)
            bucket.list = ListNew();
        // Numbered before the push, so that the undo below can find the buckets already filled
        // through ValidBucket.
        bucket.number = members->members[i];
        if (!bucket.list || !ListPushBack(bucket.list, repair, 0)) {
            // Undo what was filed so far; the caller keeps its reference.
            for (int32_t j = 0; j < i; ++j) {
                Bucket* filed = ValidBucket(ring, members->members[j]);
                if (filed && filed->list)
                    ListRemove(filed->list, repair);
            }
            ::pthread_mutex_unlock(&ring->mutex);
            return ZLTP_ENOMEM;
        }
    }
    ++ring->inserted;
    ++ring->held;
    ::pthread_mutex_unlock(&ring->mutex);
    return 0;
}

// Takes no lock: AttemptDeocde calls it with the mutex held, and a default mutex must not be
// locked twice by one thread.
Bucket* PacketBucketFind(PacketBucket* ring, uint32_t s)
{
    if (ring->inserted == 0)
        return nullptr;
    return ValidBucket(ring, s);
}

int AttemptDeocde(PacketBucket* ring, const Pack* pack, Pack** out, int room)
{
    ::pthread_mutex_lock(&ring->mutex);
    Bucket* bucket = PacketBucketFind(ring, pack->streamSeqno);
    if (!bucket || !bucket->list || bucket->list->count == 0) {
        ::pthread_mutex_unlock(&ring->mutex);
        return 0;
    }
    int stored = 0;
    int32_t tag = 0;
    while (Pack* repair = static_cast<Pack*>(ListPopFront(bucket->list, &tag))) {
        if (repair->type != PACK_ANC) {
            ZLTP_LOG(2, "Invalid packet type %d , sn: %d\n", repair->type, repair->streamSeqno);
            continue;
        }
        AncMembers* members = PackFindOption(repair, OPT_ANC_MEMBERS);
        if (!members)
            continue;
        // A repair over 5, 6 and 7 loses 5 here and stays listed under 6 and 7 with the same
        // reference. When 6 arrives it is popped again, and what is left is packet 7.
        AncXor(pack, repair);
        const int removed = AncMembersRemove(members, pack->streamSeqno);
        if (removed != 0)
            ZLTP_LOG(1, "Remove ANC packet's neighbour error :%d\n", removed);
        if (members->count != 1)
            continue;  // still listed under its other members
        // The repair packet has become its last member.
        Bucket* last = ValidBucket(ring, members->members[0]);
        // The record is still listed under its last member; it must come off before the ring's
        // reference passes to the caller.
        if (last && last->list)
            ListRemove(last->list, repair);
        --ring->held;
        repair->type = PACK_DATA;
        // All other lengths are XORed out, so this is the rebuilt packet's length; it must be
        // nonzero and fit the body.
        if (members->lengthXor == 0 || members->lengthXor > repair->payloadLength) {
            ring->rebuiltRefused.fetch_add(1, std::memory_order_relaxed);
            PackRelease(repair);
            continue;
        }
        repair->payloadLength = members->lengthXor;
        // PacketBucketInsert keeps a bucket to 64 records and FecOnData offers 128 entries, so its
        // calls do not run out of room.
        if (stored < room) {
            out[stored++] = repair;
        } else {
            ZLTP_LOG(1, "Too many packets been decoded ");
            PackRelease(repair);
        }
    }
    ::pthread_mutex_unlock(&ring->mutex);
    return stored;
}

int PacketBucketAdvance(PacketBucket* ring, uint32_t s)
{
    ::pthread_mutex_lock(&ring->mutex);
    // The distance is signed: a negative one means s has already left the window, and nothing
    // changes.
    const int32_t d = SeqOffset(s, ring->firstNumber);
    if (d < 0) {
        ::pthread_mutex_unlock(&ring->mutex);
        return ZLTP_EBEYOND;
    }
    if (d >= ring->capacity) {
        // Past the whole window: nothing filed can be used any more.
        ClearAll(ring);
        ring->first = 0;
    } else {
        for (int32_t i = 0; i <= d; ++i)
            ClearBucket(ring, &ring->buckets[(ring->first + i) % ring->capacity]);
        // Moved only after the clearing, since Unfile finds the other members' slots through first
        // and firstNumber. With capacity 8, first 6 and firstNumber 100, advancing to 102 clears
        // slots 6, 7 and 0, then sets first to 1 and firstNumber to 103.
        ring->first = (ring->first + d + 1) % ring->capacity;
    }
    ring->firstNumber = SeqNext(s);
    // Only the new oldest slot is renumbered here; the others keep their old numbers, which
    // ValidBucket rejects until a repair packet is filed there.
    ring->buckets[ring->first].number = ring->firstNumber;
    ::pthread_mutex_unlock(&ring->mutex);
    return 0;
}

int32_t PacketBucketHeld(PacketBucket* ring)
{
    ::pthread_mutex_lock(&ring->mutex);
    // Read under the mutex because advancing on the application thread changes it too; it may be
    // out of date once returned.
    const int32_t held = ring->held;
    ::pthread_mutex_unlock(&ring->mutex);
    return held;
}

} // namespace zltp
