#include "bwe/Bwe.h"
#include "platform/EventQueue.h"
#include "recv/LossList.h"
#include "recv/RcvBuffer.h"
#include "send/SndBuffer.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "zltp/zltpv3.h"

namespace zltp {

int ChannelInit(Channel* channel, Session* session, Port* port, int index)
{
    // A channel set up afresh on a slot it had before owns its old queue, buffers and loss
    // list until here.
    ChannelFree(channel);
    channel->port = port;
    channel->priority = port ? port->priority : 0;
    channel->index = static_cast<uint8_t>(index);
    channel->session = session;
    channel->queue = EventQueueNew();
    channel->rcvBuffer = RcvBufferNew(session->rcvBufferSize, 0, true);
    channel->sndBuffer = SndBufferNew(session->sndBufferSize);
    channel->estimator = BweNew(&session->startTime);
    channel->highestSeqno = 0x7FFFFFFF;
    ::pthread_mutex_init(&channel->lossMutex, nullptr);
    channel->lossList = LossListNew();
    if (!channel->queue || !channel->rcvBuffer || !channel->sndBuffer || !channel->lossList || !channel->estimator) {
        if (!channel->lossList)
            ::pthread_mutex_destroy(&channel->lossMutex);
        ChannelFree(channel);
        return ZLTP_ENOMEM;
    }
    return 0;
}

void ChannelFree(Channel* channel)
{
    if (channel->lossList) {
        LossListFree(channel->lossList);
        channel->lossList = nullptr;
        ::pthread_mutex_destroy(&channel->lossMutex);
    }
    BweDelete(channel->estimator);
    channel->estimator = nullptr;
    RcvBufferDelete(channel->rcvBuffer, true);
    channel->rcvBuffer = nullptr;
    SndBufferFree(channel->sndBuffer);
    channel->sndBuffer = nullptr;
    if (channel->queue) {
        EventQueueReleaseAll(channel->queue);
        EventQueueFree(channel->queue);
        channel->queue = nullptr;
    }
}

void ChannelsSortByPriority(Session* session)
{
    int count = session->channelCount.load();
    if (count > kMaxChannels)
        count = kMaxChannels;
    // Sorted aside, then published entry by entry: the sending threads read the order while
    // the receive thread re-sorts it when a channel connects.
    Channel* order[kMaxChannels] = {};
    for (int i = 0; i < count; ++i) {
        Channel* channel = &session->channels[i];
        // Before the first channel of lower priority: highest first, slot order among equals.
        int at = i;
        for (int j = 0; j < i; ++j) {
            if (order[j]->priority < channel->priority) {
                at = j;
                break;
            }
        }
        for (int j = i; j > at; --j)
            order[j] = order[j - 1];
        order[at] = channel;
    }
    for (int i = 0; i < count; ++i)
        __atomic_store_n(&session->channelOrder[i], order[i], __ATOMIC_RELAXED);
}

} // namespace zltp
