// Fuzz body over the receive path's packet handling: each input is a run of datagrams (a
// 2-byte little-endian length, then that many bytes) handed, once parsed, to the packet
// handler of a session whose send buffers are full, so data packets reach
// the loss lists and buffers, and ACKs reach the NACK set, the resend paths and the
// estimator. Every input gets a fresh session; work per input is bounded by the buffers, and
// no packet record may outlive it.
#include "platform/Log.h"
#include "recv/Recv.h"
#include "send/SndBuffer.h"
#include "conn/Conn.h"
#include "support/SendSession.h"
#include "fuzz/Datagrams.h"
#include "wire/Header.h"
#include "wire/Pack.h"

#include <cstdlib>
#include <cstring>

using namespace zltp;

namespace {

constexpr int32_t kCapacity = 256;

void FillSendBuffers(Session* s)
{
    for (int c = 0; c < s->channelCount.load(); ++c) {
        Channel* channel = &s->channels[c];
        for (int32_t i = 0; i < kCapacity; ++i) {
            Pack* p = PackNew(64, static_cast<uint32_t>(i), static_cast<uint32_t>(c * kCapacity + i));
            p->type = PACK_DATA;
            p->chanIndex = static_cast<uint8_t>(c);
            p->session = s;
            p->payloadOffset = kStagingSize;
            p->payloadLength = 64;
            PackRef(p);
            if (c == 0 || s->extended)
                SndBufferAppendPack(s->extended ? s->sndBuffer : channel->sndBuffer, p);
            if (s->extended)
                SndBufferAppendPack(channel->sndBuffer, p);
            PackRelease(p);
        }
    }
}

} // namespace

extern "C" int ZltpRecvFuzzOne(const uint8_t* data, size_t size)
{
    const int level = g_LogLevel.exchange(0);
    // The first byte chooses the form: short header with one channel, or extended with four.
    const bool extended = size > 0 && (data[0] & 1);
    testing::SessionPtr s = testing::QueueOnlySession(extended ? std::vector<int>{0, 0, 1, 1} : std::vector<int>{0},
                                                      kCapacity, extended);
    s->fec = size > 0 && (data[0] & 2) ? 1 : 0;
    // Bits 2-3 choose the state the packets meet: established (0, 3), connecting with
    // channel 0 awaiting its answer (1), or listening (2: handshakes make children, which
    // are refused here for want of a port).
    const int form = size > 0 ? (data[0] >> 2) & 3 : 0;
    if (form == 1) {
        s->state = STATE_SYN_SENT;
        s->channels[0].state = CHANNEL_HANDSHAKE_SENT;
    } else if (form == 2) {
        s->state = STATE_LISTENING;
    }
    s->socketOps.useSelect = nullptr;
    FillSendBuffers(s.get());
    testing::HandleDatagrams(s.get(), data, size, [] {});
    // The receiving side's work on what arrived: an ACK and a delivery pass.
    Pack* ack = GenerateAck(s.get());
    if (ack)
        PackFree(ack);
    uint8_t out[1500];
    for (int i = 0; i < 4; ++i)
        if (RecvData(s.get(), out, sizeof out) <= 0)
            break;
    for (int p = 0; p < s->portCount; ++p) {
        std::vector<testing::Queued> queued = testing::Drain(s->ports[p]);
        testing::ReleaseAll(queued);
    }
    s.reset();
    g_LogLevel.store(level);
    if (PackLiveCount() != 0)
        std::abort();
    return 0;
}
