// Incoming side of the panel framing: turns a byte stream, fed in chunks of any size, into
// frame contents (op byte, then unescaped payload). A start byte inside a frame ends that
// frame and opens the next; an escape pending at the end of a chunk joins the first byte of
// the next. A frame whose content would pass 512 bytes is dropped and the reader skips to
// the next start byte; a frame with no op byte is dropped.
// Each frame gets a buffer of its own, so a content slice handed out stays valid and is
// never overwritten. One thread feeds a reader; the listener runs on it.
#pragma once

#include "CSlice.h"

namespace FP {

class FpFrameReader
{
public:
    class Listener
    {
    public:
        virtual ~Listener() {}
        // A complete frame: op byte first, size at least 1.
        virtual void OnFrame(const XP::CSlice<unsigned char>& content) = 0;
        // A byte outside any frame other than a start byte; index within the fed chunk.
        virtual void OnStrayByte(unsigned int index) = 0;
        // A frame that was dropped: too long, or without an op byte.
        virtual void OnDroppedFrame(bool tooLong) = 0;
    };

    explicit FpFrameReader(Listener& listener);

    void Feed(const unsigned char* data, unsigned int size);
    bool IsInFrame() const { return m_State != STATE_IDLE; }
    // Forgets a partial frame.
    void Reset();

private:
    enum State_e { STATE_IDLE, STATE_FRAME, STATE_SKIP };

    void Open();
    void Close();

    Listener& m_Listener;
    State_e m_State;
    bool m_Escape;
    XP::CSlice<unsigned char> m_Buffer;
    unsigned int m_Length;
};

} // namespace FP
