// The send path: application writes are gathered, cut into PACK_DATA packets, given a
// channel from per-channel byte budgets, kept in the send buffers until acknowledged,
// handed to the FEC encoder and queued on the channel's port; one send thread per port
// polices its token bucket, writes the header, enciphers and sends.
//
// Threads: the application thread (SendData), the receive thread (ACK processing,
// handshake answers) and the timer thread (ACKs, keep-alives, retransmissions) queue
// through SubflowSend; each port's send thread and its token thread run the port
// routines. Budgets, used bytes, estimates, RTTs, flags, probe counts and port state are
// relaxed atomics; header writing and sending are serialised per session by sendMutex.
#pragma once

#include <cstdint>
#include <sys/socket.h>

namespace zltp {

struct Session;
struct Port;
struct Channel;
struct Pack;

// Tokens a port starts with and drops to when its bucket overflows.
constexpr int32_t kTokensStart = 65536;
constexpr int32_t kTokensCeiling = 634880;

// cur exceeds min by more than 100, 200 or 300 ms as min is up to 100, up to 500 or above.
bool RttInflated(int32_t minRtt, int32_t rtt);

// Body of zltpv3_send: bytes taken, 0 when dropped, or an error (ZLTP_EINVAL, ZLTP_ENOMEM).
int SendData(Session* session, const void* data, int length);
// Cuts and sends: the bytes queued, 0 when nothing could go, or an error when nothing went.
int SendDataNodelay(Session* session, const void* data, int length);
// Sends what SendData has gathered, then waits up to 100 ms for the queues of the ports its
// channels use to empty (so a FIN sent next does not overtake data). The send result, or 0.
int SendDataFlush(Session* session);

// The channel for a packet of length bytes (charged to its used bytes), or null.
Channel* SelectSubflow(Session* session, int length);
// Recomputes every channel's budget.
void ScheduleSubChannel(Session* session);
// FEC hook, then queues the packet on the channel's port (the queue takes a reference of
// its own): 0, or the queue's error. A port not running takes nothing and gives 0.
int SubflowSend(Channel* channel, Pack* pack);

// Starts the port's send thread (pinned to the session's CPU set when it can be): 0 or
// ZLTP_ENOMEM.
int PortStart(Session* session, Port* port);
// State 0, the send thread joined, queued packets released, queue freed, socket closed.
void PortStop(Session* session, Port* port);
// Thread bodies.
void* PortSendRoutine(void* port);
void* PortTokenRoutine(void* port);
// One queued entry through policing, header, cipher and send-to: false when the port broke.
bool PortSendOne(Port* port, Pack* pack, int32_t channelIndex);
// Token-bucket policing of a paced port: true when the packet may go (ACK, handshake and
// FIN always may).
bool PortPolice(Port* port, const Pack* pack);
// Adds rate × elapsed µs / 1000000 to the tokens without wrapping; above 634880 they drop to
// 65536.
void PortTokenTick(Port* port, int64_t elapsedUs);
// Enciphers (encryption on) into the session's scratch buffer, then the session's send-to;
// a null send-to fails.
int PortSendto(Session* session, int fd, const uint8_t* bytes, int length,
               const struct sockaddr* address, socklen_t addressLength);
// PACK_FIN on every channel that has a port, directly (no queue, no tokens): 0, ZLTP_ENOMEM
// or the header writer's error.
int SendFinPacket(Session* session);

// Pacing rate: an empty name sets the session default and every port (a rate of 1 or more
// turns FEC off); a name sets its ports. 0, or ZLTP_ENOTFOUND when no port has the name.
int SetPortRate(Session* session, const char name[64], int32_t rate);

} // namespace zltp
