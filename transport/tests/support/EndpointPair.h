// Test support: two connected sessions over the impairing socket operations. The receiver
// connects (zltpv3_connect's steps) from its ports on 127.0.0.2 to a listening session on
// 127.0.0.1 (the library's internal listen entry); the listener's child is the sender. Every
// thread is the library's own: receive threads, timer workers and port send threads.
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
    // Stops both sessions' receive and timer threads (the sessions stay readable).
    void Stop();

    Session* sender = nullptr;    // the listener's child
    Session* receiver = nullptr;  // the connecting session
    Session* listener = nullptr;
    int channels = 0;

    // Datagrams the kernel dropped on the session's ports (receive buffer full).
    static uint64_t KernelDrops(Session* session);

private:
    bool Start(const EndpointOptions& options);

    bool m_Ok = false;
    bool m_Stopped = false;
};

} // namespace testing
} // namespace zltp
