/*
 * Turns a packet record into wire bytes and a received datagram back into record fields. Sending
 * builds the header in a local buffer, appends the member option for repair packets and copies
 * both in front of the body, which first has to sit at the fixed staging offset. Parsing works on
 * bytes already in the staging area: lengths are checked before the fields they cover are read,
 * and the body stays in place, described by offset and length. Options are read last, once their
 * area is known to lie within the datagram.
 */
#include "wire/Header.h"

#include "platform/Log.h"
#include "platform/Time.h"
#include "session/Session.h"
#include "wire/AncOption.h"
#include "wire/Bytes.h"
#include "wire/Delay.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <cstring>

namespace zltp {

namespace {

const uint8_t kVersion = 3;
const uint8_t kProbeBit = 0x20;
const uint8_t kExtendedBit = 0x08;
const uint8_t kEchoValidBit = 0x80;

} // namespace

int PackHeaderWrite(Session* session, Pack* pack, const Channel* channel, int probe)
{
    struct timeval now;
    TimeNowMono(&now);
    return PackHeaderWriteAt(session, pack, channel, probe, now);
}

int PackHeaderWriteAt(Session* session, Pack* pack, const Channel* channel, int probe,
                      const struct timeval& now)
{
    const bool extended = session->extended != 0;
    const uint32_t headerLength = extended ? kHeaderExtended : kHeaderShort;

    // A received record (a handshake echoed back) has its body right after the header it
    // came with; move the body to the built position so any header and options fit.
    if (pack->payloadOffset != kStagingSize) {
        // A received body can begin inside the staging area, so it may be longer than the room
        // behind that area; moving it then would overrun the record.
        if (pack->payloadLength > pack->capacity)
            return ZLTP_EINVAL;
        std::memmove(PackStaging(pack) + kStagingSize, PackPayload(pack), pack->payloadLength);
        pack->payloadOffset = kStagingSize;
    }

    uint8_t header[kHeaderExtended + kMaxOptionsLength];
    // Only the fixed part is cleared, which keeps unassigned header bytes at zero; option bytes
    // are copied only as far as they are written.
    std::memset(header, 0, kHeaderExtended);

    const uint32_t nowMs = MsSinceAt(session->startTime, now);
    // Valid only for an ACK accepted at most the echo window ago (none accepted yet: 0).
    const int64_t accepted = session->lastAckAccepted.load(std::memory_order_relaxed);
    // An ACK accepted after now was taken makes this negative, which counts as not valid for this
    // packet.
    const int64_t sinceAck = TimeUs(now) - accepted;
    const bool echoValid = accepted != 0 && sinceAck >= 0 &&
                           sinceAck <= static_cast<int64_t>(session->echoWindow);

    // Version 3 in the top two bits gives 0xC0; a probe with the extended header gives 0xE8.
    header[0] = static_cast<uint8_t>(kVersion << 6) | (probe ? kProbeBit : 0) |
                (extended ? kExtendedBit : 0);
    // The reserved bits of byte 1 are the session's, always 0.
    header[1] = static_cast<uint8_t>((echoValid ? kEchoValidBit : 0) | (pack->type & 0x0F));
    PutU16(header + 2, session->ackSerialReceived.load(std::memory_order_relaxed));
    PutU32(header + 4, pack->seqno);
    PutU32(header + 8, pack->timestamp);
    PutU32(header + 12, session->sessionId);
    // Time since the stamp in ms, rounded down by the coding: 103 goes out as 100.
    header[17] = DelayEncode(nowMs - pack->timestamp, kDelayBase, kDelayExponentBits);
    PutU16(header + 18, channel->pathSeq);
    PutU16(header + 20, static_cast<uint16_t>(pack->payloadLength));
    if (extended) {
        header[22] = pack->chanIndex;
        PutU32(header + 24, pack->streamSeqno);
        header[28] = channel->index;
    }

    int optionsLength = 0;
    if (pack->type == PACK_ANC) {
        const AncMembers* members = PackFindOption(pack, OPT_ANC_MEMBERS);
        if (members) {
            // The room equals the part of the local buffer behind the longest header. A list that
            // does not fit returns -1, and the packet goes out without it.
            int written = AncOptionWrite(members, header + headerLength, kMaxOptionsLength);
            if (written > 0)
                optionsLength = written;
        }
    }
    // Set only now that the option's length is known; 0 means the body follows the header
    // directly.
    header[16] = static_cast<uint8_t>(optionsLength);

    // Records are made with the session's header form: stored only when it differs, so the
    // FEC encoder reading a queued record never meets this thread's write.
    if (pack->extended != (extended ? 1 : 0))
        pack->extended = extended ? 1 : 0;
    pack->optLen = static_cast<uint8_t>(optionsLength);
    pack->echoValid = echoValid ? 1 : 0;
    pack->pathSeq = channel->pathSeq;
    if (extended)
        pack->viaChanIndex = channel->index;
    std::memcpy(PackWireStart(pack), header, headerLength + static_cast<uint32_t>(optionsLength));
    return 0;
}

int PackParse(Pack* pack, int length)
{
    if (length < static_cast<int>(kHeaderShort)) {
        ZLTP_LOG(2, "Packet too short : %d\n", length);
        return ZLTP_EPACKET;
    }
    const uint8_t* p = PackStaging(pack);
    const uint8_t version = p[0] >> 6;
    if (version != kVersion) {
        ZLTP_LOG(2, "Packet version error : %d\n", version);
        return ZLTP_EPACKET;
    }
    pack->type = p[1] & 0x0F;
    pack->reservedBits = (p[1] >> 4) & 0x07;
    pack->echoValid = (p[1] & kEchoValidBit) ? 1 : 0;
    pack->ackEcho = GetU16(p + 2);
    pack->seqno = GetU32(p + 4);
    pack->timestamp = GetU32(p + 8);
    pack->sessionId = GetU32(p + 12);
    pack->optLen = p[16];
    pack->sendDelay = DelayDecode(p[17], kDelayBase, kDelayExponentBits);
    pack->pathSeq = GetU16(p + 18);
    if (pack->optLen > kMaxOptionsLength) {
        ZLTP_LOG(2, "Invalid length of packet option : %d\n", pack->optLen);
        return ZLTP_EPACKET;
    }
    pack->extended = (p[0] & kExtendedBit) ? 1 : 0;
    uint32_t headerLength = kHeaderShort;
    if (pack->extended) {
        if (length < static_cast<int>(kHeaderExtended)) {
            ZLTP_LOG(2, "Packet too short : %d\n", length);
            return ZLTP_EPACKET;
        }
        pack->chanIndex = p[22];
        pack->streamSeqno = GetU32(p + 24);
        pack->viaChanIndex = p[28];
        headerLength = kHeaderExtended;
    } else {
        // The short header has no channel or stream number: channel 0 is used and seqno serves as
        // both.
        pack->chanIndex = 0;
        pack->viaChanIndex = 0;
        pack->streamSeqno = pack->seqno;
    }
    // Has to come before the subtraction below, which would wrap for a datagram shorter than its
    // header and options.
    if (length < static_cast<int>(headerLength + pack->optLen)) {
        ZLTP_LOG(2, "Packet too short : %d\n", length);
        return ZLTP_EPACKET;
    }
    pack->payloadOffset = headerLength + pack->optLen;
    // For 100 bytes with an extended header and 12 option bytes, the offset is 44 and the payload
    // 56.
    pack->payloadLength = static_cast<uint32_t>(length) - pack->payloadOffset;
    if (pack->chanIndex > kMaxChannelIndex || pack->viaChanIndex > kMaxChannelIndex) {
        ZLTP_LOG(2, "Invalid channel index : %d, %d\n", pack->chanIndex, pack->viaChanIndex);
        return ZLTP_EPACKET;
    }
    if (pack->type >= 7) {
        ZLTP_LOG(2, "Invalid packet type  : %d \n", pack->type);
        return ZLTP_EPACKET;
    }
    // The result does not decide acceptance: a packet whose options cannot all be read is kept
    // with those read so far.
    if (pack->optLen != 0)
        ParseOptions(pack);
    pack->refCount.store(0);
    return 0;
}

int ParseOptions(Pack* pack)
{
    const uint8_t* options = PackStaging(pack) + PackHeaderLength(pack);
    const int total = pack->optLen;
    int consumed = 0;
    while (consumed < total) {
        // A lone last byte has no length byte behind it; the walk ends with 0 and keeps the
        // options already read.
        if (consumed + 2 > total) {
            ZLTP_LOG(1, "Invalid option length [%d]: Exceed option total size [%d]\n", -1, total);
            return 0;
        }
        const uint8_t type = options[consumed];
        const int length = options[consumed + 1];
        if (consumed + 2 + length > total) {
            ZLTP_LOG(1, "Invalid option length [%d]: Exceed option total size [%d]\n", length, total);
            return 0;
        }
        // Five 8-byte options fit the area, but a record keeps four: a fifth is not read.
        if (type == OPT_ANC_MEMBERS && pack->optionCount < kMaxPackOptions) {
            AncMembers* members = AncOptionRead(options + consumed + 2, length);
            // A value under 6 bytes also gives null but is just stepped over; null at 6 or more
            // means memory ran out.
            if (!members && length >= 6)
                return ZLTP_ENOMEM;
            // The record owns the option only on success, so a refused one is freed here.
            if (members && PackAddOption(pack, members) != 0) {
                AncMembersFree(members);
                return ZLTP_ENOMEM;
            }
        }
        consumed += 2 + length;
    }
    return 0;
}

} // namespace zltp
