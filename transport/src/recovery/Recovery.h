// Loss recovery on the sending side: ProcAck reads the peer's ACKs, releases acknowledged
// packets, keeps the NACK set (the session's SeqSet of streamSeqno still missing at the
// peer) and resends reported losses at once; on every ACK the oldest unacknowledged packet
// is resent when older than one RTT; a timer resends the NACK set in groups of 16, with
// repair packets when FEC is on. A retransmission queues the same record again; its header
// is rewritten when it leaves.
//
// Threads: ProcAck runs on the receive thread (under the session's receive mutex), the timed
// walk on the timer thread. The NACK set is guarded by the session's NACK mutex, held while
// it is read or changed (and during NackListAddRange's send-buffer look-ups) but never while
// packets are queued. ACKs are outside input: every range is bounded by what the send
// buffers hold.
#pragma once

#include <cstdint>

namespace zltp {

struct Session;
struct Pack;

// 0, ZLTP_EACKOLD for a serial not newer than the last accepted (the NACK set is still
// pruned by its ordered point), ZLTP_EPACKET for a body shorter than its head.
int ProcAck(Session* session, Pack* ack);
// Rebuilds the NACK set over a bitmap's span (bit i: base + i held at the peer).
int UpdateNackList(Session* session, uint32_t base, const uint8_t* bitmap, uint32_t bits);
// Adds the streamSeqno of every still-held packet of the channel range: 0, or ZLTP_EINVAL
// (no such channel).
int NackListAddRange(Session* session, int chanIndex, uint32_t first, uint32_t last);
// Resends the held packets of a reported range not sent within 1.2 RTT: 0 or ZLTP_EINVAL.
int RetransLossPackets(Session* session, int chanIndex, uint32_t first, uint32_t last);
// Resends the oldest unacknowledged packet when older than its channel's RTT (above 0).
int RetransTimeoutPackets(Session* session);
// The timed walk over the NACK set: 0, or ZLTP_ENOTFOUND when FEC is on and a group has
// nothing held.
int RetransTimeoutPacketsWithAnc(Session* session);
// Queues a packet again on the channel SelectSubflow chooses (front when urgent), charged to
// that channel: the queue's result, or 0 when no channel is available.
int RetransPacket(Session* session, Pack* pack, bool urgent);

// The number of retransmissions queued since the start (for comparisons and tests).
uint64_t RetransQueuedCount(const Session* session);

} // namespace zltp
