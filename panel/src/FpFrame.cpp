// Framing of outgoing panel messages.
#include "panel/FpFrame.h"

namespace FP {

// Wraps an opcode and payload in start and end bytes, escaping payload bytes that match a frame
// byte. The size is worked out first, so a message that does not fit returns 0 with nothing
// written.
unsigned int FpFrame::EncodedSize(const unsigned char* payload, unsigned int size)
{
    unsigned int n = 3;
    for (unsigned int i = 0; i < size; ++i)
        n += IsFrameByte(payload[i]) ? 2 : 1;
    return n;
}

unsigned int FpFrame::Encode(unsigned char op, const unsigned char* payload, unsigned int size, unsigned char* out,
                             unsigned int capacity)
{
    if (EncodedSize(payload, size) > capacity)
        return 0;
    unsigned int n = 0;
    out[n++] = FRAME_START;
    out[n++] = op;
    for (unsigned int i = 0; i < size; ++i) {
        if (IsFrameByte(payload[i])) {
            out[n++] = FRAME_ESCAPE;
            // The reader undoes this with the same XOR.
            out[n++] = static_cast<unsigned char>(payload[i] ^ ESCAPE_XOR);
        } else {
            out[n++] = payload[i];
        }
    }
    out[n++] = FRAME_END;
    return n;
}

} // namespace FP
