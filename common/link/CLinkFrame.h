// Framing of link records on the serial line, both directions.
// A frame is 0x0F, the record with every byte 0x0F..0x13 sent as 0x12, byte ^ 0x20, then 0x10.
// 0x11 and 0x13 never appear raw inside a frame: the line discipline takes them as XON/XOFF.
// The receiving machine is owned by one thread (the link's "UART Px"); no lock.
#pragma once

#include <cstdint>
#include <vector>

class CLinkFrame
{
public:
    static constexpr unsigned char kStart = 0x0F;
    static constexpr unsigned char kEnd = 0x10;
    static constexpr unsigned char kEscape = 0x12;
    static constexpr unsigned char kEscapeXor = 0x20;
    // The largest record a frame may carry (its body is 515 bytes plus the appended 0x00).
    static constexpr unsigned int kMaxRecordBytes = 515;
    // Start and end bytes and a record with every byte escaped.
    static constexpr unsigned int kMaxFrameBytes = 2 + 2 * kMaxRecordBytes;

    static bool IsEscapeChar(unsigned char b) { return b >= 0x0F && b <= 0x13; }

    // Writes the frame of record into out, which has room for 2 + 2 * length bytes;
    // returns the frame length.
    static unsigned int Encode(const unsigned char* record, unsigned int length, unsigned char* out);
    static std::vector<unsigned char> Encode(const std::vector<unsigned char>& record);

    // Feeds one received byte. True when a frame has ended: GetBody() then holds its record
    // bytes followed by one 0x00 (so a body that stops after the index decodes with no data).
    bool Feed(unsigned char b);
    const std::vector<unsigned char>& GetBody() const { return m_body; }

    // Frames dropped because their body grew past kMaxRecordBytes without an end byte.
    uint64_t GetOversizedCount() const { return m_oversized; }
    void Reset();

private:
    std::vector<unsigned char> m_buffer;  // record bytes of the frame being received
    std::vector<unsigned char> m_body;    // the last completed frame
    bool m_inFrame = false;
    bool m_endSeen = false;
    bool m_escapePending = false;
    uint64_t m_oversized = 0;
};
