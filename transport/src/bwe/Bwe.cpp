/*
 * Turns packet arrivals and periodic receive statistics into one bytes-per-second figure. Arrivals
 * gather in a train until a departure gap or a full array closes it, and its rate passes through
 * BweUpdatePpm into a windowed minimum. Pushed statistics separately maintain the peak, the lowest
 * RTT, the loss floor and the congestion state. BweEstimate weighs both sources under the mutex,
 * while the train is touched without it and so must stay with one thread.
 */
#include "bwe/Bwe.h"

#include "platform/Log.h"
#include "platform/Time.h"
#include "send/Send.h"

#include <cstdlib>
#include <new>

namespace zltp {

namespace {

constexpr uint64_t kMax32 = 0x7FFFFFFF;

// Caps at the largest signed 32-bit value, so a figure later held or printed as signed does not
// turn negative.
uint32_t Saturate(uint64_t value)
{
    return static_cast<uint32_t>(value > kMax32 ? kMax32 : value);
}

// Without a base time the result is 0, so the filters run on a clock that stands still.
uint32_t NowMs(const Bwe* estimator)
{
    return estimator->base ? MsSince(estimator->base) : 0;
}

// A full train is measured, its rate becomes a probe-rate sample, and it is emptied.
void Measure(Bwe* estimator)
{
    const uint32_t rate = BweTrainRate(estimator->train, estimator->trainCount);
    estimator->trainCount = 0;
    // A train with no figure (arrivals that went backwards) must not become the running
    // minimum: a probe rate of 0 would zero the estimate for the filter's 60 s.
    if (rate == 0)
        return;
    estimator->lastTrainRate.store(rate, std::memory_order_relaxed);
    BweUpdatePpm(estimator, rate);
}

} // namespace

Bwe* BweNew(const struct timeval* base)
{
    // The empty parentheses zero the counts and flags, which the other functions read as "nothing
    // recorded yet".
    Bwe* estimator = new (std::nothrow) Bwe();
    if (!estimator)
        return nullptr;
    estimator->base = base;
    ::pthread_mutex_init(&estimator->mutex, nullptr);
    return estimator;
}

void BweDelete(Bwe* estimator)
{
    if (!estimator)
        return;
    ::pthread_mutex_destroy(&estimator->mutex);
    delete estimator;
}

uint32_t BweTrainRate(const BweTrainEntry* train, int count)
{
    if (count < 2)
        return 0;
    // The first packet's bytes arrived before the span begins, so they are left out. Nine packets
    // of 1200 bytes spread over 960 µs give 9600 * 1000000 / 960 = 10000000 bytes per second.
    uint64_t sum = 0;
    for (int i = 1; i < count; ++i)
        sum += train[i].length;
    // Widened before subtracting, so that reordered arrivals come out negative instead of wrapping
    // to a huge span.
    const int64_t span = (static_cast<int64_t>(train[count - 1].seconds) - train[0].seconds) * 1000000 +
                         (static_cast<int64_t>(train[count - 1].usec) - train[0].usec);
    // Arrivals within the same microsecond would otherwise divide by zero.
    if (span == 0)
        return kBweZeroSpanRate;
    if (span < 0)
        return 0;  // arrivals out of order: no figure rather than a wrong one
    return Saturate(sum * 1000000 / static_cast<uint64_t>(span));
}

int BweTrainSample(Bwe* estimator, const BweTrainEntry& sample)
{
    if (estimator->trainCount == 0) {
        estimator->train[0] = sample;
        estimator->trainCount = 1;
        return 0;
    }
    // Departures in the sender's ms, compared across the wrap of its 32-bit clock.
    const int32_t after = static_cast<int32_t>(sample.departure - estimator->train[0].departure);
    // A departure 2 ms after the first still joins the train and one of 3 ms closes it. A packet
    // that departed earlier than the first gives a negative difference and joins too.
    if (after > static_cast<int32_t>(kBweTrainThresholdMs)) {
        if (estimator->trainCount < kBweTrainMin) {
            estimator->train[0] = sample;
            estimator->trainCount = 1;
        } else {
            // The packet that closes a train is not part of the measurement, nor is it kept: the
            // next arrival becomes entry 0.
            Measure(estimator);
        }
        return 0;
    }
    // The index stays within the array because Measure empties the train as soon as it holds
    // kBweTrainMax entries.
    estimator->train[estimator->trainCount++] = sample;
    if (estimator->trainCount >= kBweTrainMax)
        Measure(estimator);
    return 0;
}

void BweTrainReset(Bwe* estimator)
{
    estimator->trainCount = 0;
}

void BweUpdatePpm(Bwe* estimator, uint32_t rate)
{
    const uint32_t now = NowMs(estimator);
    ::pthread_mutex_lock(&estimator->mutex);
    if (!estimator->hasProbeRate) {
        estimator->probeRate = MinFilterReset(&estimator->probeFilter, now, rate);
        estimator->hasProbeRate = 1;
    } else {
        estimator->probeRate = MinFilterUpdate(&estimator->probeFilter, kBweProbeWindowMs, now, rate);
    }
    // Pushed samples set this flag but do not clear it, so a measured train is what lets
    // BweEstimate go beyond the last rate again. The state is left for the next sample to change.
    estimator->congested = 0;
    const uint32_t probe = estimator->probeRate;
    ::pthread_mutex_unlock(&estimator->mutex);
    ZLTP_LOG(4, "[%p]Update ppm: %u \n", static_cast<void*>(estimator), probe);
}

int BwePushStatSample(Bwe* estimator, BweStatSample s)
{
    const uint32_t now = NowMs(estimator);
    ::pthread_mutex_lock(&estimator->mutex);
    s.index = estimator->counter++;
    if (s.period < 1000000) {
        // A short window is smoothed with the sample before; the first is halved.
        const uint64_t previous =
            estimator->sampleCount > 0 ? estimator->samples[estimator->sampleCount - 1].rate : 0;
        // With short periods, a first rate of 800000 is stored as 400000, and a second 800000
        // becomes (800000 + 400000) / 2 = 600000.
        s.rate = static_cast<uint32_t>((static_cast<uint64_t>(s.rate) + previous) / 2);
    }
    if (s.rate > estimator->peak.rate)
        estimator->peak = s;
    // 0 stands for no RTT recorded yet.
    if (estimator->minRtt == 0 || estimator->minRtt > s.rtt)
        estimator->minRtt = s.rtt;
    if (!estimator->hasLossMin) {
        estimator->lossMin = MinFilterReset(&estimator->lossFilter, now, s.loss);
        estimator->hasLossMin = 1;
    } else {
        estimator->lossMin = MinFilterUpdate(&estimator->lossFilter, kBweLossWindowMs, now, s.loss);
    }
    // Loss is per mille: over a floor of 20, a sample of 120 is a jump and 119 is not. The first
    // test keeps the unsigned subtraction from wrapping.
    const bool lossJump = s.loss >= estimator->lossMin && s.loss - estimator->lossMin >= 100;
    if (RttInflated(static_cast<int32_t>(estimator->minRtt), static_cast<int32_t>(s.rtt)) || lossJump ||
        (estimator->lossMin == 0 && s.loss >= 51)) {
        estimator->congested = 1;
        estimator->state = BWE_CONGESTED;
    } else if (estimator->state == BWE_CONGESTED) {
        // The first uncongested sample moves the state on, and it stays there until congestion
        // returns.
        estimator->state = BWE_AFTER_CONGESTION;
    }
    if (estimator->sampleCount == kBweSamples) {
        for (int i = 1; i < kBweSamples; ++i)
            estimator->samples[i - 1] = estimator->samples[i];
        --estimator->sampleCount;
    }
    estimator->samples[estimator->sampleCount++] = s;
    ::pthread_mutex_unlock(&estimator->mutex);
    ZLTP_LOG(4, "push sample %d, %d, %d \n", s.rtt, s.rate, s.loss);
    return 0;
}

uint32_t BweEstimate(Bwe* estimator)
{
    ::pthread_mutex_lock(&estimator->mutex);
    if (estimator->sampleCount == 0) {
        ::pthread_mutex_unlock(&estimator->mutex);
        return 0;
    }
    // Refers into the array that a push shifts, so it is valid only while the mutex is held.
    const BweStatSample& last = estimator->samples[estimator->sampleCount - 1];
    const uint64_t peak = estimator->peak.rate;
    const uint64_t probe = estimator->hasProbeRate ? estimator->probeRate : 0;
    // The last rate stands when loss, RTT or the flag points to congestion.
    uint64_t estimate = last.rate;
    bool logged = false;
    if (last.loss < 51 &&
        !RttInflated(static_cast<int32_t>(estimator->minRtt), static_cast<int32_t>(last.rtt)) &&
        !estimator->congested) {
        // With a peak of 1000000 seen at low loss, a probe rate of 1600000 gives 1300000, one of
        // 5000000 is held to twice the peak, 2000000, and one of 800000 is taken as it is.
        if (peak == 0) {
            estimate = probe;
        } else if (estimator->state == BWE_AFTER_CONGESTION) {
            // Back towards the peak a quarter of the way (last.rate may exceed no peak).
            estimate = last.rate + (peak - last.rate) / 4;
            ZLTP_LOG(4, "22 ebw :%d , ppmBps: %d, pHV : %d, pHV LR: %d, minRTT: %d, rtt %d, lr %d\n",
                     Saturate(estimate), static_cast<uint32_t>(probe), static_cast<uint32_t>(peak),
                     estimator->peak.loss, estimator->minRtt, last.rtt, last.loss);
            logged = true;
        } else if (estimator->peak.loss <= 5) {
            if (!estimator->hasProbeRate)
                estimate = 2 * peak;
            else if (probe > peak)
                estimate = peak + ((probe - peak) / 2 < peak ? (probe - peak) / 2 : peak);
            else
                estimate = probe;
        } else {
            estimate = peak;
        }
        if (!logged)
            ZLTP_LOG(4, "ebw :%d , ppmBps: %d, pHV : %d, pHV LR: %d, minRTT: %d, rtt %d, lr %d\n",
                     Saturate(estimate), static_cast<uint32_t>(probe), static_cast<uint32_t>(peak),
                     estimator->peak.loss, estimator->minRtt, last.rtt, last.loss);
    }
    ::pthread_mutex_unlock(&estimator->mutex);
    return Saturate(estimate);
}

} // namespace zltp
