// Closing a session: FIN on every channel, the threads stopped, the ports closed; a
// listener's children first; a child leaves its listener's rings and ports.
#include "conn/Conn.h"

#include "platform/EventQueue.h"
#include "send/Send.h"
#include "session/Session.h"
#include "session/SessionList.h"
#include "session/SessionOps.h"

#include <ctime>
#include <initializer_list>
#include <sys/socket.h>

namespace zltp {

namespace {

void SleepMs(int ms)
{
    const struct timespec pause = {0, ms * 1000000L};
    ::nanosleep(&pause, nullptr);
}

// The first child of either ring, unlinked, or null.
Session* TakeChild(Session* listener)
{
    ::pthread_mutex_lock(&listener->recvMutex);
    Session* child = nullptr;
    for (Link* head : {&listener->acceptedChildren, &listener->newChildren}) {
        if (head->next && head->next != head) {
            child = SessionOfLink(head->next);
            break;
        }
    }
    ::pthread_mutex_unlock(&listener->recvMutex);
    return child;
}

} // namespace

void SessionDiscard(Session* child)
{
    Port* ports[kMaxChannels];
    uint32_t passes[kMaxChannels];
    int n = 0;
    const int count = child->channelCount.load();
    for (int i = 0; i < count && i < kMaxChannels; ++i) {
        Port* port = child->channels[i].port;
        bool seen = !port || !port->opened.load();
        for (int j = 0; j < n && !seen; ++j)
            seen = ports[j] == port;
        if (seen)
            continue;
        EventQueuePurgeSession(port->queue, child);
        ports[n] = port;
        passes[n++] = port->sendPasses.load(std::memory_order_acquire);
        // Two wake-ups with nothing to take: an idle send thread passes twice at once.
        SemaphorePost(&port->queue->semaphore, 2);
    }
    // A send thread may hold one packet of the child, popped before the purge: two passes
    // after it, that one has been sent or dropped. A stopped port's thread no longer passes.
    for (int j = 0; j < n; ++j) {
        for (int waited = 0; waited < 1000; ++waited) {
            if (ports[j]->state.load() != PORT_RUNNING ||
                ports[j]->sendPasses.load(std::memory_order_acquire) - passes[j] >= 2)
                break;
            SleepMs(1);
        }
    }
    SessionFree(child);
}

void SessionJoinThreads(Session* s)
{
    if (s->recvRunning) {
        ::pthread_join(s->recvThread, nullptr);
        s->recvRunning = 0;
    }
    if (s->timerRunning) {
        ::pthread_join(s->timerThread, nullptr);
        s->timerRunning = 0;
    }
}

int SessionClose(Session* s)
{
    if (s->channelCount.load() > 0) {
        SendDataFlush(s);
        SendFinPacket(s);
    }
    ::pthread_mutex_lock(&s->recvMutex);
    s->state.store(STATE_CLOSED);
    ::pthread_mutex_unlock(&s->recvMutex);
    // Wakes the receive thread at once: without the readiness marker it blocks in a read,
    // with it in a wait of up to 100 ms.
    if (s->recvRunning) {
        for (int i = 0; i < s->portCount && i < kMaxPorts; ++i)
            if (s->ports[i].socket >= 0)
                ::shutdown(s->ports[i].socket, SHUT_RD);
    }
    SessionJoinThreads(s);
    // A listener's children after its receive thread (which makes them) and before its
    // ports (which their channels use).
    if (s->listenerFlag) {
        while (Session* child = TakeChild(s))
            SessionClose(child);
    }
    for (int i = 0; i < s->portCount && i < kMaxPorts; ++i)
        PortClose(s, &s->ports[i]);
    if (Session* listener = s->parent) {
        ::pthread_mutex_lock(&listener->recvMutex);
        LinkDel(&s->parentLink);
        ::pthread_mutex_unlock(&listener->recvMutex);
        SessionDiscard(s);
    } else {
        SessionFree(s);
    }
    return 0;
}

} // namespace zltp
