// Processing of the peer's ACKs: serial window, ordered points, reports (RTT, loss, FEC
// parameters), bitmap and loss blocks.
#include "bwe/Bwe.h"
#include "fec/Anc.h"
#include "platform/Log.h"
#include "platform/SeqSet.h"
#include "platform/Time.h"
#include "recovery/Recovery.h"
#include "send/Send.h"
#include "send/SndBuffer.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "wire/AckCodec.h"
#include "wire/Pack.h"
#include "wire/Seq.h"
#include "zltp/zltpv3.h"

namespace zltp {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// Takes over one channel's report: the statistics are stored first, then the FEC parameters are
// updated from the new loss figures, and last the acknowledged packets are released. A report for
// an unknown channel, or one that cannot be read, changes nothing.
void ProcReport(Session* session, const AckBlock& block, uint32_t now)
{
    Channel* channel = ChannelFind(session, block.chanIndex);
    AckReport report;
    if (!channel || !AckReadReport(block, &report))
        return;
    channel->reportReserved = report.reserved;
    channel->reportDrop.store(report.drop, kRelaxed);
    channel->reportReceived.store(report.received, kRelaxed);
    channel->burstPeak.store(report.burstPeak, kRelaxed);
    channel->burstWeight.store(report.burstWeight, kRelaxed);
    // The estimate is a signed field, so a larger bandwidth is capped instead of turning negative.
    channel->estimate.store(static_cast<int32_t>(report.bandwidth > 0x7FFFFFFFu ? 0x7FFFFFFFu : report.bandwidth),
                            kRelaxed);
    // The echo is the peer's copy of our clock: a later one gives 0, an absurd one the most
    // the 16-bit field holds.
    const int32_t elapsed = static_cast<int32_t>(now - report.echoTime);
    const int32_t rtt = elapsed < 0 ? 0 : elapsed > 0xFFFF ? 0xFFFF : elapsed;
    const int32_t minRtt = channel->minRtt.load(kRelaxed);
    // Zero stands for "not measured yet", so the first sample is taken whatever its size.
    if (minRtt == 0 || minRtt > rtt)
        channel->minRtt.store(rtt, kRelaxed);
    channel->rtt.store(static_cast<uint16_t>(rtt), kRelaxed);
    ZLTP_LOG(4, "[%d] New RTT measured: %d , now: %u\n", channel->index, rtt, now);
    const uint32_t drop = report.drop;
    const uint32_t received = report.received;
    // Loss in thousandths: 5 dropped and 95 received give 5000 / 100 = 50. Testing drop first also
    // avoids dividing by zero when both counts are 0.
    channel->lossPerMille.store(drop > 0 ? static_cast<int32_t>(drop * 1000 / (drop + received)) : 0, kRelaxed);
    if (received > 0)
        channel->receivedFlag.store(1, kRelaxed);
    ZLTP_LOG(4, "[%d] windowSize %d , ordered: %d, drop/received: %d/%d\n", channel->index, report.window,
             report.ordered, drop, received);
    FecParamsUpdate(channel, drop, received, report.burstPeak);
    if (channel->sndBuffer) {
        // Releases by the channel's own numbering; ProcAck does the same for the session's buffer
        // by stream number.
        const int acked = SndBufferAck(channel->sndBuffer, report.ordered, KEY_SEQNO);
        if (acked != 0)
            ZLTP_LOG(3, "Ack data failed %d\n", acked);
    }
}

// Handles each reported range in two steps: its packets enter the NACK set, then those not sent
// recently are queued again. The steps are separate because the first runs under the NACK mutex,
// which must not be held while packets are queued. A failure is logged and does not stop the
// ranges that follow.
void ProcLoss(Session* session, const AckBlock& block)
{
    AckLossReader reader(block);
    uint32_t first = 0, last = 0;
    while (reader.Next(&first, &last)) {
        // A range that runs backwards would walk the whole 31-bit space.
        if (SeqCmp(first, last) > 0) {
            session->badLossRanges.fetch_add(1, kRelaxed);
            ZLTP_LOG(2, "Loss range refused %d [%d, %d]\n", block.chanIndex, first, last);
            continue;
        }
        ZLTP_LOG(3, "Loss packets %d [%d, %d]\n", block.chanIndex, first, last);
        int result = NackListAddRange(session, block.chanIndex, first, last);
        if (result != 0)
            ZLTP_LOG(1, "Retrans packet err: %d \n", result);
        result = RetransLossPackets(session, block.chanIndex, first, last);
        if (result != 0)
            ZLTP_LOG(1, "Retrans packet err: %d \n", result);
    }
}

} // namespace

int UpdateNackList(Session* session, uint32_t base, const uint8_t* bitmap, uint32_t bits)
{
    if (!session->nackList)
        return 0;
    // The span's end wraps with the sequence space. Old entries before it are dropped, then the
    // gaps are put back, so a number the peer has since received disappears while entries from end
    // onward stay.
    const uint32_t end = (base + bits) & kSeqMask;
    ::pthread_mutex_lock(&session->nackMutex);
    SeqSetEraseBefore(session->nackList, end);
    ZLTP_LOG(4, "Update NACKList [%d, %d]\n", base, end);
    for (uint32_t i = 0; i < bits; ++i) {
        // Bits count from the lowest of each byte. With base 100 and a first byte of 0xFB only bit
        // 2 is clear, so 102 is inserted.
        if (!(bitmap[i / 8] & (1u << (i % 8)))) {
            const uint32_t s = (base + i) & kSeqMask;
            SeqSetInsert(session->nackList, s);
            ZLTP_LOG(4, "Insert %d \n", s);
        }
    }
    ::pthread_mutex_unlock(&session->nackMutex);
    return 0;
}

// Works from the head to the blocks and then to the follow-up sending. A body too short for its
// head is refused before any state changes.
int ProcAck(Session* session, Pack* ack)
{
    AckReader reader(PackPayload(ack), ack->payloadLength);
    AckHead head;
    if (!reader.Head(&head))
        return ZLTP_EPACKET;
    ::pthread_mutex_lock(&session->nackMutex);
    // Pruning comes before the serial check, so even a late or repeated ACK can clear numbers.
    if (session->nackList)
        SeqSetEraseBefore(session->nackList, head.ordered);
    const int32_t nacks = session->nackList ? SeqSetCount(session->nackList) : 0;
    ::pthread_mutex_unlock(&session->nackMutex);
    ZLTP_LOG(4, "Proc ack %d , %d, size: %d\n", head.serial, head.ordered, nacks);

    // The difference is taken over the 16-bit window, so serial 2 after 65534 is 4 steps newer. A
    // distance of 0 is a duplicate and is refused below along with older serials.
    const int32_t d = Seq16Diff(head.serial, session->ackSerialReceived.load(kRelaxed));
    if (d > 300)
        ZLTP_LOG(2, "Too many ack packets been dropped: %d  \n", d);
    if (d < 1)
        return ZLTP_EACKOLD;
    struct timeval nowTime;
    TimeNowMono(&nowTime);
    session->ackSerialReceived.store(head.serial, kRelaxed);
    session->lastAckAccepted.store(TimeUs(nowTime), kRelaxed);
    // One clock reading serves both the time of the last accepted ACK and the session-relative
    // time from which reports compute the RTT.
    const uint32_t now = MsSinceAt(session->startTime, nowTime);

    // The ordered point in the head counts stream numbers, so this buffer is searched by
    // KEY_STREAM.
    if (session->extended && session->sndBuffer) {
        const int acked = SndBufferAck(session->sndBuffer, head.ordered, KEY_STREAM);
        if (acked != 0)
            ZLTP_LOG(2, "Ack packet [%d] error: %d\n", head.ordered, acked);
    }

    AckBlock block;
    while (reader.Next(&block)) {
        switch (block.type) {
        case ACK_BLOCK_REPORT:
            ProcReport(session, block, now);
            break;
        case ACK_BLOCK_BITMAP: {
            uint32_t base = 0, bits = 0;
            const uint8_t* bitmap = nullptr;
            // A bitmap block that cannot be read is skipped, and the blocks after it are still
            // processed.
            if (AckReadBitmap(block, &base, &bitmap, &bits))
                UpdateNackList(session, base, bitmap, bits);
            break;
        }
        case ACK_BLOCK_LOSS:
            ProcLoss(session, block);
            break;
        default:
            break;
        }
    }

    // These steps wait until all blocks are in, so they work with the new RTT and loss values, and
    // the timeout check sees the oldest packet left after the releases.
    ScheduleSubChannel(session);
    BweAfterAck(session, now);
    RetransTimeoutPackets(session);
    return 0;
}

} // namespace zltp
