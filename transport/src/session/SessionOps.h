// Creation, set-up and teardown of sessions, ports and channels, and the placing of
// received data packets into a session. The controlling thread creates and binds; the
// receive thread inserts; the application thread keeps delivered packets for FEC and looks
// packets up (each buffer locks itself; the delivered ring has its own mutex).
#pragma once

#include "recv/RcvBuffer.h"

#include <cstdint>

namespace zltp {

struct Session;
struct Port;
struct Channel;
struct Pack;
struct SndBuffer;

// A zeroed session with the defaults, or a listening session's settings; its locks and the
// connect semaphore; a random id when it has no parent. Null without memory.
Session* SessionNew(Session* parent);
// Once per session: the delivery buffer, the session-wide send buffer, the FEC store, the
// delivered ring and NACK set, and the time bases.
// 0, ZLTP_EINVAL for a capacity below 1, ZLTP_ENOMEM.
int SessionInitBuffers(Session* session);
// Frees buffers, channels, still-open ports, cipher contexts (key material wiped), locks and
// the record.
void SessionFree(Session* session);

// Opens the port of a slot: socket, socket buffer sizes, device, bind, queue. 0, or
// ZLTP_ENOMEM (socket, queue, or a slot outside 0-7), ZLTP_EDEVICE, ZLTP_EBIND (the socket
// closed on both), ZLTP_EINVAL (an interface name over 15 characters or an address text over
// 63). The port's send thread runs from here (state 1); when it cannot start, the socket is
// closed (ZLTP_ENOMEM).
int InitPort(Session* session, int slot, const char* interfaceName, const char* address,
             int portNumber, int priority, int family);
// Frees the port's receive records and its queue (once no thread reads the port any more).
void PortDropRecords(Port* port);
// Closes an open port: state 0, send thread joined, queued packets released (the queue is
// kept for the slot), socket closed.
void PortClose(Session* session, Port* port);

// Fills a channel slot on a port (a slot set up before is freed first): 0 or ZLTP_ENOMEM.
int ChannelInit(Channel* channel, Session* session, Port* port, int index);
void ChannelFree(Channel* channel);
// Channels by priority, highest first, slot order among equals.
void ChannelsSortByPriority(Session* session);
// The send buffer retransmission looks in: the session's with the extended header, else
// channel 0's.
SndBuffer* SessionSndBuffer(Session* session);

// Places a received data packet (0 or the buffer's error; references balanced on every path)
// and measures its one-way delay.
int SessionInsertPacket(Session* session, Pack* pack);
// The same with the arrival time (ms since the session started) the receive thread already
// took for the datagram.
int SessionInsertPacketAt(Session* session, Pack* pack, uint32_t nowMs);
// Keeps a delivered packet for FEC (the ring takes the caller's reference); the oldest one
// pushed out takes the FEC window past its number. 0 or ZLTP_ENOMEM.
int SessionKeepDelivered(Session* session, Pack* pack);
// The packet of that streamSeqno in the delivery buffer, else (FEC on) the delivered ring,
// with a reference added; or null.
Pack* SessionLookupPacket(Session* session, uint32_t streamSeqno);

} // namespace zltp
