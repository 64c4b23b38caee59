// Application writes into packets, and the queueing of packets on ports.
#include "fec/Anc.h"
#include "platform/EventQueue.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "send/Send.h"
#include "send/SndBuffer.h"
#include "session/Session.h"
#include "wire/AncOption.h"
#include "wire/Pack.h"
#include "wire/Seq.h"
#include "zltp/zltpv3.h"

#include <cstring>
#include <time.h>

namespace zltp {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

bool Usable(const Channel* channel)
{
    return channel->state.load(kRelaxed) == CHANNEL_CONNECTED && channel->port &&
           channel->port->state.load(kRelaxed) == PORT_RUNNING;
}

bool PortRunning(const Channel* channel)
{
    return channel->port && channel->port->queue &&
           channel->port->state.load(kRelaxed) == PORT_RUNNING;
}

int Queue(Channel* channel, Pack* pack)
{
    PackRef(pack);
    const int result = EventQueuePushBack(channel->port->queue, pack, channel->index);
    if (result != 0)
        PackRelease(pack);
    return result;
}

// New data with FEC: after k packets raise the counter, the next one closes a group of the
// channel's last k packets (it included); its repair packets go before it.
void FecEncode(Channel* channel, Pack* pack)
{
    Session* session = channel->session;
    const int32_t k = channel->fecGroupSize.load(kRelaxed);
    if (!session->fec.load(kRelaxed) || pack->type != PACK_DATA || k <= 1 || !channel->sndBuffer)
        return;
    if (channel->fecCounter.load(kRelaxed) < k) {
        channel->fecCounter.fetch_add(1, kRelaxed);
        return;
    }
    const int32_t n = k < kMaxAncMembers ? k : kMaxAncMembers;
    Pack* members[kMaxAncMembers];
    int found = 0;
    for (; found < n; ++found) {
        const uint32_t s = (pack->seqno - static_cast<uint32_t>(n - 1 - found)) & kSeqMask;
        members[found] = SndBufferFind(channel->sndBuffer, s, KEY_SEQNO);
        if (!members[found])
            break;
    }
    if (found == n) {
        Pack* repairs[kMaxAncMembers];
        const int made = AncGroupInterleaved(members, n, repairs, channel->fecLossRatio.load(kRelaxed));
        for (int i = 0; i < made; ++i) {
            const AncMembers* list = PackFindOption(repairs[i], OPT_ANC_MEMBERS);
            // A group the options area cannot carry is of no use to the receiver.
            if (list && list->count > kMaxAncWireMembers) {
                session->fecUselessGroups.fetch_add(1, kRelaxed);
                PackFree(repairs[i]);
                continue;
            }
            repairs[i]->session = session;
            PackRef(repairs[i]);
            if (EventQueuePushBack(channel->port->queue, repairs[i], channel->index) != 0)
                PackRelease(repairs[i]);
        }
    }
    for (int i = 0; i < found; ++i)
        PackRelease(members[i]);
    channel->fecCounter.store(0, kRelaxed);
}

} // namespace

int SubflowSend(Channel* channel, Pack* pack)
{
    // A stopped or broken port sends nothing more; its queue must not grow.
    if (!PortRunning(channel))
        return 0;
    FecEncode(channel, pack);
    return Queue(channel, pack);
}

int SendDataNodelay(Session* session, const void* data, int length)
{
    if (length == 0)
        return 0;
    if (length < 0 || !data)
        return ZLTP_EINVAL;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int payload = session->payloadSize > 0 ? session->payloadSize : 1400;
    const int pieces = (length - 1) / payload + 1;
    const bool extended = session->extended != 0;
    int sent = 0;
    // Only what nothing was queued for is reported as an error.
    auto result = [&sent](int error) { return sent > 0 ? sent : error; };

    for (int p = 0; p < pieces; ++p) {
        const int pieceLength = p < pieces - 1 ? payload : length - p * payload;
        Channel* channel = SelectSubflow(session, pieceLength);
        if (!channel) {
            ZLTP_LOG(2, "All channels are overloading,  data has been dropped");
            return result(0);
        }
        Pack* pack = PackNew(static_cast<uint32_t>(pieceLength), channel->dataCounter, session->streamCounter);
        if (!pack) {
            ZLTP_LOG(1, "Memory alloc failed");
            return result(ZLTP_ENOMEM);
        }
        PackRef(pack);  // ours, to the end of this piece
        pack->type = PACK_DATA;
        pack->extended = extended ? 1 : 0;
        pack->session = session;
        pack->payloadOffset = kStagingSize;
        pack->payloadLength = static_cast<uint32_t>(pieceLength);
        pack->chanIndex = channel->index;
        pack->sessionId = session->sessionId;
        pack->timestamp = pack->creationTime = MsSince(&session->startTime);
        std::memcpy(PackPayload(pack), bytes + p * payload, static_cast<size_t>(pieceLength));

        if (extended) {
            const int appended = session->sndBuffer ? SndBufferAppendPack(session->sndBuffer, pack) : ZLTP_ENOMEM;
            if (appended != 0) {
                ZLTP_LOG(1, "Append packet failed [%d], err: %d\n", pack->streamSeqno, appended);
                PackRelease(pack);
                return result(appended);
            }
        }
        const int appended = channel->sndBuffer ? SndBufferAppendPack(channel->sndBuffer, pack) : ZLTP_ENOMEM;
        if (appended != 0) {
            // Off the session buffer again, so its numbers stay gapless and are used next.
            if (extended)
                SndBufferUndoAppend(session->sndBuffer, pack);
            ZLTP_LOG(1, "Append packet failed [%d]\n", pack->seqno);
            PackRelease(pack);
            return result(appended);
        }
        // In both buffers its numbers are spent: loss recovery resends it if queueing failed.
        const int queued = SubflowSend(channel, pack);
        if (queued != 0)
            ZLTP_LOG(1, "SubflowSend failed [%d]\n", queued);

        if (extended && session->redundancy.load(kRelaxed)) {
            const int count = session->channelCount.load(kRelaxed);
            for (int i = 0; i < count && i < kMaxChannels; ++i) {
                Channel* other = &session->channels[i];
                if (other == channel || !Usable(other))
                    continue;
                if (other->receivedFlag.load(kRelaxed) == 0) {
                    Queue(other, pack);
                } else if (other->budget.load(kRelaxed) == 0 &&
                           other->keepAliveFlag.exchange(0, kRelaxed) != 0) {
                    Queue(other, pack);
                    ZLTP_LOG(4, "Sending packet to keep alive, ch:%d ,%d\n", other->index, pack->streamSeqno);
                }
            }
        }
        channel->sendBytes.fetch_add(static_cast<uint64_t>(pieceLength), std::memory_order_relaxed);
        session->streamCounter = SeqNext(session->streamCounter);
        channel->dataCounter = SeqNext(channel->dataCounter);
        PackRelease(pack);
        sent += pieceLength;
        if (queued != 0)
            return sent;
    }
    return sent;
}

int SendData(Session* session, const void* data, int length)
{
    if (length == 0)
        return 0;
    if (length < 0 || !data)
        return ZLTP_EINVAL;
    if (session->noDelay.load(kRelaxed))
        return SendDataNodelay(session, data, length);
    const int payload = session->payloadSize > 0 ? session->payloadSize : 1400;
    if (session->gatherFill + length > payload) {
        if (session->gatherFill > 0) {
            const int flushed = SendDataNodelay(session, session->gather, session->gatherFill);
            // Nothing taken: the gathered bytes stay, and this write is not taken either.
            if (flushed <= 0)
                return flushed;
            session->gatherFill = 0;
        }
        return SendDataNodelay(session, data, length);
    }
    std::memcpy(session->gather + session->gatherFill, data, static_cast<size_t>(length));
    session->gatherFill += length;
    return length;
}

int SendDataFlush(Session* session)
{
    int result = 0;
    if (session->gatherFill > 0) {
        result = SendDataNodelay(session, session->gather, session->gatherFill);
        if (result > 0)
            session->gatherFill = 0;
    }
    struct timeval start, now;
    TimeNowMono(&start);
    const struct timespec pause = {0, 1000000};
    // The ports the channels use: a listener's child sends through its listener's.
    auto running = [](const Port* port) {
        return port && port->queue && port->state.load(kRelaxed) == PORT_RUNNING;
    };
    const int channels = session->channelCount.load(kRelaxed);
    for (;;) {
        bool empty = true;
        for (int i = 0; i < channels && i < kMaxChannels && empty; ++i) {
            const Port* port = session->channels[i].port;
            if (running(port) && port->queue->count.load() > 0)
                empty = false;
        }
        TimeNowMono(&now);
        if (empty || TimeSubUsec64(now, start) >= 100000)
            break;
        ::nanosleep(&pause, nullptr);
    }
    // An empty queue may still have its last run on the send thread, taken but not yet
    // sent: one more pass of each port's thread puts it on the wire before what follows (a
    // FIN sent past the queues). The wake-up makes an idle thread pass at once.
    uint32_t passes[kMaxChannels] = {};
    for (int i = 0; i < channels && i < kMaxChannels; ++i) {
        Port* port = session->channels[i].port;
        if (!running(port))
            continue;
        passes[i] = port->sendPasses.load(std::memory_order_acquire);
        SemaphorePost(&port->queue->semaphore);
    }
    TimeNowMono(&start);
    for (int i = 0; i < channels && i < kMaxChannels; ++i) {
        const Port* port = session->channels[i].port;
        while (running(port) && port->sendPasses.load(std::memory_order_acquire) == passes[i]) {
            TimeNowMono(&now);
            if (TimeSubUsec64(now, start) >= 100000)
                break;
            ::nanosleep(&pause, nullptr);
        }
    }
    return result;
}

} // namespace zltp
