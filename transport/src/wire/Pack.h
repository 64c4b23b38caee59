// Pack: the in-memory record of one packet. It carries a packet from creation or reception
// through buffers, queues and the sender without being copied: every holder (buffer, queue,
// ring, a function working on a looked-up record) keeps one reference. The header and
// options are built in a 72-byte staging area right before the body; a received datagram is
// read into the staging area and runs on into the body.
//
// References: PackRef adds one atomically; PackRelease takes the library's one packet lock,
// subtracts one and frees the record at zero. Any thread may hold and release records.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

namespace zltp {

struct Session;
struct Port;
struct AncMembers;

enum PackType : uint8_t {
    PACK_DATA = 1,
    PACK_HANDSHAKE = 2,
    PACK_ACK = 3,
    PACK_ANC = 4,
    PACK_FIN = 5,
    PACK_HANDSHAKE_ANSWER = 6,
};

constexpr uint32_t kStagingSize = 72;
constexpr uint32_t kHeaderShort = 24;
constexpr uint32_t kHeaderExtended = 32;
constexpr uint32_t kMaxOptionsLength = 40;
constexpr int kMaxPackOptions = 4;
constexpr uint8_t kMaxChannelIndex = 64;
constexpr uint32_t kFinBodySize = 64;
// Body bytes of a pooled receive record: a whole datagram of a 1500-byte MTU and a spare byte.
constexpr uint32_t kPooledCapacity = 1536;

struct Pack {
    uint32_t sessionId;
    uint32_t seqno;
    uint32_t streamSeqno;     // the extended header's, else equal to seqno
    uint8_t chanIndex;
    uint8_t viaChanIndex;
    uint8_t reservedBits;     // header byte 1, bits 6-4
    uint8_t type;
    uint32_t timestamp;       // ms since the sender's session started
    uint32_t aux;
    std::atomic<uint32_t> lastSendTime;  // send thread and loss recovery
    uint32_t receiveTime;
    int64_t arrivalUs;        // monotonic µs when a received datagram was read (0: not taken)
    uint32_t creationTime;
    uint32_t sendDelay;       // decoded
    uint16_t ackEcho;
    uint32_t payloadOffset;   // of the body from the start of the staging area
    uint32_t payloadLength;
    uint8_t extended;
    uint16_t pathSeq;
    uint8_t optLen;
    uint8_t echoValid;
    AncMembers* options[kMaxPackOptions];
    int32_t optionCount;
    struct sockaddr_storage peerAddress;
    socklen_t peerAddressLength;
    Port* port;
    Session* session;
    std::atomic<int32_t> refCount;
    uint32_t capacity;        // body bytes after the staging area
    uint8_t pooled;           // given back to the receive pool when the last reference goes
    Pack* poolNext;           // link while in the pool
    alignas(8) uint8_t staging[kStagingSize];
    // The body area (capacity bytes) follows.
};

// A record with room for capacity body bytes; the fixed part is zeroed, reference count 0.
Pack* PackNew(uint32_t capacity, uint32_t seqno, uint32_t streamSeqno);
// Frees the record and its parsed options, whatever its count.
void PackFree(Pack* pack);
void PackRef(Pack* pack);
void PackRelease(Pack* pack);
// Stores an option record (the record then owns it): 0, or ZLTP_ENOMEM when four are held
// (the caller keeps it).
int PackAddOption(Pack* pack, AncMembers* option);
// The first stored option of that type, or null.
AncMembers* PackFindOption(const Pack* pack, uint32_t type);

// Records alive now, over the whole library (for tests and diagnostics).
int64_t PackLiveCount();

// The pool of receive records (body kPooledCapacity), so that the packet path allocates
// nothing once warm. A taker (one receive thread) keeps its own list of spares and refills it
// in one exchange with every record other threads gave back; a pooled record whose last
// reference goes is given back, or freed when the pool already holds enough.
//
// A raw record (from PackPoolTake) is not live and its fixed part is undefined; PackPoolStart
// makes it a record as PackNew would, with capacity kPooledCapacity; or null without memory.
Pack* PackPoolTake(Pack** spare);
Pack* PackPoolStart(Pack* raw);
// A started record no other thread has seen, back to the taker's spares.
void PackPoolReturn(Pack** spare, Pack* pack);
// Frees a raw record, or every spare of a taker.
void PackPoolDiscard(Pack* raw);
void PackPoolDrop(Pack** spare);
// Pooled records that exist (live, spare or given back), and that were ever allocated.
int64_t PackPoolRecords();
int64_t PackPoolCreated();

inline uint8_t* PackStaging(Pack* pack)
{
    return reinterpret_cast<uint8_t*>(pack) + offsetof(Pack, staging);
}
inline const uint8_t* PackStaging(const Pack* pack)
{
    return reinterpret_cast<const uint8_t*>(pack) + offsetof(Pack, staging);
}
inline uint8_t* PackPayload(Pack* pack)
{
    return PackStaging(pack) + pack->payloadOffset;
}
inline const uint8_t* PackPayload(const Pack* pack)
{
    return PackStaging(pack) + pack->payloadOffset;
}
inline uint32_t PackHeaderLength(const Pack* pack)
{
    return pack->extended ? kHeaderExtended : kHeaderShort;
}
// First byte and length of the datagram as written (or received).
inline uint8_t* PackWireStart(Pack* pack)
{
    return PackPayload(pack) - PackHeaderLength(pack) - pack->optLen;
}
inline uint32_t PackWireLength(const Pack* pack)
{
    return PackHeaderLength(pack) + pack->optLen + pack->payloadLength;
}

} // namespace zltp
