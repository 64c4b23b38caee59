// Release of ordered data to the application (zltpv3_recv), with the hole-wait and latency
// rules. Runs on the application's thread; never blocks.
#include "platform/Log.h"
#include "platform/Time.h"
#include "recv/RcvBuffer.h"
#include "recv/Recv.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "wire/Pack.h"
#include "wire/Seq.h"
#include "zltp/zltpv3.h"

#include <cstdio>
#include <cstring>
#include <time.h>

namespace zltp {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
// Packets go out this much before their wait is over: a wait of 100 ms ends at a delay of 95.
constexpr int32_t kReleaseEarlyMs = 5;
constexpr int32_t kDelayReportMs = 80;

// usec has to stay below one million, as nanosleep refuses a full second of nanoseconds.
void Pause(long usec)
{
    const struct timespec pause = {0, usec * 1000};
    ::nanosleep(&pause, nullptr);
}

// Numbers skipped at delivery count as given up on channel 0.
void GiveUp(Session* session, uint32_t skipped)
{
    Channel* channel = ChannelFind(session, 0);
    if (!channel || skipped == 0)
        return;
    channel->periodGivenUp.running.fetch_add(skipped, kRelaxed);
    channel->totalGivenUp.fetch_add(skipped, kRelaxed);
}

} // namespace

// Only the time since each side's base counts, so the two clocks need not agree. With senderBase
// 400, receiverBase 1000, timestamp 450 and now 1080, 80 ms passed here against 50 there: the
// delay is 30.
int32_t PacketDelayAt(Session* session, const Pack* pack, uint32_t now)
{
    // Both sides' times as unsigned elapsed since their bases; the difference in 64 bits.
    const int64_t received = static_cast<int64_t>(static_cast<uint32_t>(now - session->receiverBase));
    const int64_t sent = static_cast<int64_t>(static_cast<uint32_t>(pack->timestamp - session->senderBase));
    const int64_t delay = received - sent;
    if (delay > INT32_MAX)
        return INT32_MAX;
    if (delay < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(delay);
}

int32_t PacketDelay(Session* session, const Pack* pack)
{
    return PacketDelayAt(session, pack, MsSince(&session->startTime));
}

int RecvData(Session* session, void* buffer, int length)
{
    if (!buffer || length < 1)
        return ZLTP_EINVAL;
    auto* out = static_cast<uint8_t*>(buffer);
    // The tail of an earlier packet goes out before anything newer, and alone even when there is
    // room for more. Of 400 bytes left, a room of 300 takes 300 and the other 100 move to the
    // front.
    if (session->leftoverFill > 0) {
        const int n = length < session->leftoverFill ? length : session->leftoverFill;
        std::memcpy(out, session->leftover, static_cast<size_t>(n));
        std::memmove(session->leftover, session->leftover + n, static_cast<size_t>(session->leftoverFill - n));
        session->leftoverFill -= n;
        return n;
    }
    if (!session->rcvBuffer)
        return 0;
    const bool latencyMode = session->overload.load(kRelaxed) && session->latency > 0;
    Pack* first = RcvBufferFirst(session->rcvBuffer);
    if (!first) {
        Pause(latencyMode ? 1000 : 100);
        return 0;
    }
    const uint32_t s = first->streamSeqno;
    const int32_t after = SeqOffset(s, session->lastDelivered);
    const int32_t delay = PacketDelay(session, first);
    // lastDelivered 41 and s 45 give after 4 and three skipped numbers, 42 to 44; the next number
    // in order skips none.
    const uint32_t skipped = after > 1 ? static_cast<uint32_t>(after - 1) : 0;
    if (latencyMode) {
        session->pendingDelay.store(delay, std::memory_order_relaxed);
        // In this mode a packet is held back, hole or not, until its delay nears the latency. Only
        // the reference added by RcvBufferFirst is released, so the buffer still has the packet
        // for the next call.
        if (delay < session->latency - kReleaseEarlyMs) {
            PackRelease(first);
            Pause(1000);
            return 0;
        }
        GiveUp(session, skipped);
    } else if (after > 1) {
        // A hole before it: wait for the missing packets up to the hole wait.
        if (delay < session->holeWait - kReleaseEarlyMs) {
            PackRelease(first);
            Pause(100);
            return 0;
        }
        GiveUp(session, skipped);
        ZLTP_LOG(3, "Lost %d packets\n", skipped);
    }
    // The take also moves the read point past a hole just given up. It hands over the buffer's own
    // reference, so the one from RcvBufferFirst can go.
    Pack* pack = RcvBufferTake(session->rcvBuffer, s, KEY_STREAM);
    PackRelease(first);
    if (!pack)
        return 0;

    const int payload = static_cast<int>(pack->payloadLength);
    const int n = length < payload ? length : payload;
    std::memcpy(out, PackPayload(pack), static_cast<size_t>(n));
    // leftover is empty at this point, since a call that finds bytes in it returns early.
    if (n < payload) {
        const int rest = payload - n;
        const int keep = rest < static_cast<int>(sizeof session->leftover) ? rest : static_cast<int>(sizeof session->leftover);
        std::memcpy(session->leftover, PackPayload(pack) + n, static_cast<size_t>(keep));
        session->leftoverFill = keep;
    }
    const uint32_t now = MsSince(&session->startTime);
    ZLTP_LOG(4, "Rcv [%d] , %d, require : %d, ret: %d\n", s, payload, length, n);
    if (s != SeqNext(session->lastDelivered))
        ZLTP_LOG(2, "Loss: cur: %d, prev: %d , now %d, recv %d, diff %d \n", s, session->lastDelivered, now,
                 pack->receiveTime, static_cast<int32_t>(now - pack->receiveTime));
    session->lastDelivered = s;

    if (session->extended) {
        Channel* channel = ChannelFind(session, pack->chanIndex);
        if (channel && channel->rcvBuffer) {
            // Moves the channel's ring on in step with delivery. The reference it returns is
            // separate from the one in pack, so releasing it leaves pack valid.
            Pack* own = RcvBufferTake(channel->rcvBuffer, pack->seqno, KEY_SEQNO);
            if (own)
                PackRelease(own);
        }
    }

    int result = n;
    if (session->delayReport.load(kRelaxed) && session->latency > 0) {
        const int32_t late = PacketDelayAt(session, pack, now);
        // With latency 120 this starts at a delay of 200 ms. The packet counts as delivered but 0
        // is returned, and clearing leftover keeps its tail from going out on the next call.
        if (late >= session->latency + kDelayReportMs) {
            std::printf("packetDelay: %d, tsSenderBase:%d, tsReceiverBase:%d, tsSenderTime:%d, "
                        "tsReceiverTime:%d, entryTime:%d, pPack->seqno:%d\n",
                        late, session->senderBase, session->receiverBase, session->senderTime.load(std::memory_order_relaxed),
                        session->receiverTime.load(std::memory_order_relaxed), pack->receiveTime, pack->seqno);
            std::fflush(stdout);
            session->leftoverFill = 0;
            result = 0;
        }
    }
    // When SessionKeepDelivered returns 0 the reference is not released here; either way pack is
    // not to be used after this.
    if (!session->fec.load(kRelaxed) || SessionKeepDelivered(session, pack) != 0)
        PackRelease(pack);
    return result;
}

} // namespace zltp
