/*
 * Builds and reads the ACK body as a fixed head followed by length-prefixed blocks. The writer
 * appends at one running length, so the head has to be written before any block. A loss block
 * grows entry by entry and gets its length when it is closed; until then the other block writers
 * refuse. On the reading side one walker hands out blocks as pointers into the received body,
 * which must outlive them, and separate decoders interpret the contents.
 */
#include "wire/AckCodec.h"

#include "wire/Bytes.h"

#include <cstring>

namespace zltp {

AckWriter::AckWriter(uint8_t* body, size_t capacity) : m_Body(body), m_Capacity(capacity) {}

bool AckWriter::Head(uint16_t serial, uint32_t ordered)
{
    if (m_Length != 0 || m_Capacity < kAckHeadSize)
        return false;
    PutU16(m_Body, serial);
    PutU16(m_Body + 2, 0);
    PutU32(m_Body + 4, ordered);
    m_Length = kAckHeadSize;
    return true;
}

bool AckWriter::Bitmap(uint32_t base, const uint8_t* bits, uint32_t bitCount)
{
    if (m_LossOpen || bitCount < 1 || bitCount > kAckBitmapMaxBytes * 8)
        return false;
    // Rounds up to whole bytes: 10 bits give 2 bytes and an 11-byte block (4 of header, 5 for base
    // and valid count, 2 of bits).
    const uint32_t bytes = (bitCount - 1) / 8 + 1;
    const size_t blockLength = kAckBlockHeader + 5 + bytes;
    if (m_Length + blockLength > m_Capacity)
        return false;
    uint8_t* p = m_Body + m_Length;
    p[0] = ACK_BLOCK_BITMAP;
    p[1] = 0;
    PutU16(p + 2, static_cast<uint16_t>(5 + bytes));
    PutU32(p + 4, base);
    // Bits used in the last byte, 1 to 8: for 10 bits this is 10 - 8 = 2, from which the reader
    // gets the exact count back.
    p[8] = static_cast<uint8_t>(bitCount - 8 * (bytes - 1));
    std::memcpy(p + 9, bits, bytes);
    // Bits past the count are not ours to send.
    const uint32_t spare = 8 * bytes - bitCount;
    // With 10 bits spare is 6, and the mask 0x03 keeps the two low bits.
    if (spare)
        p[9 + bytes - 1] &= static_cast<uint8_t>(0xFFu >> spare);
    m_Length += blockLength;
    return true;
}

bool AckWriter::Report(uint8_t chanIndex, const AckReport& r)
{
    if (m_LossOpen || m_Length + kAckBlockHeader + kAckReportSize > m_Capacity)
        return false;
    uint8_t* p = m_Body + m_Length;
    p[0] = ACK_BLOCK_REPORT;
    p[1] = chanIndex;
    PutU16(p + 2, static_cast<uint16_t>(kAckReportSize));
    p += kAckBlockHeader;
    PutU16(p, r.rtt);
    PutU16(p + 2, r.reserved);
    PutU32(p + 4, r.ordered);
    PutU32(p + 8, r.window);
    PutU16(p + 12, r.drop);
    PutU16(p + 14, r.received);
    PutU16(p + 16, r.burstPeak);
    PutU16(p + 18, r.burstWeight);
    PutU32(p + 20, r.bandwidth);
    PutU32(p + 24, r.echoTime);
    m_Length += kAckBlockHeader + kAckReportSize;
    return true;
}

bool AckWriter::LossBegin(uint8_t chanIndex)
{
    if (m_LossOpen || m_Length + kAckBlockHeader > m_Capacity)
        return false;
    uint8_t* p = m_Body + m_Length;
    p[0] = ACK_BLOCK_LOSS;
    p[1] = chanIndex;
    // LossEnd puts the real length here; a block left open would read as empty and its entries as
    // further blocks.
    PutU16(p + 2, 0);
    m_LossStart = m_Length;
    m_Length += kAckBlockHeader;
    m_LossOpen = true;
    return true;
}

bool AckWriter::LossAdd(uint32_t first, uint32_t last)
{
    // A block's length field counts at most 65535 bytes.
    const size_t size = first == last ? 4 : 8;
    if (!m_LossOpen || m_Length + size > m_Capacity ||
        m_Length + size - m_LossStart - kAckBlockHeader > 0xFFFF)
        return false;
    uint8_t* p = m_Body + m_Length;
    if (first == last) {
        // The top bit tells a single number from a range, so numbers carry 31 bits.
        PutU32(p, first & ~kAckLossRangeBit);
    } else {
        PutU32(p, first | kAckLossRangeBit);
        PutU32(p + 4, last | kAckLossRangeBit);
    }
    m_Length += size;
    return true;
}

void AckWriter::LossEnd()
{
    if (!m_LossOpen)
        return;
    PutU16(m_Body + m_LossStart + 2,
           static_cast<uint16_t>(m_Length - m_LossStart - kAckBlockHeader));
    m_LossOpen = false;
}

bool AckReader::Head(AckHead* head) const
{
    if (m_Length < kAckHeadSize)
        return false;
    head->serial = GetU16(m_Body);
    head->ordered = GetU32(m_Body + 4);
    return true;
}

bool AckReader::Next(AckBlock* block)
{
    if (m_Offset + kAckBlockHeader > m_Length)
        return false;
    const uint8_t* p = m_Body + m_Offset;
    const uint16_t length = GetU16(p + 2);
    // The check above keeps this subtraction from wrapping. After an overlong block the offset
    // jumps to the end, so later calls return false too.
    if (length > m_Length - m_Offset - kAckBlockHeader) {
        m_Offset = m_Length;
        return false;
    }
    block->type = p[0];
    block->chanIndex = p[1];
    block->contents = p + kAckBlockHeader;
    block->length = length;
    m_Offset += kAckBlockHeader + length;
    return true;
}

bool AckReadBitmap(const AckBlock& block, uint32_t* base, const uint8_t** bits, uint32_t* bitCount)
{
    if (block.length < 6 || block.length - 5u > kAckBitmapMaxBytes)
        return false;
    // Valid bits in the last byte: with length 7 and 2 valid bits the count is 2 * 8 - 6 = 10.
    const uint8_t valid = block.contents[4];
    if (valid < 1 || valid > 8)
        return false;
    *base = GetU32(block.contents);
    *bits = block.contents + 5;
    *bitCount = (block.length - 5u) * 8 - (8u - valid);
    return true;
}

bool AckReadReport(const AckBlock& block, AckReport* r)
{
    // A longer block is accepted and its extra bytes are left unread.
    if (block.length < kAckReportSize)
        return false;
    const uint8_t* p = block.contents;
    r->rtt = GetU16(p);
    r->reserved = GetU16(p + 2);
    r->ordered = GetU32(p + 4);
    r->window = GetU32(p + 8);
    r->drop = GetU16(p + 12);
    r->received = GetU16(p + 14);
    r->burstPeak = GetU16(p + 16);
    r->burstWeight = GetU16(p + 18);
    r->bandwidth = GetU32(p + 20);
    r->echoTime = GetU32(p + 24);
    return true;
}

bool AckLossReader::Next(uint32_t* first, uint32_t* last)
{
    if (m_Index >= m_Count)
        return false;
    const uint32_t word = GetU32(m_Words + 4 * m_Index);
    if (!(word & kAckLossRangeBit)) {
        *first = *last = word;
        ++m_Index;
        return true;
    }
    // A range needs a second word; without one the walk ends for good.
    if (m_Index + 1 >= m_Count) {
        m_Index = m_Count;
        return false;
    }
    *first = word & ~kAckLossRangeBit;
    *last = GetU32(m_Words + 4 * (m_Index + 1)) & ~kAckLossRangeBit;
    m_Index += 2;
    return true;
}

} // namespace zltp
