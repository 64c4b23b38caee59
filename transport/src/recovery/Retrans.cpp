// Retransmission: reported ranges, the head packet, the timed NACK-set walk, and the queueing
// of a packet again.
#include "fec/Anc.h"
#include "platform/EventQueue.h"
#include "platform/Log.h"
#include "platform/SeqSet.h"
#include "platform/Time.h"
#include "recovery/Recovery.h"
#include "recovery/RetransRange.h"
#include "send/Send.h"
#include "send/SndBuffer.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "wire/Pack.h"
#include "wire/Seq.h"
#include "zltp/zltpv3.h"

namespace zltp {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
// Bounds the on-stack copy of the NACK set, and so the work of one timed walk.
constexpr int kNackWalkMax = 1600;
constexpr int kNackGroup = 16;
constexpr float kNackRepairRatio = 0.2f;

} // namespace

// The held numbers are taken to run without gaps from the head, so head and count alone give the
// window. With 100 to 109 held, a range of 95 to 104 becomes 100 to 104 with count 5. On false the
// caller's values are left as they were.
bool ClipToHeld(SndBuffer* buffer, PackKey key, uint32_t* first, uint32_t* last, int32_t* count)
{
    if (!buffer)
        return false;
    int32_t held = 0;
    Pack* head = SndBufferHead(buffer, &held);
    if (!head)
        return false;
    const uint32_t h = PackKeyOf(head, key);
    // SndBufferHead hands out a reference, which is given back as soon as the number has been
    // read.
    PackRelease(head);
    const uint32_t t = (h + static_cast<uint32_t>(held) - 1) & kSeqMask;
    const uint32_t lo = SeqCmp(*first, h) < 0 ? h : *first;
    const uint32_t hi = SeqCmp(*last, t) > 0 ? t : *last;
    const int32_t span = SeqOffset(hi, lo);
    if (span < 0)
        return false;
    *first = lo;
    *last = hi;
    // Numbers far outside the held window compare unreliably; the walk never passes the
    // number of packets held.
    *count = span + 1 < held ? span + 1 : held;
    return true;
}

uint64_t RetransQueuedCount(const Session* session)
{
    return session->retransQueued.load(kRelaxed);
}

// Callers keep their own reference to the packet throughout. A result of 0 does not prove that it
// was queued, because it is also returned when no running port is found; only the counter tells
// the two apart.
int RetransPacket(Session* session, Pack* pack, bool urgent)
{
    Channel* channel = SelectSubflow(session, static_cast<int>(pack->payloadLength));
    if (!channel || !channel->port || !channel->port->queue ||
        channel->port->state.load(kRelaxed) != PORT_RUNNING)
        return 0;
    // The queue needs a reference of its own, taken before the push because the packet may be
    // taken out again at once. A failed push gives it back.
    PackRef(pack);
    // The record keeps its seqno and chanIndex; the tag makes the chosen channel carry it.
    const int result = urgent ? EventQueuePushFront(channel->port->queue, pack, channel->index)
                              : EventQueuePushBack(channel->port->queue, pack, channel->index);
    if (result != 0) {
        PackRelease(pack);
        return result;
    }
    session->retransQueued.fetch_add(1, kRelaxed);
    ZLTP_LOG(3, "Retransit packet %d, %d, type: %d\n", pack->seqno, pack->streamSeqno, pack->type);
    return 0;
}

namespace {

// Visits, in order, each number from first to last that the channel's send buffer still
// holds, with its record (null when already gone), under lock when one is given.
template <typename Visit>
int WalkHeldRange(Session* session, int chanIndex, uint32_t first, uint32_t last,
                  pthread_mutex_t* lock, Visit visit)
{
    // The range is clipped before the lock is taken. The buffer can still change afterwards, which
    // is why a look-up may find nothing and the visitor has to accept null.
    Channel* channel = ChannelFind(session, chanIndex);
    if (!channel)
        return ZLTP_EINVAL;
    int32_t count = 0;
    if (!ClipToHeld(channel->sndBuffer, KEY_SEQNO, &first, &last, &count))
        return 0;
    if (lock)
        ::pthread_mutex_lock(lock);
    uint32_t s = first;
    for (int32_t i = 0; i < count; ++i, s = SeqNext(s)) {
        Pack* held = SndBufferFind(channel->sndBuffer, s, KEY_SEQNO);
        visit(*channel, s, held);
        // The reference lasts only for the visit; a visitor that keeps the record must take its
        // own, as RetransPacket does.
        if (held)
            PackRelease(held);
    }
    if (lock)
        ::pthread_mutex_unlock(lock);
    return 0;
}

} // namespace

// Translates between two numberings: the range counts the channel's seqno, while the set stores
// the streamSeqno of each record found. The whole walk runs under the NACK mutex.
int NackListAddRange(Session* session, int chanIndex, uint32_t first, uint32_t last)
{
    return WalkHeldRange(session, chanIndex, first, last, &session->nackMutex,
                         [session](Channel&, uint32_t, Pack* held) {
                             if (held && session->nackList)
                                 SeqSetInsert(session->nackList, held->streamSeqno);
                         });
}

// Walks without a lock because its visitor queues packets, which must not happen under the NACK
// mutex.
int RetransLossPackets(Session* session, int chanIndex, uint32_t first, uint32_t last)
{
    const uint32_t now = MsSince(&session->startTime);
    return WalkHeldRange(session, chanIndex, first, last, nullptr,
                         [session, chanIndex, now](Channel& channel, uint32_t s, Pack* held) {
        if (!held) {
            ZLTP_LOG(2, "Can not found packet %d, %d \n", s, chanIndex);
            return;
        }
        // One RTT plus a fifth leaves time for a copy already under way: an RTT of 50 ms gives a
        // wait of 60. With no RTT measured the wait is 0 and the packet goes at once.
        const uint32_t wait = static_cast<uint32_t>(channel.rtt.load(kRelaxed)) * 6 / 5;
        // Unsigned subtraction keeps the age right when the millisecond counter wraps.
        if (now - held->lastSendTime.load(kRelaxed) >= wait) {
            ZLTP_LOG(4, "Retrans Pack %d , %d, %d \n", held->seqno, held->streamSeqno, chanIndex);
            RetransPacket(session, held, false);
            // Stamped on queueing, so the same range reported again within the wait does not queue
            // a second copy.
            held->lastSendTime.store(now, kRelaxed);
        }
    });
}

int RetransTimeoutPackets(Session* session)
{
    SndBuffer* buffer = SessionSndBuffer(session);
    if (!buffer)
        return 0;
    int32_t held = 0;
    Pack* head = SndBufferHead(buffer, &held);
    if (!head)
        return 0;
    const uint32_t now = MsSince(&session->startTime);
    Channel* channel = ChannelFind(session, head->chanIndex);
    const int32_t rtt = channel ? channel->rtt.load(kRelaxed) : 0;
    // Age counts from creation, not from the last send, so once past the RTT the head packet is
    // queued again on each call until it is acknowledged. An RTT of 0 means there is nothing to
    // compare with.
    if (rtt > 0 && static_cast<int32_t>(now - head->creationTime) > rtt) {
        // The slot is read under the buffer's lock for the log line alone.
        buffer->lock.LockRead();
        const int32_t slot = buffer->head;
        buffer->lock.UnlockRead();
        ZLTP_LOG(4, " %d \n", slot);
        RetransPacket(session, head, true);
    }
    PackRelease(head);
    return 0;
}

// Copies the numbers out under the NACK mutex and works on the copy, so the mutex is free while
// packets are looked up and queued. Numbers no longer in the send buffer are left out of their
// group.
int RetransTimeoutPacketsWithAnc(Session* session)
{
    uint32_t numbers[kNackWalkMax];
    int listed = 0;
    ::pthread_mutex_lock(&session->nackMutex);
    const int32_t total = session->nackList ? SeqSetCount(session->nackList) : 0;
    if (total > 0)
        listed = SeqSetCopyOut(session->nackList, kSeqSetFromFirst, numbers, kNackWalkMax);
    ::pthread_mutex_unlock(&session->nackMutex);
    if (listed <= 0)
        return 0;
    ZLTP_LOG(4, "ANC packets %d , total %d\n", listed, total);
    SndBuffer* buffer = SessionSndBuffer(session);
    if (!buffer)
        return 0;
    const bool fec = session->fec.load(kRelaxed) != 0;
    // Rounds up: 35 numbers make (35 - 1) / 16 + 1 = 3 groups of 16, 16 and 3.
    const int groups = (listed - 1) / kNackGroup + 1;
    for (int g = 0; g < groups; ++g) {
        const int size = g < groups - 1 ? kNackGroup : listed - kNackGroup * (groups - 1);
        if (size < 2)
            continue;
        Pack* held[kNackGroup];
        int found = 0;
        for (int i = 0; i < size; ++i) {
            Pack* pack = SndBufferFind(buffer, numbers[g * kNackGroup + i], KEY_STREAM);
            if (!pack)
                continue;
            ZLTP_LOG(4, "%d, %d, %d\n", pack->chanIndex, pack->streamSeqno, pack->seqno);
            held[found++] = pack;
        }
        if (fec) {
            if (found == 0)
                return ZLTP_ENOTFOUND;
            if (found == 1) {
                RetransPacket(session, held[0], true);
                PackRelease(held[0]);
                return 0;
            }
            Pack* repairs[kNackGroup];
            const int made = AncGroupBlock(held, found, repairs, kNackRepairRatio);
            for (int i = 0; i < made; ++i) {
                // A repair packet is new and gets its session here, before it is queued. The
                // reference held around the call keeps it alive even if the push fails and
                // RetransPacket drops its own.
                repairs[i]->session = session;
                PackRef(repairs[i]);
                RetransPacket(session, repairs[i], true);
                PackRelease(repairs[i]);
            }
        }
        // Urgent packets go to the front, so originals queued after the repairs leave ahead of
        // them when both use the same channel. Each look-up reference is released here.
        for (int i = 0; i < found; ++i) {
            RetransPacket(session, held[i], true);
            PackRelease(held[i]);
        }
    }
    return 0;
}

} // namespace zltp
