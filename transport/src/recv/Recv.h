// The receive path: datagrams off a session's ports (deciphered and parsed), per-channel
// receive statistics and loss lists, the ACK that reports them, and the release of ordered
// data to the application.
//
// Threads: RecvRoutine is the session's receive thread (it runs the packet handler, and so
// SubflowStat, SubflowRecv and the buffer inserts); the application thread runs RecvData; the
// timer thread runs GenerateAck and RecvPeriodClose. Counters shared between them are relaxed
// atomics; the buffers and loss lists lock themselves.
#pragma once

#include <cstdint>
#include <sys/socket.h>

namespace zltp {

struct Session;
struct Port;
struct Channel;
struct Pack;
struct RcvBuffer;

// What the receive thread does with each parsed packet (the connection-state dispatch).
using PacketHandler = int (*)(Session* session, Pack* pack);

// Receive thread body: runs while the session's state is not 0. Datagrams go to handler
// with a reference held for the call.
int RecvRoutine(Session* session, PacketHandler handler);
// One pass of the routine: waits up to waitMs for readable ports (readiness marker) and
// handles one datagram of each; the number of datagrams handed to the handler.
int RecvOnce(Session* session, PacketHandler handler, int waitMs);
// Receive-from through the session's socket operations, deciphered when the encryption mode
// is not 0. length is the room plus one: a datagram that fills it (or a result above it) did
// not fit and is dropped unread (ZLTP_EBEYOND). Otherwise the bytes, or the operation's result.
int PortRecvfrom(Session* session, int fd, uint8_t* buffer, int length, int flags,
                 struct sockaddr* address, socklen_t* addressLength);
// The same; with arrivalUs and the default receive-from, the datagram's arrival time on the
// monotonic clock from the kernel's receive timestamp (0 when the socket gave none).
int PortRecvfromTimed(Session* session, int fd, uint8_t* buffer, int length, int flags,
                      struct sockaddr* address, socklen_t* addressLength, int64_t* arrivalUs);

// Statistics of the carrying channel for an accepted packet; now in ms since the start.
int SubflowStat(Channel* channel, Pack* pack, uint32_t now);
// Loss detection on the channel of chanIndex for a PACK_DATA: 0, or ZLTP_EOLD for a gap
// beyond 32766.
int SubflowRecv(Channel* channel, Pack* pack);
// Over gap lengths g: the g with the largest g * (A[g] + B[g]) (first on ties) and that
// weight (at most 65535).
void BurstPeak(const Channel* channel, uint16_t* peak, uint16_t* weight);
// One-way delay of a held packet against the first one, ms (clamped to s32).
int32_t PacketDelay(Session* session, const Pack* pack);
int32_t PacketDelayAt(Session* session, const Pack* pack, uint32_t now);
// The bitmap of a receive buffer's window (bit i: base + i held): bit count, or -1 when
// nothing is in order, the window is empty or the lock could not be had in 3 tries.
int RcvBufferBitmap(RcvBuffer* buffer, uint8_t* bytes, int room, uint32_t* base);
// The session's next ACK (reference count 0), or null without memory.
Pack* GenerateAck(Session* session);
// Body of zltpv3_recv: bytes delivered, 0 when nothing is due, ZLTP_EINVAL for a null
// buffer or a room below 1.
int RecvData(Session* session, void* buffer, int length);
// Closes a channel's receive statistics period (timer thread): counters and histograms roll,
// two-period sums and rate, one estimator sample. now in ms since the start; lateUs is how
// late the tick came.
void RecvPeriodClose(Session* session, Channel* channel, uint32_t now, uint32_t lateUs);

} // namespace zltp
