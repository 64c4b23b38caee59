// Per-channel receive statistics, loss detection, and the period close of the statistics.
#include "bwe/Bwe.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "recv/AckRecord.h"
#include "recv/LossList.h"
#include "recv/RcvBuffer.h"
#include "recv/Recv.h"
#include "session/Session.h"
#include "wire/Pack.h"
#include "wire/Seq.h"
#include "zltp/zltpv3.h"

namespace zltp {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
// A data packet whose sendDelay exceeds this restarts the estimator's train instead of adding a
// sample to it.
constexpr uint32_t kTrainMaxDelayMs = 63;
// Bounds both the jump a single packet may make and how far past the ordered point a recorded gap
// may reach.
constexpr int32_t kGapWindow = 32766;

// Capping at the largest signed 32-bit value keeps results non-negative when they are later stored
// as int32_t: 3000000000 becomes 2147483647.
uint32_t Saturate32(uint64_t value)
{
    return static_cast<uint32_t>(value > 0x7FFFFFFF ? 0x7FFFFFFF : value);
}

// Closes one counter's period and returns the sum of the two closed values.
uint64_t Roll(PeriodCounter& counter)
{
    // The newer closed value moves to slot 0 before slot 1 is overwritten, so the sum spans the
    // last two periods.
    counter.closed[0] = counter.closed[1];
    // Reading and zeroing in one atomic step means a concurrent fetch_add lands in this period or
    // the next and is not lost.
    counter.closed[1] = counter.running.exchange(0, kRelaxed);
    return static_cast<uint64_t>(counter.closed[0]) + counter.closed[1];
}

} // namespace

// Counts the packet, then finds loss from the path number alone. After 6, a packet numbered 10 was
// expected to be 7, so the gap is 3 (7, 8 and 9 missing) and 10 becomes the last number. An ACK
// echo then yields the round trip time, and a data packet feeds the clock offset and the bandwidth
// estimator.
int SubflowStat(Channel* channel, Pack* pack, uint32_t now)
{
    channel->periodReceived.running.fetch_add(1, kRelaxed);
    channel->periodBytes.running.fetch_add(pack->payloadLength, kRelaxed);
    channel->totalReceived.fetch_add(1, kRelaxed);

    // The cast wraps the 16-bit number, so 0 is expected after 65535.
    const uint16_t expected = static_cast<uint16_t>(channel->lastPathSeq + 1);
    if (pack->pathSeq != expected) {
        const int32_t d = Seq16Diff(pack->pathSeq, expected);
        if (d >= 0) {
            const uint32_t gap = static_cast<uint32_t>(d);
            channel->totalLost.fetch_add(gap, kRelaxed);
            channel->periodLost.running.fetch_add(gap, kRelaxed);
            if (gap > channel->periodLargestGap.running.load(kRelaxed))
                channel->periodLargestGap.running.store(gap, kRelaxed);
            channel->periodLossEvents.running.fetch_add(1, kRelaxed);
            // The last bucket collects every gap too large for a bucket of its own.
            const uint32_t bucket = gap < kHistogramBuckets - 1 ? gap : kHistogramBuckets - 1;
            channel->burstCurrent[bucket].fetch_add(1, kRelaxed);
            ++channel->gapTotals[bucket];
            channel->lastPathSeq = pack->pathSeq;
        } else {
            // A late or repeated number leaves lastPathSeq alone, so the next packet in order
            // still matches. The loss counted when the gap opened is not taken back here.
            channel->totalReordered.fetch_add(1, kRelaxed);
        }
    } else {
        channel->lastPathSeq = expected;
    }

    Session* session = channel->session;
    if (pack->echoValid && session && session->ackRing) {
        uint32_t sent = 0;
        if (AckRecordFind(session->ackRing, pack->ackEcho, &sent) == 0) {
            // Unsigned subtraction survives a clock wrap: now 5 and sent 0xFFFFFFFB give 10.
            const uint32_t rtt = now - sent;
            // Capped before narrowing, since a bare cast would turn 65536 into 0.
            channel->receiverRtt.store(static_cast<uint16_t>(rtt > 0xFFFF ? 0xFFFF : rtt), kRelaxed);
            ZLTP_LOG(4, "[%d] New RTT %d \n", channel->index, rtt);
        } else {
            ZLTP_LOG(3, "Get ACK [%d] record failed\n", pack->ackEcho);
        }
    }

    if (pack->type == PACK_DATA) {
        // The peer's clock at departure, held against ours; unsigned arithmetic wraps.
        const uint32_t departure = pack->timestamp + pack->sendDelay;
        // The signed cast lets the offset go below zero: departure 1000 seen at 1200 stores -200.
        channel->echoOffset.store(static_cast<int32_t>(departure - now), kRelaxed);
        if (channel->estimator) {
            if (pack->sendDelay > kTrainMaxDelayMs) {
                BweTrainReset(channel->estimator);
            } else {
                int64_t arrival = pack->arrivalUs;
                // Zero means no arrival time was stamped on the packet, so the current time stands
                // in.
                if (arrival == 0) {
                    struct timeval t;
                    TimeNowMono(&t);
                    arrival = TimeUs(t);
                }
                BweTrainEntry entry;
                entry.seconds = static_cast<uint32_t>(arrival / 1000000);
                entry.usec = static_cast<uint32_t>(arrival % 1000000);
                entry.length = pack->payloadLength;
                entry.departure = departure;
                BweTrainSample(channel->estimator, entry);
            }
        }
    }
    return 0;
}

// Tracks the highest sequence number and the gaps below it. With 10 as the highest, packet 14
// records 11 to 13 as lost and becomes the highest; when 12 turns up later it is taken off the
// list. Jumps past the window return ZLTP_EOLD before any state changes.
int SubflowRecv(Channel* channel, Pack* pack)
{
    Session* session = channel->session;
    const uint32_t highest = channel->highestSeqno;
    const int32_t ahead = SeqOffset(pack->seqno, highest);
    // Extended sessions order each channel separately, others share the session's buffer. Without
    // a buffer the window checks below are skipped.
    RcvBuffer* ordering = session && session->extended ? channel->rcvBuffer : session ? session->rcvBuffer : nullptr;
    // A number the buffer cannot place is dropped there; letting it move the highest number
    // would open gaps no packet fills and make the real numbers after it read as late.
    if (ahead > 0 && ordering && !RcvBufferWithin(ordering, pack->seqno))
        return 0;
    if (ahead > 1) {
        if (ahead > kGapWindow)
            return ZLTP_EOLD;
        // Gaps are kept within the window of the ordered point they are later compared with,
        // so numbers that keep jumping ahead cannot fill the list with ranges no ACK reaches.
        uint32_t first = SeqNext(highest);
        // The mask wraps the subtraction, so the number before 0 is kSeqMask.
        uint32_t last = (pack->seqno - 1) & kSeqMask;
        bool record = true;
        if (ordering) {
            // Only numbers 1 to 32766 after the ordered point are recorded: those at or
            // before it have arrived or are given up, those beyond no ACK could report.
            const uint32_t ordered = RcvBufferOrdered(ordering);
            const uint32_t behind = SeqAhead(ordered, first);
            // With the ordered point at 20, a range of 16 to 29 is trimmed to 21 to 29.
            if (behind < 0x40000000u && SeqWithinAhead(last, ordered))
                first = SeqNext(ordered);  // the range starts at or before the ordered point
            // A range lying wholly at or before the ordered point was not trimmed above and is
            // dropped here. One that only ends too far out is cut: 20001 to 40000 with the ordered
            // point at 100 ends at 32866.
            if (!SeqWithinAhead(first, ordered))
                record = false;
            else if (!SeqWithinAhead(last, ordered))
                last = (ordered + kGapWindow) & kSeqMask;
        }
        if (record) {
            const int inserted = LossListInsert(channel, first, last);
            if (inserted != 0)
                ZLTP_LOG(1, "Insert loss list err : %d \n", inserted);
            ZLTP_LOG(4, "==packet loss %d - %d \n", first, last);
        }
        if (session) {
            const uint32_t now = MsSince(&session->startTime);
            // The spacing is divided down to milliseconds to match the clock, so 10000 allows a
            // gap to request an early ACK once 10 ms have passed since the last one.
            if (now - session->lastAckMs.load(kRelaxed) >= session->earlyAckSpacing / 1000)
                session->earlyAck.store(1, kRelaxed);
        }
    }
    if (ahead > 0) {
        if (ahead > 2000)
            ZLTP_LOG(4, "Unexpected packet %d, last : %d \n", pack->seqno, highest);
        channel->highestSeqno = pack->seqno;
    }
    // True only for late packets, because a newer one has just become the highest. A number that
    // is not on the list, such as a duplicate, is logged and still returns 0.
    if (SeqCmp(pack->seqno, channel->highestSeqno) < 0 && !LossListRemove(channel, pack->seqno))
        ZLTP_LOG(4, "Remove from loss list err : %d, last: %d \n", pack->seqno, channel->highestSeqno);
    return 0;
}

// Picks the gap size that accounts for the most lost packets across both histogram rows. Ten gaps
// of 1 weigh 10 and three gaps of 4 weigh 12, so the peak is 4 with weight 12. Ties keep the
// smaller gap, and without losses both results are 0.
void BurstPeak(const Channel* channel, uint16_t* peak, uint16_t* weight)
{
    uint64_t best = 0;
    uint32_t bestGap = 0;
    for (uint32_t g = 0; g < kHistogramBuckets; ++g) {
        const uint64_t product =
            g * (static_cast<uint64_t>(channel->burstHistogram[0][g]) + channel->burstHistogram[1][g]);
        if (product > best) {
            best = product;
            bestGap = g;
        }
    }
    *peak = static_cast<uint16_t>(bestGap);
    *weight = static_cast<uint16_t>(best > 0xFFFF ? 0xFFFF : best);
}

// Shifts each counter by one period and publishes sums over the last two, which smooths the
// figures and hands the estimator the same window for rate and loss.
void RecvPeriodClose(Session* session, Channel* channel, uint32_t now, uint32_t lateUs)
{
    const uint64_t received = Roll(channel->periodReceived);
    const uint64_t lost = Roll(channel->periodLost);
    const uint64_t givenUp = Roll(channel->periodGivenUp);
    Roll(channel->periodLargestGap);
    Roll(channel->periodLossEvents);
    const uint64_t bytes = Roll(channel->periodBytes);
    // The length is computed rather than counted, so it is shifted by hand instead of through
    // Roll.
    PeriodCounter& length = channel->periodLength;
    length.closed[0] = length.closed[1];
    // Adding the lateness keeps a delayed close from inflating the rate, as the extra bytes are
    // divided by the extra time.
    const uint64_t thisPeriod = static_cast<uint64_t>(session->statPeriod) + lateUs;
    length.closed[1] = Saturate32(thisPeriod);
    const uint64_t periods = static_cast<uint64_t>(length.closed[0]) + length.closed[1];
    for (int g = 0; g < kHistogramBuckets; ++g) {
        channel->burstHistogram[0][g] = channel->burstHistogram[1][g];
        channel->burstHistogram[1][g] = channel->burstCurrent[g].load(kRelaxed);
    }
    channel->received.store(static_cast<int32_t>(Saturate32(received)), kRelaxed);
    channel->lostByGap.store(static_cast<int32_t>(Saturate32(lost)), kRelaxed);
    channel->givenUp.store(static_cast<int32_t>(Saturate32(givenUp)), kRelaxed);
    // Bytes per second: 500000 bytes over 400000 microseconds give 1250000.
    const uint32_t rate = periods > 0 ? Saturate32(bytes * 1000000 / periods) : 0;
    channel->receiveRate.store(static_cast<int32_t>(rate), kRelaxed);
    if (channel->estimator) {
        BweStatSample sample = {};
        sample.time = now;
        sample.rate = rate;
        sample.received = Saturate32(received);
        sample.lost = Saturate32(lost);
        // Loss in thousandths of the packets expected: 950 received and 50 lost give 50. The check
        // also avoids dividing by zero.
        sample.loss = received > 0 ? Saturate32(1000 * lost / (received + lost)) : 0;
        sample.rtt = channel->receiverRtt.load(kRelaxed);
        sample.period = Saturate32(periods);
        BwePushStatSample(channel->estimator, sample);
    }
}

} // namespace zltp
