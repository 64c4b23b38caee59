// Sending side of the estimation: probe bursts for thin paths, and the application's
// bandwidth events. Both run on the receive thread after each processed ACK.
#include "bwe/Bwe.h"

#include "platform/EventQueue.h"
#include "platform/Log.h"
#include "platform/SeqSet.h"
#include "send/Send.h"
#include "send/SndBuffer.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "wire/Pack.h"

namespace zltp {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
constexpr int kProbeBurst = 16;
constexpr int32_t kProbeBelow = 10240;
constexpr uint32_t kProbeEveryMs = 30000;
constexpr uint32_t kNotifyAfterMs = 10000;
constexpr int32_t kNotifyRttMax = 500;

void Notify(Session* session, uint32_t now)
{
    // Nothing is reported early on, whatever the channels' estimates are.
    if (now <= kNotifyAfterMs)
        return;
    uint64_t sum = 0;
    const int count = session->channelCount.load(kRelaxed);
    for (int i = 0; i < count && i < kMaxChannels; ++i) {
        const Channel& channel = session->channels[i];
        // Channels slower than this add nothing to the sum, however high their estimate.
        if (channel.rtt.load(kRelaxed) <= kNotifyRttMax) {
            const int32_t estimate = channel.estimate.load(kRelaxed);
            sum += estimate > 0 ? static_cast<uint64_t>(estimate) : 0;
        }
    }
    int32_t reported = static_cast<int32_t>(sum > 0x7FFFFFFF ? 0x7FFFFFFF : sum);
    const int32_t rate = session->sendingRate.load(kRelaxed);
    // Tests for less than 80 % of the sending rate in integers: at a rate of 1000000, a sum of
    // 799999 is low and 800000 is not.
    const bool low = 5 * sum < 4 * static_cast<uint64_t>(rate > 0 ? rate : 0);
    const BandwidthCallback callback = session->bandwidthCallback;
    auto* handle = reinterpret_cast<zltpv3_session*>(session);
    if (low) {
        // The low event repeats on each ACK that finds the sum low. The flag records that one was
        // delivered, without which no recovery event follows.
        if (callback.function) {
            callback.function(handle, 0, &reported, callback.user);
            session->bandwidthNotified = 1;
        }
        return;
    }
    // Back to normal only on an ACK that did not find the sum low: one event per run.
    if (session->bandwidthNotified && static_cast<int64_t>(session->targetBandwidth) <= static_cast<int64_t>(sum)) {
        if (callback.function)
            callback.function(handle, 1, &reported, callback.user);
        session->bandwidthNotified = 0;
    }
}

} // namespace

// Builds the burst from packets reported missing that the send buffer still holds, so probing
// carries useful data instead of padding.
int PerformPpm(Session* session, Channel* channel)
{
    if (!channel->port || !channel->port->queue || channel->port->state.load(kRelaxed) != PORT_RUNNING)
        return 0;
    uint32_t numbers[kProbeBurst];
    int listed = 0;
    ::pthread_mutex_lock(&session->nackMutex);
    if (session->nackList)
        listed = SeqSetCopyOut(session->nackList, kSeqSetFromFirst, numbers, kProbeBurst);
    ::pthread_mutex_unlock(&session->nackMutex);
    SndBuffer* buffer = SessionSndBuffer(session);
    Pack* burst[kProbeBurst];
    int held = 0;
    // A listed number whose packet is no longer in the buffer is skipped, so fewer than listed may
    // be held.
    for (int i = 0; i < listed && buffer; ++i) {
        Pack* pack = SndBufferFind(buffer, numbers[i], KEY_STREAM);
        if (pack)
            burst[held++] = pack;
    }
    if (held == 0)
        return 0;
    // Repeats the held packets in turn: with 3 held, slots 3, 4 and 5 take packets 0, 1 and 2
    // again. Each repeat needs its own reference, because the failure path below releases every
    // slot once.
    for (int i = held; i < kProbeBurst; ++i) {
        burst[i] = burst[i % held];
        PackRef(burst[i]);
    }
    // Set before the packets become visible in the queue, and taken back if the push fails.
    channel->probeCount.store(kProbeBurst, kRelaxed);
    if (EventQueuePushBackMany(channel->port->queue, reinterpret_cast<void* const*>(burst), kProbeBurst,
                               channel->index) != 0) {
        channel->probeCount.store(0, kRelaxed);
        for (Pack* pack : burst)
            PackRelease(pack);
        return 0;
    }
    ZLTP_LOG(4, "Perform PPM : %d \n", kProbeBurst);
    return kProbeBurst;
}

void BweAfterAck(Session* session, uint32_t now)
{
    const int count = session->channelCount.load(kRelaxed);
    for (int i = 0; i < count && i < kMaxChannels; ++i) {
        Channel* channel = &session->channels[i];
        if (channel->estimate.load(kRelaxed) < kProbeBelow &&
            !RttInflated(channel->minRtt.load(kRelaxed), channel->rtt.load(kRelaxed)) &&
            static_cast<int32_t>(now - channel->lastProbeTime) > static_cast<int32_t>(kProbeEveryMs)) {
            PerformPpm(session, channel);
            // Stamped even when no burst was queued, so a channel with nothing to resend also
            // waits the full interval before the next attempt.
            channel->lastProbeTime = now;
        }
    }
    Notify(session, now);
}

} // namespace zltp
