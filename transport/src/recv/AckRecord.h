// The ACKs a session sent, by serial, with the time each left (ms since the start): the
// receive thread finds the one the peer echoes to measure the receiver-side RTT. The timer
// thread adds, the receive thread finds; each record is one 64-bit word, so a look-up never
// reads half a record.
#pragma once

#include <atomic>
#include <cstdint>

namespace zltp {

constexpr int kAckRecords = 128;

struct AckRecordRing {
    // used bit 48, serial bits 32-47, time bits 0-31
    std::atomic<uint64_t> records[kAckRecords];
    std::atomic<int32_t> first;   // -1 when empty
    std::atomic<int32_t> last;
    std::atomic<uint32_t> firstSerial;
    std::atomic<uint32_t> lastSerial;
};

AckRecordRing* AckRecordRingNew();
void AckRecordRingFree(AckRecordRing* ring);
void AckRecordAdd(AckRecordRing* ring, uint16_t serial, uint32_t time);
// 0 with *time set; ZLTP_ENOTFOUND (empty, or not held); ZLTP_EINVAL for a serial before the
// first held one.
int AckRecordFind(AckRecordRing* ring, uint16_t serial, uint32_t* time);

} // namespace zltp
