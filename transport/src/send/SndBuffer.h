// SndBuffer: a ring of sent packets awaiting acknowledgement, in sending order without gaps.
// Each channel keeps one keyed by seqno, and with the extended header the session one keyed
// by streamSeqno; the key is chosen per call. The application thread appends, the receive
// thread acknowledges, the timer and receive threads look packets up for retransmission.
// Each buffer guards itself with a reader-writer lock.
//
// The packet with number s sits at (head + SeqOffset(s, head's number)) mod capacity while
// that offset is below count.
#pragma once

#include "platform/SpinLock.h"
#include "recv/RcvBuffer.h"
#include "wire/Pack.h"

#include <cstdint>

namespace zltp {

struct SndBuffer {
    Pack** slots;
    int32_t capacity;
    int32_t head;   // oldest unacknowledged
    int32_t tail;   // where the next packet goes
    int32_t count;
    RwSpinLock lock;
};

// A buffer of capacity slots (at least 1), or null.
SndBuffer* SndBufferNew(int32_t capacity);
// Releases every held packet and frees the buffer.
void SndBufferFree(SndBuffer* buffer);
// Adds the packet at the tail with a reference of its own: 0, or ZLTP_ENOMEM when full.
int SndBufferAppendPack(SndBuffer* buffer, Pack* pack);
// Takes the packet back off the tail when it is the one appended last (its reference is
// released): 0, or ZLTP_ENOTFOUND.
int SndBufferUndoAppend(SndBuffer* buffer, Pack* pack);
// Releases every packet up to and including number s: 0, ZLTP_ENOMEM (empty) or ZLTP_EOLD
// (s not held).
int SndBufferAck(SndBuffer* buffer, uint32_t s, PackKey key);
// The packet of number s with a reference added, or null.
Pack* SndBufferFind(SndBuffer* buffer, uint32_t s, PackKey key);
// The oldest packet with a reference added and the number of packets held, or null (held 0).
Pack* SndBufferHead(SndBuffer* buffer, int32_t* held);
int32_t SndBufferCount(SndBuffer* buffer);

// The number a buffer of that key files the packet under.
inline uint32_t PackKeyOf(const Pack* pack, PackKey key)
{
    return key == KEY_STREAM ? pack->streamSeqno : pack->seqno;
}
} // namespace zltp
