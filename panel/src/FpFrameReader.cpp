// Unframing of the incoming panel byte stream.
#include "panel/FpFrameReader.h"

#include "panel/FpFrame.h"

namespace FP {

// Rebuilds frames from a byte stream that may be cut at any point, keeping its state between Feed
// calls. A start byte opens a frame, data bytes are unescaped into its buffer, and an end byte or
// another start byte closes it and passes it to the listener. An empty frame, or one longer than
// MAX_FRAME, is reported as dropped.
FpFrameReader::FpFrameReader(Listener& listener)
    : m_Listener(listener), m_State(STATE_IDLE), m_Escape(false), m_Buffer(), m_Length(0)
{
}

void FpFrameReader::Reset()
{
    m_State = STATE_IDLE;
    m_Escape = false;
    m_Buffer = XP::CSlice<unsigned char>();
    m_Length = 0;
}

void FpFrameReader::Open()
{
    m_State = STATE_FRAME;
    m_Escape = false;
    m_Buffer = XP::CSlice<unsigned char>(FpFrame::MAX_FRAME);
    m_Length = 0;
}

void FpFrameReader::Close()
{
    XP::CSlice<unsigned char> buffer = m_Buffer;
    unsigned int length = m_Length;
    // Buffer and length are saved before the reset, so the reader is already idle when the
    // listener runs.
    Reset();
    if (length == 0)
        m_Listener.OnDroppedFrame(false);
    else
        m_Listener.OnFrame(buffer.Subslice(0, length));
}

void FpFrameReader::Feed(const unsigned char* data, unsigned int size)
{
    for (unsigned int i = 0; i < size; ++i) {
        const unsigned char b = data[i];
        if (m_State == STATE_IDLE || m_State == STATE_SKIP) {
            // A raw start byte is never payload (payload start bytes are escaped).
            if (b == FpFrame::FRAME_START)
                Open();
            else if (m_State == STATE_IDLE)
                m_Listener.OnStrayByte(i);
            continue;
        }
        unsigned char value = b;
        // Tested first, so the byte after an escape counts as data whatever its value.
        if (m_Escape) {
            value = static_cast<unsigned char>(b ^ FpFrame::ESCAPE_XOR);
            m_Escape = false;
        } else if (b == FpFrame::FRAME_ESCAPE) {
            m_Escape = true;
            continue;
        } else if (b == FpFrame::FRAME_END) {
            Close();
            continue;
        } else if (b == FpFrame::FRAME_START) {
            Close();
            Open();
            continue;
        }
        if (m_Length == FpFrame::MAX_FRAME) {
            Reset();
            // Must follow Reset, which sets the idle state. Skipping discards the rest of the long
            // frame without reporting each byte as stray.
            m_State = STATE_SKIP;
            m_Listener.OnDroppedFrame(true);
            continue;
        }
        m_Buffer[m_Length++] = value;
    }
}

} // namespace FP
