// The ACK body (PACK_ACK): an 8-byte head (serial, reserved, session ordered point), then
// blocks of type, channel index, length (bytes behind the length field) and contents:
// at most one bitmap block, one 28-byte report block per channel, one loss block per channel
// with lost numbers. The writer appends whole blocks and never passes the body's capacity;
// the reader walks a received body (outside input) strictly within its length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zltp {

constexpr uint8_t ACK_BLOCK_LOSS = 0;
constexpr uint8_t ACK_BLOCK_REPORT = 1;
constexpr uint8_t ACK_BLOCK_BITMAP = 2;

constexpr size_t kAckHeadSize = 8;
constexpr size_t kAckBlockHeader = 4;
constexpr size_t kAckReportSize = 28;
constexpr uint32_t kAckBitmapMaxBytes = 32;
constexpr uint32_t kAckLossRangeBit = 0x80000000u;

struct AckHead {
    uint16_t serial;
    uint32_t ordered;
};

struct AckReport {
    uint16_t rtt;             // receiver RTT, ms
    uint16_t reserved;
    uint32_t ordered;
    uint32_t window;          // free slots
    uint16_t drop;
    uint16_t received;
    uint16_t burstPeak;
    uint16_t burstWeight;
    uint32_t bandwidth;       // bytes per second
    uint32_t echoTime;
};

class AckWriter {
public:
    AckWriter(uint8_t* body, size_t capacity);

    // Each returns false and writes nothing when the whole block does not fit.
    bool Head(uint16_t serial, uint32_t ordered);
    // bitCount bits (1-256) of bits, least significant bit of each byte first.
    bool Bitmap(uint32_t base, const uint8_t* bits, uint32_t bitCount);
    bool Report(uint8_t chanIndex, const AckReport& report);
    // A loss block is opened, filled entry by entry and closed; an entry that does not fit
    // is refused and the block stays whole.
    bool LossBegin(uint8_t chanIndex);
    bool LossAdd(uint32_t first, uint32_t last);
    void LossEnd();

    size_t Length() const { return m_Length; }

private:
    uint8_t* m_Body;
    size_t m_Capacity;
    size_t m_Length = 0;
    size_t m_LossStart = 0;   // offset of the open loss block's header
    bool m_LossOpen = false;
};

struct AckBlock {
    uint8_t type;
    uint8_t chanIndex;
    const uint8_t* contents;
    uint16_t length;          // contents bytes
};

class AckReader {
public:
    AckReader(const uint8_t* body, size_t length) : m_Body(body), m_Length(length) {}

    // false when the body is shorter than the head.
    bool Head(AckHead* head) const;
    // The next block; false at the end or at a block whose length runs past the body.
    bool Next(AckBlock* block);

private:
    const uint8_t* m_Body;
    size_t m_Length;
    size_t m_Offset = kAckHeadSize;
};

// A bitmap block: false (skip it) when shorter than 6 bytes, with valid bits outside 1-8 or
// with more than 32 bitmap bytes. The bit count never passes the block's bytes.
bool AckReadBitmap(const AckBlock& block, uint32_t* base, const uint8_t** bits, uint32_t* bitCount);
// A report block: false (skip it) when shorter than 28 bytes.
bool AckReadReport(const AckBlock& block, AckReport* report);

// The entries of a loss block: single numbers and ranges, top bits stripped; a trailing
// partial word, or a range start without its end, is ignored.
class AckLossReader {
public:
    explicit AckLossReader(const AckBlock& block)
        : m_Words(block.contents), m_Count(block.length / 4) {}
    bool Next(uint32_t* first, uint32_t* last);

private:
    const uint8_t* m_Words;
    size_t m_Count;
    size_t m_Index = 0;
};

} // namespace zltp
