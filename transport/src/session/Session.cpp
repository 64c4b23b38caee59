#include "session/Session.h"

namespace zltp {

Channel* ChannelFind(Session* session, int index)
{
    int count = session->channelCount.load(std::memory_order_relaxed);
    if (count > kMaxChannels)
        count = kMaxChannels;
    for (int i = 0; i < count; ++i)
        if (session->channels[i].index == index)
            return &session->channels[i];
    return nullptr;
}

} // namespace zltp
