// Outgoing frames of the panel protocol: 0x09, the op byte, the payload with 0x09, 0x7D
// and 0x7E escaped as 0x7D, byte ^ 0x20, then 0x7E. No length, no checksum.
// Stateless; any thread.
#pragma once

namespace FP {

class FpFrame
{
public:
    static const unsigned char FRAME_START = 0x09;
    static const unsigned char FRAME_ESCAPE = 0x7D;
    static const unsigned char FRAME_END = 0x7E;
    static const unsigned char ESCAPE_XOR = 0x20;
    // Largest frame on the wire, and largest frame content (op and unescaped payload).
    static const unsigned int MAX_FRAME = 512;

    static bool IsFrameByte(unsigned char b) { return b == FRAME_START || b == FRAME_ESCAPE || b == FRAME_END; }

    // Bytes of the whole frame for this payload, escapes included.
    static unsigned int EncodedSize(const unsigned char* payload, unsigned int size);

    // Writes the frame into out; its length, or 0 when it would not fit into capacity.
    static unsigned int Encode(unsigned char op, const unsigned char* payload, unsigned int size, unsigned char* out,
                               unsigned int capacity);
};

} // namespace FP
