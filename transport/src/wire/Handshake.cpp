/*
 * Creates handshake packets and writes and reads their body, a length-prefixed list of options
 * that carries the authorization text. HandshakeNew numbers the packet from the channel's counter
 * and lets HandshakeBodyWrite fill the payload; HandshakeBodyRead does the reverse into the
 * session. Both directions limit the copy to the size of the session's text field.
 */
#include "wire/Handshake.h"

#include "platform/Log.h"
#include "platform/Time.h"
#include "session/Session.h"
#include "wire/Bytes.h"
#include "wire/Pack.h"
#include "wire/Seq.h"
#include "zltp/zltpv3.h"

#include <cstring>

namespace zltp {

int HandshakeBodyWrite(const Session* session, const Channel*, uint8_t* buffer, int room)
{
    if (room < kHandshakeHead)
        return 0;
    int length = kHandshakeHead;
    int32_t textLength = session->authorization.length;
    if (textLength > static_cast<int32_t>(sizeof session->authorization.text))
        textLength = sizeof session->authorization.text;
    if (textLength > 255) {
        ZLTP_LOG(1, "Authorization text of %d bytes does not fit the handshake, left out\n",
                 textLength);
    } else if (textLength > 0 && length + 2 + textLength <= room) {
        // Type, length and text: a 10-byte text makes the body 4 + 2 + 10 = 16 bytes.
        buffer[length] = HS_OPT_AUTH;
        buffer[length + 1] = static_cast<uint8_t>(textLength);
        std::memcpy(buffer + length + 2, session->authorization.text, static_cast<size_t>(textLength));
        length += 2 + textLength;
    }
    // Written last, since the total is known only after the option.
    PutU16(buffer, static_cast<uint16_t>(length));
    PutU16(buffer + 2, 0);
    return length;
}

int HandshakeBodyRead(Session* session, const uint8_t* body, int length)
{
    if (!body || length < kHandshakeHead)
        return ZLTP_EINVAL;
    int end = GetU16(body);
    if (end > length)
        end = length;
    int offset = kHandshakeHead;
    // Two bytes must remain for type and length before either is read. An option running past the
    // end stops the walk, and earlier ones stay applied.
    while (offset + 2 <= end) {
        const uint8_t type = body[offset];
        const int optionLength = body[offset + 1];
        if (offset + 2 + optionLength > end)
            break;
        if (type == HS_OPT_AUTH) {
            int copied = optionLength;
            if (copied > static_cast<int>(sizeof session->authorization.text))
                copied = sizeof session->authorization.text;
            std::memcpy(session->authorization.text, body + offset + 2, static_cast<size_t>(copied));
            session->authorization.length = copied;
        }
        // Other types are stepped over by their length; a repeated text option overwrites the
        // former one.
        offset += 2 + optionLength;
    }
    return 0;
}

Pack* HandshakeNew(Session* session, int index)
{
    Channel* channel = ChannelFind(session, index);
    if (!channel)
        return nullptr;
    // A negative size becomes 0, for which the body writer returns 0 and touches nothing.
    const uint32_t capacity = session->payloadSize > 0 ? static_cast<uint32_t>(session->payloadSize) : 0;
    Pack* pack = PackNew(capacity, channel->handshakeCounter, 0);
    if (!pack)
        return nullptr;
    // Advanced only once the packet exists, so a failed allocation uses up no number.
    channel->handshakeCounter = SeqNext(channel->handshakeCounter);
    pack->type = PACK_HANDSHAKE;
    pack->chanIndex = static_cast<uint8_t>(index);
    pack->viaChanIndex = static_cast<uint8_t>(index);
    pack->timestamp = MsSince(&session->startTime);
    pack->creationTime = pack->timestamp;
    pack->aux = 10;
    pack->payloadOffset = kStagingSize;
    pack->sessionId = session->sessionId;
    pack->extended = session->extended;
    pack->session = session;
    pack->payloadLength = static_cast<uint32_t>(
        HandshakeBodyWrite(session, channel, PackPayload(pack), static_cast<int>(capacity)));
    return pack;
}

} // namespace zltp
