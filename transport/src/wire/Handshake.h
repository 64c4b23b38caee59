// The handshake body (PACK_HANDSHAKE and PACK_HANDSHAKE_ANSWER): total length (2 bytes,
// including itself), 2 reserved bytes, then TLV options; HS_OPT_AUTH (type 1) carries the
// session's authorization text, whose one length byte limits it to 255 bytes.
#pragma once

#include <cstdint>

namespace zltp {

struct Session;
struct Channel;
struct Pack;

constexpr uint8_t HS_OPT_AUTH = 1;
constexpr int kHandshakeHead = 4;

// Writes the body for the channel into buffer (room bytes, at least 4): its length. A text
// over 255 bytes cannot be carried and is left out (logged at level 1).
int HandshakeBodyWrite(const Session* session, const Channel* channel, uint8_t* buffer, int room);
// Reads a received body of length bytes into the session's authorization text: 0, or
// ZLTP_EINVAL below 4 bytes. The walk stays inside both the stated and the received length.
int HandshakeBodyRead(Session* session, const uint8_t* body, int length);
// The next handshake of the channel with that index (its handshake counter advances), or
// null when there is no such channel or no memory.
Pack* HandshakeNew(Session* session, int index);

} // namespace zltp
