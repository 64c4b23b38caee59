// Test support: two connected sessions without the connection-state machine. Each side binds
// its ports on its own loopback address (the sender 127.0.0.1, the receiver 127.0.0.2) through
// ImpairOps, its channels are set connected by hand as a handshake and its echo leave them,
// and each runs the receive thread with a stand-in for the established-state handler and a
// timer thread standing in for the timer worker's statistics, rate, ACK, retransmission and
// idle steps. The real state handlers and timer worker replace both stand-ins; the
// scenarios built on the pair stay.
//
// Data flows from the sender to the receiver; ACKs flow back.
#pragma once

#include "session/Session.h"
#include "support/ImpairOps.h"

#include <pthread.h>

namespace zltp {
namespace testing {

struct EndpointOptions {
    int portsEach = 1;             // 2: two ports a side, four channels, extended header
    bool fec = false;
    int32_t latency = 0;           // receiver, ms
    int32_t holeWait = 0;          // receiver, ms; 0 keeps the session's own
    bool overload = true;
    int encryption = 0;            // 0, 1 or 2 (both sides, one key)
    uint16_t ackSerialStart = 0;   // the receiver's first ACK serial
    ImpairProfile forward;         // applied to what the sender's ports send
    ImpairProfile backward;        // applied to what the receiver's ports send
};

class EndpointPair {
public:
    explicit EndpointPair(const EndpointOptions& options);
    ~EndpointPair();
    EndpointPair(const EndpointPair&) = delete;
    EndpointPair& operator=(const EndpointPair&) = delete;

    // Both sessions set up and their threads running.
    bool Ok() const { return m_Ok; }
    // Stops the stand-in threads (the sessions stay readable).
    void Stop();

    Session* sender = nullptr;
    Session* receiver = nullptr;
    int channels = 0;

    // The stand-ins, for other drivers of a session (the fuzz target).
    static int HandleEstablished(Session* session, Pack* pack);
    // Datagrams the kernel dropped on the session's ports (receive buffer full).
    static uint64_t KernelDrops(Session* session);
    static void TimerPass(Session* session);

private:
    bool Start(Session* session, int side);
    static void* RecvMain(void* session);
    static void* TimerMain(void* session);

    EndpointOptions m_Options;
    bool m_Ok = false;
    bool m_Running = false;
    pthread_t m_Threads[4];
    int m_ThreadCount = 0;
};

} // namespace testing
} // namespace zltp
