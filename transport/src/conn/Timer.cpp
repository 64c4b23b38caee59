// The timer thread: handshake retries, statistics periods, the sending rate, ACKs,
// keep-alives, the heart-beat time-out, the retransmission timer and the idle marks.
#include "conn/Conn.h"

#include "platform/Log.h"
#include "platform/Time.h"
#include "recovery/Recovery.h"
#include "recv/AckRecord.h"
#include "recv/Recv.h"
#include "send/Send.h"
#include "session/Session.h"
#include "wire/Bytes.h"
#include "wire/Handshake.h"
#include "wire/Pack.h"

#include <ctime>

namespace zltp {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

bool Reached(const struct timeval& now, const struct timeval& due)
{
    return TimeSubUsec64(now, due) >= 0;
}

// elapsed is after mark by at least ms (wrapping millisecond counters).
bool PastBy(uint32_t elapsed, uint32_t mark, uint32_t ms)
{
    // The unsigned difference is read as signed, so it survives a wrap of the counter: elapsed 5
    // against mark 0xFFFFFFFB gives 10. A mark stamped by another thread just after this pass read
    // its clock gives a small negative value, which counts as not past instead of as a huge wait.
    const int32_t since = static_cast<int32_t>(elapsed - mark);
    return since > 0 && static_cast<uint32_t>(since) >= ms;
}

// Sends the packet on every channel; the number of channels it was queued for.
int SendOnEvery(Session* s, Pack* pack, bool keepAlive)
{
    PackRef(pack);
    int sent = 0;
    const int count = s->channelCount.load(kRelaxed);
    for (int i = 0; i < count && i < kMaxChannels; ++i) {
        if (SubflowSend(&s->channels[i], pack) == 0)
            ++sent;
        if (keepAlive)
            ZLTP_LOG(3, "Sending keep-alive packet ");
    }
    PackRelease(pack);
    return sent;
}

void HandshakeRetries(Session* s, const struct timeval& now)
{
    const int count = s->channelCount.load(kRelaxed);
    for (int i = 0; i < count && i < kMaxChannels; ++i) {
        Channel* channel = &s->channels[i];
        // Acquire: the connecting thread sets the timer before it publishes the state.
        if (channel->state.load(std::memory_order_acquire) != CHANNEL_HANDSHAKE_SENT ||
            !Reached(now, channel->handshakeTimer))
            continue;
        Pack* handshake = HandshakeNew(s, channel->index);
        if (handshake) {
            PackRef(handshake);
            SubflowSend(channel, handshake);
            PackRelease(handshake);
        }
        TimeAddUsec(&channel->handshakeTimer, s->handshakeInterval);
    }
}

} // namespace

// Takes one and a half times the mean round-trip time, in microseconds from milliseconds, leaving
// out channels above 500 and never going below 50000. Channels at 40 and 80 give a mean of 60 and
// so 90000; a mean of 20 would give 30000 and is raised to 50000. With no channel counted the mean
// is taken as 500, which gives 750000.
uint32_t RetransIntervalUs(Session* s)
{
    int64_t sum = 0;
    int n = 0;
    const int count = s->channelCount.load(kRelaxed);
    for (int i = 0; i < count && i < kMaxChannels; ++i) {
        const int32_t rtt = s->channels[i].rtt.load(kRelaxed);
        if (rtt <= 500) {
            sum += rtt;
            ++n;
        }
    }
    const int64_t mean = n > 0 ? sum / n : 500;
    const int64_t interval = 1500 * mean > 50000 ? 1500 * mean : 50000;
    return static_cast<uint32_t>(interval);
}

// The rate is in bytes per second over the last two closed periods, so one uneven period moves it
// less. With 50000 bytes in 200000 us and then 75000 in 300000 us, 1000000 * 125000 / 500000 gives
// 250000.
void SendPeriodClose(Channel* channel, uint32_t lengthUs)
{
    channel->sendPeriodLength[0] = channel->sendPeriodLength[1];
    channel->sendPeriodLength[1] = lengthUs;
    channel->sendPeriodBytes[0] = channel->sendPeriodBytes[1];
    // Reading and clearing in one step keeps bytes that are added meanwhile: they fall into this
    // period or the next.
    const uint64_t bytes = channel->sendBytes.exchange(0, kRelaxed);
    channel->sendPeriodBytes[1] = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
    const uint64_t length = static_cast<uint64_t>(channel->sendPeriodLength[0]) + channel->sendPeriodLength[1];
    const uint64_t sum = static_cast<uint64_t>(channel->sendPeriodBytes[0]) + channel->sendPeriodBytes[1];
    const uint64_t rate = length > 0 ? 1000000 * sum / length : 0;
    channel->sendRate.store(rate > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(rate), kRelaxed);
}

// Runs under the setup mutex, so OnHandshake cannot set up a channel in the middle of a pass.
// Returns false only when the heart-beat time has run out, and each way out has to release the
// mutex.
bool TimerPass(Session* s, const struct timeval& now)
{
    const uint32_t elapsed = MsSinceAt(s->startTime, now);
    ::pthread_mutex_lock(&s->setupMutex);
    const int count = s->channelCount.load(kRelaxed);

    HandshakeRetries(s, now);

    if (Reached(now, s->statTimer)) {
        const int64_t late = TimeSubUsec64(now, s->statTimer);
        const uint32_t lateUs = late > 0 ? static_cast<uint32_t>(late) : 0;
        for (int i = 0; i < count && i < kMaxChannels; ++i) {
            RecvPeriodClose(s, &s->channels[i], elapsed, lateUs);
            SendPeriodClose(&s->channels[i], s->statPeriod + lateUs);
        }
        // From the old due time: a late tick does not shift the grid.
        TimeAddUsec(&s->statTimer, s->statPeriod);
    }

    if (Reached(now, s->rateTimer)) {
        int64_t sum = 0;
        for (int i = 0; i < count && i < kMaxChannels; ++i)
            sum += s->channels[i].used.exchange(0, kRelaxed);
        s->sendingRate.store(static_cast<int32_t>(sum > 0x7FFFFFFF ? 0x7FFFFFFF : sum), kRelaxed);
        ZLTP_LOG(3, "Sending rate %d \n", s->sendingRate.load(kRelaxed));
        TimeAddUsec(&s->rateTimer, s->ratePeriod);
    }

    // No ACK goes out here before the first data packet has set dataSeen. The timer is tested
    // first, so earlyAck is consumed only on a pass where the timer is not yet due.
    if (s->dataSeen.load(kRelaxed) && (Reached(now, s->ackTimer) || s->earlyAck.exchange(0, kRelaxed))) {
        Pack* ack = GenerateAck(s);
        if (ack) {
            const uint16_t serial = GetU16(PackPayload(ack));
            if (serial != 0)
                AckRecordAdd(s->ackRing, serial, elapsed);
            SendOnEvery(s, ack, false);
        }
        s->lastAckMs.store(elapsed, kRelaxed);
        s->lastReport = now;
        // Restarted from now, unlike the statistics timer, so an early ACK puts the next regular
        // one a full interval later. The timer moves on even when GenerateAck gave nothing.
        s->ackTimer = now;
        TimeAddUsec(&s->ackTimer, s->ackInterval);
    }

    // The keep-alive is an ACK packet too, but its serial is not recorded. If no channel takes it,
    // lastSend stays as it was and the next pass tries again.
    if (PastBy(elapsed, s->lastSend.load(kRelaxed), kKeepAliveMs)) {
        Pack* ack = GenerateAck(s);
        if (ack && SendOnEvery(s, ack, true) > 0)
            s->lastSend.store(elapsed, kRelaxed);  // the send thread stamps it again when it goes
    }

    if (PastBy(elapsed, s->lastReceive.load(kRelaxed), kHeartBeatMs)) {
        ::pthread_mutex_unlock(&s->setupMutex);
        return false;
    }

    if (TimeSubUsec64(now, s->retransTimer) > 0) {
        RetransTimeoutPacketsWithAnc(s);
        const uint32_t interval = RetransIntervalUs(s);
        ZLTP_LOG(4, "Elapsed %d ,interval %d rtt: %d\n", elapsed, interval, interval / 1500);
        // Added to the old due time: after a long stall the timer stays due and fires on
        // successive passes until it has caught up.
        TimeAddUsec(&s->retransTimer, interval);
    }

    if (TimeSubUsec64(now, s->idleTimer) > 0) {
        for (int i = 0; i < count && i < kMaxChannels; ++i)
            s->channels[i].keepAliveFlag.store(1, kRelaxed);
        TimeAddUsec(&s->idleTimer, s->idlePeriod);
    }
    ::pthread_mutex_unlock(&s->setupMutex);
    return true;
}

void* TimerWorker(void* argument)
{
    Session* s = static_cast<Session*>(argument);
    // Left at zero, the timer would climb from zero by one idlePeriod a pass and set keepAliveFlag
    // each time until it caught up with the clock.
    if (s->idleTimer.tv_sec == 0 && s->idleTimer.tv_usec == 0)
        TimeNowMono(&s->idleTimer);
    while (s->state.load(kRelaxed) != STATE_CLOSED) {
        struct timeval now;
        TimeNowMono(&now);
        if (!TimerPass(s, now)) {
            s->state.store(STATE_CLOSED);
            ZLTP_LOG(1, "Session %p closed without heart-beat, %u, %u\n", static_cast<void*>(s),
                     MsSinceAt(s->startTime, now), s->lastReceive.load(kRelaxed));
            break;
        }
        // timerTick is in microseconds and must stay below 1000000: nanosleep refuses a tv_nsec of
        // a full second and returns at once, which would make this loop spin.
        const struct timespec tick = {0, static_cast<long>(s->timerTick) * 1000};
        ::nanosleep(&tick, nullptr);
    }
    return nullptr;
}

} // namespace zltp
