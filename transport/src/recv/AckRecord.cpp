/*
 * Remembers the time recorded for each of the latest ACK serials in a fixed ring, so that a serial
 * can later be turned back into its time. Each record is one atomic word, so a reader cannot see
 * the serial of one entry with the time of another. Adding takes no lock and expects a single
 * writer at a time.
 */
#include "recv/AckRecord.h"

#include "wire/Seq.h"
#include "zltp/zltpv3.h"

#include <new>

namespace zltp {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
// Marks a written slot above the serial (bits 32 to 47) and the time (bits 0 to 31), so serial 0
// at time 0 still differs from an empty slot.
constexpr uint64_t kUsed = 1ull << 48;

uint64_t Pack64(uint16_t serial, uint32_t time)
{
    return kUsed | static_cast<uint64_t>(serial) << 32 | time;
}

bool Holds(uint64_t record, uint16_t serial)
{
    return (record & kUsed) && static_cast<uint16_t>(record >> 32) == serial;
}

} // namespace

AckRecordRing* AckRecordRingNew()
{
    AckRecordRing* ring = new (std::nothrow) AckRecordRing();
    if (ring) {
        // -1 marks an empty ring, which both add and find test for.
        ring->first.store(-1);
        ring->last.store(-1);
    }
    return ring;
}

void AckRecordRingFree(AckRecordRing* ring)
{
    delete ring;
}

void AckRecordAdd(AckRecordRing* ring, uint16_t serial, uint32_t time)
{
    int32_t first = ring->first.load(kRelaxed);
    int32_t last = ring->last.load(kRelaxed);
    if (first < 0) {
        first = last = 0;
        ring->firstSerial.store(serial, kRelaxed);
    } else {
        last = (last + 1) % kAckRecords;
        // The ring is full: the oldest record gives way, and firstSerial is reread from the next
        // one, the cast dropping the used bit.
        if (last == first) {
            first = (first + 1) % kAckRecords;
            ring->firstSerial.store(static_cast<uint16_t>(ring->records[first].load(kRelaxed) >> 32), kRelaxed);
        }
    }
    ring->records[last].store(Pack64(serial, time), std::memory_order_release);
    ring->lastSerial.store(serial, kRelaxed);
    ring->last.store(last, kRelaxed);
    // Stored last with release order, so a reader that sees the new first also sees the record
    // behind it.
    ring->first.store(first, std::memory_order_release);
}

int AckRecordFind(AckRecordRing* ring, uint16_t serial, uint32_t* time)
{
    const int32_t first = ring->first.load(std::memory_order_acquire);
    if (first < 0)
        return ZLTP_ENOTFOUND;
    // Serials are 16-bit: compared over their own window.
    const int32_t d = Seq16Diff(serial, static_cast<uint16_t>(ring->firstSerial.load(kRelaxed)));
    if (d < 0)
        return ZLTP_EINVAL;
    // Serials normally sit in consecutive slots: with first 3 and firstSerial 100, serial 104 is
    // in slot 7. The slot may hold another serial, or be overwritten meanwhile, so its content is
    // checked before use.
    uint64_t record = ring->records[(first + d) % kAckRecords].load(std::memory_order_acquire);
    if (!Holds(record, serial)) {
        // Serial 0 is never recorded, so after each wrap of the counter the records sit one
        // slot earlier than their distance says: look through the ring.
        bool found = false;
        for (int i = 0; i < kAckRecords && !found; ++i) {
            record = ring->records[i].load(std::memory_order_acquire);
            found = Holds(record, serial);
        }
        if (!found)
            return ZLTP_ENOTFOUND;
    }
    *time = static_cast<uint32_t>(record);
    return 0;
}

} // namespace zltp
