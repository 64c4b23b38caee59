// Bandwidth estimation on the receiving side of a channel: periodic receive statistics
// (rate, loss, RTT per statistics period) and the dispersion of packet trains (packets that
// left the sender together) give the figure every ACK report carries. The sending side
// stores the figure as the channel's estimate, probes thin paths with bursts (PerformPpm)
// and tells the application when the summed estimate falls below its sending rate.
//
// Threads: the receive thread feeds the train (BweTrainSample, BweTrainReset: the train is
// its own) and the probe rate (BweUpdatePpm); the timer thread pushes statistics samples and
// reads the estimate. The estimator's mutex guards everything but the train.
#pragma once

#include "platform/MinFilter.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <sys/time.h>

namespace zltp {

struct Session;
struct Channel;

constexpr int kBweSamples = 64;
constexpr int kBweTrainMax = 128;
constexpr int kBweTrainMin = 8;
constexpr uint32_t kBweTrainThresholdMs = 2;
constexpr uint32_t kBweProbeWindowMs = 60000;
constexpr uint32_t kBweLossWindowMs = 10000;
// A train read with no measurable spread.
constexpr uint32_t kBweZeroSpanRate = 104857600;

struct BweStatSample {
    uint32_t time;      // ms since the session started
    uint32_t rate;      // bytes per second
    uint32_t received;  // packets
    uint32_t lost;      // packets missing by pathSeq gaps
    uint32_t loss;      // per mille
    uint32_t rtt;       // receiver-side RTT, ms
    uint32_t period;    // the two periods' length, µs
    uint32_t index;     // set when pushed
};

struct BweTrainEntry {
    uint32_t seconds;   // arrival (monotonic)
    uint32_t usec;
    uint32_t length;    // payload bytes
    uint32_t departure; // timestamp + send delay, sender's ms
};

enum BweState : int32_t {
    BWE_INITIAL = 0,
    BWE_AFTER_CONGESTION = 1,
    BWE_CONGESTED = 2,
};

struct Bwe {
    BweStatSample samples[kBweSamples];  // oldest first
    int32_t sampleCount;
    BweStatSample peak;                  // highest rate so far ("pHV")
    uint32_t counter;
    uint32_t minRtt;
    uint8_t congested;
    int32_t state;
    BweTrainEntry train[kBweTrainMax];   // receive thread only
    int32_t trainCount;
    std::atomic<uint32_t> lastTrainRate; // the last train's own rate (diagnostics)
    uint8_t hasProbeRate;
    uint32_t probeRate;                  // running minimum of train rates ("ppmBps")
    MinFilter probeFilter;
    uint8_t hasLossMin;
    uint32_t lossMin;
    MinFilter lossFilter;
    const struct timeval* base;          // the session's start time
    pthread_mutex_t mutex;
};

// An estimator whose filters run on milliseconds since *base (kept by reference), or null.
Bwe* BweNew(const struct timeval* base);
void BweDelete(Bwe* estimator);

int BwePushStatSample(Bwe* estimator, BweStatSample sample);
int BweTrainSample(Bwe* estimator, const BweTrainEntry& sample);
void BweTrainReset(Bwe* estimator);
// Bytes per second over a train's spread (saturating at 0x7FFFFFFF).
uint32_t BweTrainRate(const BweTrainEntry* train, int count);
void BweUpdatePpm(Bwe* estimator, uint32_t rate);
// Bytes per second (at most 0x7FFFFFFF); 0 before the first sample.
uint32_t BweEstimate(Bwe* estimator);

// Sending side, after each processed ACK (receive thread): the probe check of every channel,
// then the bandwidth notification.
void BweAfterAck(Session* session, uint32_t nowMs);
// Queues one probe burst of 16 held NACK-set packets on the channel's port: 16, or 0.
int PerformPpm(Session* session, Channel* channel);

} // namespace zltp
