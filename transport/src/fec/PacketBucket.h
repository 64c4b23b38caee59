// PacketBucket: the receiver's store of repair packets waiting for members, one bucket per
// streamSeqno of a window as wide as the receive buffer. A repair packet is listed in the
// bucket of each member still missing from it and holds one reference for all of them.
// The receive thread files and decodes; the application thread advances the window as
// delivered packets leave the delivered ring (under the delivered-ring mutex, then this
// ring's mutex). Member lists of filed repair packets change only under the mutex.
#pragma once

#include "platform/List.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace zltp {

struct Pack;

struct Bucket {
    List* list;           // repair packets; created on first use
    uint32_t number;      // the streamSeqno the bucket belongs to
};

struct PacketBucket {
    pthread_mutex_t mutex;
    Bucket* buckets;
    int32_t capacity;
    int32_t first;        // bucket of the window's oldest number
    uint32_t firstNumber; // that number
    int32_t inserted;     // repair packets filed so far; 0: never used
    int32_t held;         // repair packets filed now
    std::atomic<uint64_t> refused;  // refused for lack of room
    std::atomic<uint64_t> rebuiltRefused;  // rebuilt with a length no member can have
};

// Most repair packets one bucket lists.
constexpr int kMaxBucketList = 64;
// Most packets one decoding attempt rebuilds.
constexpr int kMaxDecoded = 128;

// A ring of capacity buckets, window at 0; null without memory.
PacketBucket* PacketBucketNew(int32_t capacity);
// Releases every filed repair packet once and frees the ring.
void PacketBucketDelete(PacketBucket* ring);
// Files a repair packet under each listed member, taking over one reference: 0,
// ZLTP_EBEYOND (a member outside the window, nothing filed), ZLTP_EPACKET (fewer than two
// members, or one listed twice), ZLTP_ENOMEM (a bucket full, the ring full, or no memory).
int PacketBucketInsert(PacketBucket* ring, Pack* repair);
// The bucket of s, or null (never used, outside the window, or another number's).
Bucket* PacketBucketFind(PacketBucket* ring, uint32_t s);
// XORs the packet out of every repair packet filed under its number; each left with one
// member is rebuilt (type PACK_DATA) into out, up to room; the number stored. The caller
// gets the ring's reference on each.
int AttemptDeocde(PacketBucket* ring, const Pack* pack, Pack** out, int room);
// Drops every bucket up to s, releasing the repair packets listed there: 0, or
// ZLTP_EBEYOND when s is before the window. An s past the whole window empties the ring and
// restarts the window after s.
int PacketBucketAdvance(PacketBucket* ring, uint32_t s);
// Repair packets filed now.
int32_t PacketBucketHeld(PacketBucket* ring);

} // namespace zltp
