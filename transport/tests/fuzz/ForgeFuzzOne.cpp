// Fuzz body over a connected receiver fed runs of datagrams, as one that anyone on the path
// can forge while encryption is off: each input is a run of datagrams (a 2-byte
// little-endian length, then that many bytes) handed, once parsed, to an established
// session's packet handler, with an ACK and a delivery pass every 16 datagrams. After every
// datagram a channel's highest number stays where its ordering buffer can place packets (or
// behind it), and after every ACK each loss entry lies within one window of the ordered
// point: numbers jumping ahead cannot grow the list or cut the real stream off.
#include "conn/Conn.h"
#include "platform/Log.h"
#include "recv/LossList.h"
#include "recv/RcvBuffer.h"
#include "recv/Recv.h"
#include "support/RecvSession.h"
#include "fuzz/Datagrams.h"
#include "wire/Header.h"
#include "wire/Pack.h"
#include "wire/Seq.h"

#include <cstdlib>
#include <cstring>

using namespace zltp;

namespace {

RcvBuffer* Ordering(Session* s, Channel* c)
{
    return s->extended ? c->rcvBuffer : s->rcvBuffer;
}

void CheckHighest(Session* s)
{
    for (int i = 0; i < s->channelCount.load(); ++i) {
        Channel* c = &s->channels[i];
        RcvBuffer* buffer = Ordering(s, c);
        // Past the base by more than the buffer holds, yet not behind it: a forged jump.
        const uint32_t d = SeqAhead(SeqNext(c->highestSeqno), buffer->base);
        if (d > static_cast<uint32_t>(buffer->capacity) && d < 0x40000000u)
            std::abort();
    }
}

void AckAndDeliver(Session* s)
{
    Pack* ack = GenerateAck(s);
    if (ack)
        PackFree(ack);
    for (int i = 0; i < s->channelCount.load(); ++i) {
        Channel* c = &s->channels[i];
        const uint32_t ordered = RcvBufferOrdered(Ordering(s, c));
        for (const auto& entry : testing::LossEntries(c))
            if (!SeqWithinAhead(entry.second, ordered) || SeqAhead(entry.second, entry.first) > 32766)
                std::abort();
    }
    uint8_t out[1500];
    for (int i = 0; i < 4; ++i)
        if (RecvData(s, out, sizeof out) <= 0)
            break;
}

} // namespace

extern "C" int ZltpForgeFuzzOne(const uint8_t* data, size_t size)
{
    const int level = g_LogLevel.exchange(0);
    // The first byte chooses the form: short header with one channel, or extended with two;
    // and a small receive buffer (256) or the default one.
    const bool extended = size > 0 && (data[0] & 1);
    const int32_t capacity = size > 0 && (data[0] & 2) ? 256 : 32768;
    testing::SessionPtr s = testing::ReceiverSession(extended ? 2 : 1, extended, capacity);
    int handled = 0;
    testing::HandleDatagrams(s.get(), data, size, [&] {
        CheckHighest(s.get());
        if (++handled % 16 == 0)
            AckAndDeliver(s.get());
    });
    AckAndDeliver(s.get());
    s.reset();
    g_LogLevel.store(level);
    if (PackLiveCount() != 0)
        std::abort();
    return 0;
}
