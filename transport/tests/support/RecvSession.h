// Test support for the receive path: a receiving session with channels but no ports or
// threads, received data packets fed as the established-state handler would, the clock seam
// (moving a session's start back advances every millisecond time of it), and views of the
// loss lists and the port queues.
#pragma once

#include "platform/Time.h"
#include "recv/LossList.h"
#include "recv/Recv.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "support/TestSession.h"
#include "wire/Pack.h"

#include <cstring>
#include <utility>
#include <vector>

namespace zltp {
namespace testing {

// The session's millisecond times move on by ms (its start moves back).
inline void Advance(Session* session, uint32_t ms)
{
    int64_t us = static_cast<int64_t>(session->startTime.tv_sec) * 1000000 + session->startTime.tv_usec -
                 static_cast<int64_t>(ms) * 1000;
    session->startTime.tv_sec = static_cast<time_t>(us / 1000000);
    session->startTime.tv_usec = static_cast<suseconds_t>(us % 1000000);
}

inline SessionPtr ReceiverSession(int channels = 1, bool extended = false, int32_t capacity = 32768)
{
    SessionPtr session = NewSession(capacity);
    session->extended = extended ? 1 : 0;
    session->state = STATE_ESTABLISHED;
    for (int i = 0; i < channels; ++i) {
        ChannelInit(&session->channels[i], session.get(), nullptr, i);
        session->channels[i].state = CHANNEL_CONNECTED;
    }
    session->channelCount = channels;
    ChannelsSortByPriority(session.get());
    return session;
}

// A received data packet with length payload bytes (each the low byte of streamSeqno + i).
inline Pack* Data(uint32_t seqno, uint32_t streamSeqno, uint32_t length = 100, uint8_t chanIndex = 0,
                  uint32_t timestamp = 0)
{
    Pack* pack = PackNew(length, seqno, streamSeqno);
    pack->type = PACK_DATA;
    pack->chanIndex = chanIndex;
    pack->viaChanIndex = chanIndex;
    pack->timestamp = timestamp;
    pack->payloadOffset = kStagingSize;
    pack->payloadLength = length;
    for (uint32_t i = 0; i < length; ++i)
        PackPayload(pack)[i] = static_cast<uint8_t>(streamSeqno + i);
    return pack;
}

// Loss detection and placing, as the established-state handler runs them: the insert's result.
inline int Receive(Session* session, Pack* pack)
{
    PackRef(pack);
    Channel* channel = ChannelFind(session, pack->chanIndex);
    int result = channel ? SubflowRecv(channel, pack) : -494;
    if (result == 0)
        result = SessionInsertPacket(session, pack);
    PackRelease(pack);
    return result;
}

inline void ReceiveAll(Session* session, const std::vector<uint32_t>& numbers)
{
    for (uint32_t n : numbers)
        Receive(session, Data(n, n));
}

inline std::vector<std::pair<uint32_t, uint32_t>> LossEntries(Channel* channel)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    ::pthread_mutex_lock(&channel->lossMutex);
    for (LossEntry* e = channel->lossList->oldest; e; e = e->next)
        out.emplace_back(e->first, e->last);
    ::pthread_mutex_unlock(&channel->lossMutex);
    return out;
}

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

} // namespace testing
} // namespace zltp
