#include "link/CLinkFrame.h"

unsigned int CLinkFrame::Encode(const unsigned char* record, unsigned int length, unsigned char* out)
{
    unsigned int n = 0;
    out[n++] = kStart;
    for (unsigned int i = 0; i < length; ++i) {
        unsigned char b = record[i];
        if (IsEscapeChar(b)) {
            out[n++] = kEscape;
            out[n++] = static_cast<unsigned char>(b ^ kEscapeXor);
        } else {
            out[n++] = b;
        }
    }
    out[n++] = kEnd;
    return n;
}

std::vector<unsigned char> CLinkFrame::Encode(const std::vector<unsigned char>& record)
{
    std::vector<unsigned char> frame(2 + 2 * record.size());
    frame.resize(Encode(record.data(), static_cast<unsigned int>(record.size()), frame.data()));
    return frame;
}

void CLinkFrame::Reset()
{
    m_buffer.clear();
    m_inFrame = false;
    m_endSeen = false;
    m_escapePending = false;
}

bool CLinkFrame::Feed(unsigned char b)
{
    switch (b) {
    case kStart:
        // Also drops a partial frame whose end byte was lost, and cancels a pending escape.
        m_buffer.clear();
        m_endSeen = false;
        m_escapePending = false;
        m_inFrame = true;
        break;
    case kEnd:
        // Outside a frame this is forgotten at the next start byte.
        m_endSeen = true;
        break;
    case kEscape:
        m_escapePending = true;
        break;
    default:
        if (m_escapePending) {
            b ^= kEscapeXor;
            m_escapePending = false;
        }
        if (m_inFrame) {
            if (m_buffer.size() >= kMaxRecordBytes) {
                // Nothing valid is this long: drop it and wait for the next start byte.
                ++m_oversized;
                Reset();
                return false;
            }
            m_buffer.push_back(b);
        }
        break;
    }
    if (!(m_inFrame && m_endSeen)) return false;
    m_buffer.push_back(0x00);
    m_body.swap(m_buffer);
    Reset();
    return true;
}
