// Connection states: connecting (directly or after a pull request over TCP), the handling of
// each received packet by the session's state, the timer thread's periodic work, binding and
// removing local ports, close, and the internal listening side.
//
// Threads: the controlling thread connects, binds and closes; the receive thread runs
// HandlePacket (EstablishedState under the session's receive mutex, ListenState under the
// listener's); the timer thread runs TimerPass under the session's set-up mutex. The connect
// semaphore hands the first answer from the receive thread to the connecting thread.
//
// Every received datagram is outside input: a connecting session takes only a handshake
// echo with its own id for a channel it made, and a listener's child adds a channel only for
// a handshake carrying the authorization text it was accepted with. A packet that passes the
// id and channel checks moves its channel's peer address to where it came from (peers behind
// NAT rely on it); without encryption that is only as safe as the clear-text session id.
#pragma once

#include "zltp/zltpv3.h"

#include <cstdint>
#include <sys/time.h>

namespace zltp {

struct Session;
struct Port;
struct Pack;
struct Channel;

constexpr uint32_t kKeepAliveMs = 1000;
constexpr uint32_t kHeartBeatMs = 5000;
constexpr int32_t kPullWaitMs = 3000;

// Checks peer records before anything changes: count 1-8, family 0 or 1, a terminated
// address that parses. 0 or ZLTP_EINVAL.
int PeersCheck(const PeerAddress* peers, int count);

// Body of zltpv3_connect.
int Connect(Session* session, const PeerAddress* peers, int count, int32_t timeoutUs);
// Body of zltpv3_pull_connect.
int PullConnect(Session* session, const PeerAddress* peers, int count, int32_t timeoutUs);
// Creates the channels (port-major), sends their handshakes and waits for the first answer.
int ChannelsOpen(Session* session, const PeerAddress* peers, int count, int32_t timeoutUs);
// Channels of a port added to an established session, one per stored peer address.
int ChannelsAddPort(Session* session, Port* port);

// Local ports. log: the bind operation of the interface logs a set-up error.
int BindPort(Session* session, const char* interfaceName, const char* address, uint16_t port,
             int priority, int family, bool log);
int AddInterface(Session* session, const char* interfaceName, int priority, int family);
int RemoveInterface(Session* session, const char* interfaceName);

int HandlePacket(Session* session, Pack* pack);
int SynSentState(Session* session, Pack* pack);
int EstablishedState(Session* session, Pack* pack);
int ListenState(Session* listener, Pack* pack);

// The retransmission interval from the channels' RTTs, µs.
uint32_t RetransIntervalUs(Session* session);
// Closes a channel's send statistics period of lengthUs: payload send rate of the two
// closed periods.
void SendPeriodClose(Channel* channel, uint32_t lengthUs);
// One pass of the timer thread at monotonic now: false when the heart-beat ended the session.
bool TimerPass(Session* session, const struct timeval& now);
// Timer thread body.
void* TimerWorker(void* session);

// Body of zltpv3_close: 0.
int SessionClose(Session* session);
// Waits for the receive and timer threads of a session already set Closed to end.
void SessionJoinThreads(Session* session);
// Frees a listener's child that is not linked into its rings (or no longer): its packets
// leave the queues of the ports its channels use, and no send thread is still sending one.
void SessionDiscard(Session* child);

// The listening side, entered only from inside the library and its test programs:
// the session takes new connections on its bound ports (at most limit children, limit >= 1)
// with its receive thread only. 0, ZLTP_EINVAL (no port, limit below 1), ZLTP_ESTATE (threads
// already run), ZLTP_ENOMEM.
int ListenInternal(Session* session, int limit);
// Waits up to timeoutUs for a new child and moves it to the accepted ring: the child, or null.
Session* AcceptInternal(Session* listener, uint32_t timeoutUs);

} // namespace zltp
