// The packet header (24 bytes, 32 with the extended header) and its options area (at most
// 40 bytes of TLV options), big-endian on the wire. The writer runs on a port's send thread
// right before each transmission (a retransmission rewrites the whole header); the reader
// runs on the receive thread for every datagram, which is outside input: it reads nothing
// past what arrived.
#pragma once

#include <cstdint>
#include <sys/time.h>

namespace zltp {

struct Session;
struct Channel;
struct Pack;

// Writes header and options right before the body for transmission on the channel; 0, or
// ZLTP_EINVAL when a received record's body cannot be moved to make room for the header.
int PackHeaderWrite(Session* session, Pack* pack, const Channel* channel, int probe);
// The same at a given monotonic time.
int PackHeaderWriteAt(Session* session, Pack* pack, const Channel* channel, int probe,
                      const struct timeval& now);

// Parses and checks a datagram of length bytes read into the staging area: 0, or
// ZLTP_EPACKET (logged at level 2) for a wrong version, an options area over 40 bytes, a
// channel index over 64, a type of 7 or more, or a datagram shorter than its header and
// options.
int PackParse(Pack* pack, int length);
// Reads the options area into the record's option records: 0, or ZLTP_ENOMEM.
int ParseOptions(Pack* pack);

} // namespace zltp
