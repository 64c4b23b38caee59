// Test support: a session whose ports have queues but no threads or sockets (state running),
// and connected channels on them, so the send path can be driven and its queues read.
#pragma once

#include "platform/EventQueue.h"
#include "platform/Socket.h"
#include "support/TestSession.h"
#include "wire/Pack.h"

#include <vector>

namespace zltp {
namespace testing {

// ports: the port of each channel (channel i on port portOf[i]).
inline SessionPtr QueueOnlySession(const std::vector<int>& portOf, int32_t capacity = 64,
                                   bool extended = false)
{
    SessionPtr session = NewSession(capacity);
    session->extended = extended ? 1 : 0;
    session->state = STATE_ESTABLISHED;
    int ports = 0;
    for (int p : portOf)
        ports = p + 1 > ports ? p + 1 : ports;
    for (int p = 0; p < ports; ++p) {
        Port& port = session->ports[p];
        port.socket = -1;
        port.queue = EventQueueNew();
        port.state = PORT_RUNNING;
        port.tokens = 65536;
        port.session = session.get();
    }
    session->portCount = ports;
    for (size_t i = 0; i < portOf.size(); ++i) {
        Channel* channel = &session->channels[i];
        ChannelInit(channel, session.get(), &session->ports[portOf[i]], static_cast<int>(i));
        channel->state = CHANNEL_CONNECTED;
        MakeSockAddr(0, "127.0.0.1", 9, &channel->peerAddress);
    }
    session->channelCount = static_cast<int32_t>(portOf.size());
    ChannelsSortByPriority(session.get());
    return session;
}

struct Queued {
    Pack* pack;
    int32_t channel;
};

// Everything queued on a port, in order (the caller releases the packets).
inline std::vector<Queued> Drain(Port& port)
{
    std::vector<Queued> out;
    int32_t tag = 0;
    while (port.queue->count.load() > 0) {
        Pack* p = static_cast<Pack*>(EventQueuePop(port.queue, &tag, 0));
        if (!p)
            break;
        out.push_back({p, tag});
    }
    return out;
}

inline void ReleaseAll(std::vector<Queued>& queued)
{
    for (Queued& q : queued)
        PackRelease(q.pack);
    queued.clear();
}

} // namespace testing
} // namespace zltp
