// The records of one connection: a Session holds, by value, up to 8 Ports (local UDP sockets,
// each with its send thread and queue) and up to 64 Channels (one local port paired with one
// peer address, with its own sequence numbers, buffers and statistics). A handle is the
// address of a Session. Buffers, queues, estimators and cipher contexts are separate
// allocations owned by the record that points at them; a channel refers to its session and
// port and owns neither.
//
// Threads: the controlling thread writes settings, the receive thread handles packets (under
// recvMutex while Established), the timer thread closes statistics periods and sends ACKs,
// each port's send thread transmits (under sendMutex), and the application threads send and
// receive. Fields written by one thread and read by others without a lock are relaxed
// atomics; buffers and queues carry their own locks.
#pragma once

#include "platform/EventQueue.h"
#include "platform/Link.h"
#include "platform/Semaphore.h"
#include "zltp/zltpv3.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace zltp {

struct Session;
struct Pack;
struct SeqSet;
// Owned by the send, receive, loss-recovery, FEC, estimation and cipher code.
struct RcvBuffer;
struct SndBuffer;
struct LossList;
struct Bwe;
struct PacketBucket;
struct AckRecordRing;
struct CipherContext;

constexpr int kMaxPorts = 8;
constexpr int kRecvBatch = 32;  // datagrams one receive call may read
constexpr int kMaxPeers = 8;
constexpr int kMaxChannels = 64;
constexpr int kHistogramBuckets = 64;

enum SessionState : int32_t {
    STATE_CLOSED = 0,
    STATE_LISTENING = 1,
    STATE_SYN_SENT = 2,
    STATE_ESTABLISHED = 3,
};

enum ChannelState : int32_t {
    CHANNEL_UNUSED = 0,
    CHANNEL_HANDSHAKE_SENT = 2,
    CHANNEL_CONNECTED = 3,
};

enum PortState : int32_t {
    PORT_STOPPED = 0,
    PORT_RUNNING = 1,
    PORT_BROKEN = 2,
};

struct Port {
    int32_t socket;
    char interfaceName[16];      // at most 15 characters; empty when bound by address only
    int32_t priority;
    std::atomic<int32_t> state;  // PortState
    char address[64];            // local address text (IPv6 text included)
    int32_t portNumber;          // 0 = any
    std::atomic<int32_t> rate;   // pacing, bytes per second; 0 or less: none
    std::atomic<int32_t> tokens; // token bucket, bytes
    pthread_t sendThread;
    uint8_t sendThreadStarted;   // joinable until the port is stopped
    // (Pack, channel index) waiting for the send thread. Made at the slot's first opening and
    // kept, emptied at each stop, until the session is freed: the timer and API threads that
    // still hold a stopped port never read a freed queue.
    EventQueue* queue;
    std::atomic<uint8_t> opened; // between the opening and the stop of the slot's port
    Session* session;
    // Receive thread: datagrams too long for a packet record, dropped unread.
    std::atomic<uint64_t> oversizeDropped;
    uint8_t recvfromMissingLogged;
    uint8_t timestamped;         // kernel receive timestamps asked for (default receive-from)
    // Receive thread only: records waiting for the next batched read, and spare records.
    Pack* recvSlots[kRecvBatch];
    Pack* recvSpare;
    // Passes of the send thread's loop; closing a listener's child waits for one to end after
    // purging its packets, so none of them is still being sent.
    std::atomic<uint32_t> sendPasses;
};

// One statistics counter closed per period: the two most recent closed values (older first,
// written by the timer thread) and the running count of the current period (counted by the
// receive thread, taken by the timer thread when the period closes).
struct PeriodCounter {
    uint32_t closed[2];
    std::atomic<uint32_t> running;
};

struct Channel {
    Session* session;
    Port* port;
    EventQueue* queue;
    PeerAddress peer;
    struct sockaddr_storage peerAddress;  // built from peer
    RcvBuffer* rcvBuffer;        // keyed by seqno; filled only with the extended header
    SndBuffer* sndBuffer;        // keyed by seqno
    std::atomic<int32_t> state;  // ChannelState
    int32_t priority;            // copy of the port's
    uint32_t dataCounter;        // next seqno, 31-bit
    uint32_t handshakeCounter;   // seqno of the next handshake, 31-bit
    uint8_t index;               // 0-63
    struct timeval handshakeTimer;

    // From the peer's last report (written by the receive thread).
    std::atomic<uint16_t> reportDrop;
    std::atomic<uint16_t> reportReceived;
    std::atomic<uint16_t> rtt;   // ms
    uint16_t reportReserved;
    std::atomic<uint16_t> burstPeak;
    std::atomic<uint16_t> burstWeight;
    std::atomic<int32_t> estimate;      // bandwidth, bytes per second
    std::atomic<int32_t> lossPerMille;

    // Send statistics.
    std::atomic<int32_t> sendRate;  // payload bytes per second (timer writes, statistics read)
    uint32_t sendPeriodLength[2];   // µs
    uint32_t sendPeriodBytes[2];
    std::atomic<uint64_t> sendBytes;  // running count of the current period (application thread)

    // Scheduling.
    std::atomic<int32_t> minRtt;
    std::atomic<int32_t> budget;
    std::atomic<int32_t> used;
    uint16_t pathSeq;            // transmission counter, next pathSeq (under sendMutex)
    std::atomic<int32_t> fecCounter;    // data packets since the last repair group
    std::atomic<int32_t> fecGroupSize;  // k, from the peer's reports
    std::atomic<float> fecLossRatio;
    std::atomic<uint8_t> receivedFlag;
    std::atomic<uint8_t> keepAliveFlag;
    std::atomic<int32_t> probeCount;
    uint32_t lastProbeTime;

    // Receive statistics: counted by the receive thread (given up by the application thread,
    // on channel 0), closed per period by the timer thread.
    std::atomic<uint16_t> receiverRtt;
    uint16_t receiveReserved;
    std::atomic<int32_t> lostByGap;  // sums of the last two periods
    std::atomic<int32_t> givenUp;
    std::atomic<int32_t> received;
    std::atomic<int32_t> receiveRate;  // bytes per second
    PeriodCounter periodReceived;
    PeriodCounter periodLost;
    PeriodCounter periodGivenUp;
    PeriodCounter periodLargestGap;
    PeriodCounter periodLossEvents;
    PeriodCounter periodBytes;
    PeriodCounter periodLength;  // µs (closed values only)
    // Loss-burst histograms by pathSeq gap length: A and B (timer thread) and C, counted since
    // the start by the receive thread and never cleared.
    uint32_t burstHistogram[2][kHistogramBuckets];
    std::atomic<uint32_t> burstCurrent[kHistogramBuckets];
    std::atomic<uint64_t> totalReceived;
    std::atomic<uint64_t> totalLost;
    std::atomic<uint64_t> totalReordered;
    std::atomic<uint64_t> totalGivenUp;
    std::atomic<uint64_t> refusedHeld;   // inserts refused as already held or too old
    std::atomic<uint64_t> refusedOther;
    uint64_t gapTotals[kHistogramBuckets];  // receive thread

    uint16_t lastPathSeq;        // receive thread
    uint32_t highestSeqno;       // receive thread; starts at 0x7FFFFFFF
    LossList* lossList;
    pthread_mutex_t lossMutex;
    Bwe* estimator;
    std::atomic<int32_t> echoOffset;  // ms
    uint8_t probeFlag;
    std::atomic<uint32_t> lastReceive;  // ms since the session started
};

struct Session {
    uint8_t initialised;

    pthread_t listenerThread;    // never started
    pthread_t recvThread;
    pthread_t timerThread;
    uint8_t recvRunning;
    uint8_t timerRunning;
    // Passes of the receive thread's loop; a stopped port's socket is closed only after one
    // ends, so no wait of the thread still holds its descriptor.
    std::atomic<uint32_t> recvPasses;
    std::atomic<uint8_t> recvLeft;  // the receive thread has left its loop

    Link acceptedChildren;       // rings of sessions a listening session made
    Link newChildren;
    Semaphore childSemaphore;    // counts new children

    pthread_mutex_t sendMutex;
    Semaphore connectSemaphore;  // posted when the first channel connects

    struct timeval startTime;    // monotonic base of the session's millisecond times
    std::atomic<int64_t> lastAckAccepted;  // µs on the monotonic clock; 0 before the first
    struct timeval lastReport;
    std::atomic<uint32_t> lastSend;     // ms since start
    std::atomic<uint32_t> lastReceive;
    struct timeval retransTimer;
    struct timeval idleTimer;
    uint32_t idlePeriod;         // µs

    uint8_t listenerFlag;
    uint8_t extended;            // option 2
    uint32_t sessionId;

    PeerAddress peers[kMaxPeers];
    int32_t peerCount;

    std::atomic<int32_t> state;  // SessionState

    int32_t portCount;
    Port ports[kMaxPorts];
    std::atomic<int32_t> channelCount;
    Channel channels[kMaxChannels];
    Channel* channelOrder[kMaxChannels];   // by priority, highest first

    RcvBuffer* rcvBuffer;        // delivery buffer, keyed by streamSeqno
    SndBuffer* sndBuffer;        // keyed by streamSeqno; with the extended header
    SeqSet* nackList;
    pthread_mutex_t nackMutex;
    PacketBucket* fecStore;
    Pack** deliveredRing;        // packets most recently delivered, kept for FEC
    int32_t deliveredCount;
    pthread_mutex_t deliveredMutex;
    AckRecordRing* ackRing;

    std::atomic<uint8_t> dataSeen;      // receive thread sets, timer reads
    uint32_t senderBase;
    uint32_t receiverBase;
    // Receive thread (pending: the application's) writes, statistics read.
    std::atomic<int32_t> maxDelay;
    std::atomic<int32_t> lastDelay;
    std::atomic<int32_t> pendingDelay;
    std::atomic<int32_t> senderTime;
    std::atomic<int32_t> receiverTime;

    pthread_mutex_t recvMutex;
    // Held by the timer thread for a pass and by the receive thread while it sets a channel up
    // afresh, which frees the buffers and estimator the pass uses.
    pthread_mutex_t setupMutex;

    int32_t payloadSize;         // MTU - 100
    int32_t mtu;
    int32_t sndBufferSize;       // packets (options 0, 17)
    int32_t rcvBufferSize;       // packets (option 18)
    int32_t socketSendBufferSize;     // option 15
    int32_t socketReceiveBufferSize;  // option 16
    std::atomic<int32_t> sendingRate; // bytes of the last second
    int32_t targetBandwidth;     // option 6
    std::atomic<int32_t> lastSelected;

    uint32_t handshakeInterval;  // µs
    uint32_t echoWindow;         // µs
    struct timeval statTimer;
    struct timeval ackTimer;
    uint32_t statPeriod;         // µs
    uint32_t timerTick;
    uint32_t ackInterval;
    uint32_t earlyAckSpacing;
    int32_t deliveredCapacity;
    uint32_t ratePeriod;         // µs
    int32_t holeWait;            // ms
    int32_t latency;             // ms, option 22
    int32_t connectionLimit;
    int32_t encryptionMode;      // option 12
    struct timeval rateTimer;

    CipherContext* sendCipher;
    CipherContext* recvCipher;
    uint8_t key[256];
    int32_t keyLength;
    uint8_t iv[256];
    int32_t ivLength;

    AcceptCallback acceptCallback;
    AuthBlob authorization;      // option 11, or the peer's text in a listener's child
    BandwidthCallback bandwidthCallback;
    uint8_t bandwidthNotified;

    Session* parent;
    uint32_t streamCounter;      // next streamSeqno
    std::atomic<uint16_t> ackSerialReceived;  // last ACK serial accepted from the peer
    std::atomic<uint16_t> ackSerialOwn;  // next ACK serial of ours (timer thread)
    int32_t portRateDefault;     // option 21 with an empty name

    std::atomic<uint8_t> redundancy;
    std::atomic<uint8_t> overload;     // option 8
    std::atomic<uint8_t> noDelay;      // option 9
    std::atomic<uint8_t> fec;          // option 5
    std::atomic<uint8_t> delayReport;  // option 26

    Link parentLink;             // place in the listener's ring

    uint8_t leftover[1500];
    int32_t leftoverFill;
    uint8_t gather[1500];
    int32_t gatherFill;
    uint32_t lastDelivered;
    // Enciphered datagrams are written here before the send-to (under sendMutex).
    uint8_t sendScratch[2048];

    SocketOps socketOps;         // option 23
    CpuSet cpuSet;               // option 25
    FILE* delayLog;              // option 19

    // Receive thread: enciphered datagrams arrive here before they are deciphered.
    uint8_t recvScratch[1500];
    // The last ACK the timer sent (ms since start) and a request for one at the next tick
    // after a gap (receive thread).
    std::atomic<uint32_t> lastAckMs;
    std::atomic<uint8_t> earlyAck;
    // With more than 7 channels an ACK carries the blocks of 7 of them, from here on.
    std::atomic<int32_t> ackRunStart;
    // Retransmissions queued since the start (loss recovery), and peer loss ranges refused
    // because their first number comes after their last.
    std::atomic<uint64_t> retransQueued;
    std::atomic<uint64_t> badLossRanges;

    // Beyond the records of the protocol: datagrams refused before parsing because they
    // would not fit a packet record once deciphered.
    std::atomic<uint64_t> oversizeDropped;
    // Repair packets not queued because their group would not fit the options area, and
    // rebuilt records refused before insertion (lengths, numbers or channels that cannot be).
    std::atomic<uint64_t> fecUselessGroups;
    std::atomic<uint64_t> fecRebuiltRefused;
};

// The channel with that index, or null (a linear search: slots need not match indices).
Channel* ChannelFind(Session* session, int index);

} // namespace zltp
