/*
 * Takes an arriving packet into the session's buffers, keeps the most recently delivered ones, and
 * finds a packet again by its stream number. Insertion works with counted references: a buffer
 * that stores the packet gets one of its own, and a refusal gives that one back. A lookup tries
 * the delivery buffer first and then the ring of delivered packets, which has its own mutex.
 */
#include "fec/PacketBucket.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "recv/LossList.h"
#include "recv/RcvBuffer.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "wire/Pack.h"
#include "wire/Seq.h"
#include "zltp/zltpv3.h"

#include <cstdio>

namespace zltp {

int SessionInsertPacket(Session* session, Pack* pack)
{
    return SessionInsertPacketAt(session, pack, MsSince(&session->startTime));
}

// The caller's own reference is left alone on every path, success or failure; only the references
// taken in here are given back.
int SessionInsertPacketAt(Session* session, Pack* pack, uint32_t now)
{
    PackRef(pack);  // the delivery buffer's
    pack->receiveTime = now;  // before it is shared: the reading thread may take it at once
    ZLTP_LOG(4, "Insert packet to buffer, orig: %d ,ch: %d, seqno: %d, major: %d \n", pack->chanIndex,
             pack->viaChanIndex, pack->seqno, pack->streamSeqno);
    Channel* channel = ChannelFind(session, pack->chanIndex);
    if (!channel) {
        PackRelease(pack);
        return ZLTP_EPACKET;
    }
    if (session->extended) {
        PackRef(pack);  // the channel buffer's
        int result = channel->rcvBuffer ? RcvBufferInsert(channel->rcvBuffer, pack, pack->seqno) : ZLTP_ENOMEM;
        if (result != 0) {
            if (result == ZLTP_EHELD || result == ZLTP_EOLD)
                ++channel->refusedHeld;
            else
                ++channel->refusedOther;
            ZLTP_LOG(2, "Insert packet error: %d [%d, %d]\n", result, pack->seqno, pack->streamSeqno);
            // Both references taken above go back, the delivery buffer's too, because the packet
            // never gets that far.
            PackRelease(pack);
            PackRelease(pack);
            return result;
        }
    } else if (SeqCmp(pack->seqno, channel->highestSeqno) < 0 &&
               !LossListRemove(channel, pack->seqno)) {
        // Only logged: a number below the highest that was not listed as lost still goes on to the
        // delivery buffer.
        ZLTP_LOG(3, "Remove from loss list err : %d, last: %d \n", pack->seqno, channel->highestSeqno);
    }

    int result = session->rcvBuffer ? RcvBufferInsert(session->rcvBuffer, pack, pack->streamSeqno) : ZLTP_ENOMEM;
    if (result != 0) {
        // Only the delivery buffer's reference goes back; with the extended header the channel
        // buffer keeps the packet under its own. The delay figures below are not touched by a
        // refused packet.
        PackRelease(pack);
        return result;
    }

    // One-way delay in ms: how much later than the first packet this one arrived, against
    // how much later it was sent; negative when the clocks drift so.
    const int32_t senderTime = static_cast<int32_t>(pack->timestamp - session->senderBase);
    const int32_t receiverTime = static_cast<int32_t>(now - session->receiverBase);
    // Subtracted unsigned so that a wrap is defined. With bases 1000 (sender) and 5000 (receiver),
    // a packet stamped 1100 and received at 5130 gives 130 - 100 = 30 ms.
    const int32_t delay = static_cast<int32_t>(static_cast<uint32_t>(receiverTime) - static_cast<uint32_t>(senderTime));
    session->senderTime.store(senderTime, std::memory_order_relaxed);
    session->receiverTime.store(receiverTime, std::memory_order_relaxed);
    session->lastDelay.store(delay, std::memory_order_relaxed);
    if (session->delayLog)
        std::fprintf(session->delayLog, "%d\n", delay);  // a failed write is no reason to stop
    if (delay > session->maxDelay.load(std::memory_order_relaxed)) {
        session->maxDelay.store(delay, std::memory_order_relaxed);
        ZLTP_LOG(3, "Packet delay max : %d , sn: %d\n", delay, pack->streamSeqno);
    }
    return 0;
}

// On success the ring takes over the caller's reference without adding one; on ZLTP_ENOMEM the
// reference is still the caller's.
int SessionKeepDelivered(Session* session, Pack* pack)
{
    if (!session->deliveredRing)
        return ZLTP_ENOMEM;
    ::pthread_mutex_lock(&session->deliveredMutex);
    Pack** ring = session->deliveredRing;
    if (session->deliveredCount < session->deliveredCapacity) {
        ring[session->deliveredCount++] = pack;
    } else {
        // The oldest leaves and the FEC window moves past it (lock order: this ring's mutex,
        // then the store's).
        if (session->fecStore)
            PacketBucketAdvance(session->fecStore, ring[0]->streamSeqno);
        PackRelease(ring[0]);
        for (int32_t i = 1; i < session->deliveredCount; ++i)
            ring[i - 1] = ring[i];
        // The count stays at capacity: with 32 places, the 33rd packet pushes out entry 0, moves
        // 31 entries down and lands at index 31.
        ring[session->deliveredCount - 1] = pack;
    }
    ::pthread_mutex_unlock(&session->deliveredMutex);
    return 0;
}

Pack* SessionLookupPacket(Session* session, uint32_t streamSeqno)
{
    Pack* found = session->rcvBuffer ? RcvBufferFind(session->rcvBuffer, streamSeqno, KEY_STREAM) : nullptr;
    if (found || !session->fec.load(std::memory_order_relaxed) || !session->deliveredRing)
        return found;
    ::pthread_mutex_lock(&session->deliveredMutex);
    for (int32_t i = 0; i < session->deliveredCount; ++i) {
        if (session->deliveredRing[i]->streamSeqno == streamSeqno) {
            found = session->deliveredRing[i];
            // Taken while the mutex is held, since the ring may drop its own reference as soon as
            // it is unlocked.
            PackRef(found);
            break;
        }
    }
    ::pthread_mutex_unlock(&session->deliveredMutex);
    return found;
}

} // namespace zltp
