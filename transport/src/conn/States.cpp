// What a received packet means in each session state.
#include "conn/Conn.h"

#include "fec/FecReceive.h"
#include "platform/CpuAffinity.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "recovery/Recovery.h"
#include "recv/Recv.h"
#include "send/Send.h"
#include "session/Session.h"
#include "session/SessionList.h"
#include "session/SessionOps.h"
#include "wire/Bytes.h"
#include "wire/Handshake.h"
#include "wire/Pack.h"

#include <cstdio>
#include <cstring>
#include <netinet/in.h>

namespace zltp {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

bool IsHandshake(const Pack* pack)
{
    return pack->type == PACK_HANDSHAKE || pack->type == PACK_HANDSHAKE_ANSWER;
}

// The HS_OPT_AUTH text of a handshake body (empty without one), walked as HandshakeBodyRead
// walks it.
int HandshakeText(const Pack* pack, const uint8_t** text)
{
    const uint8_t* body = PackPayload(pack);
    const int length = static_cast<int>(pack->payloadLength);
    *text = nullptr;
    if (length < kHandshakeHead)
        return 0;
    int end = GetU16(body);
    if (end > length)
        end = length;
    int found = 0;
    for (int offset = kHandshakeHead; offset + 2 <= end;) {
        const int optionLength = body[offset + 1];
        if (offset + 2 + optionLength > end)
            break;
        if (body[offset] == HS_OPT_AUTH) {
            *text = body + offset + 2;
            found = optionLength;
        }
        offset += 2 + optionLength;
    }
    return found;
}

bool SameText(const Session* session, const Pack* pack)
{
    const uint8_t* text;
    const int length = HandshakeText(pack, &text);
    const int stored = session->authorization.length > 0 ? session->authorization.length : 0;
    return length == stored && (length == 0 || std::memcmp(text, session->authorization.text, static_cast<size_t>(length)) == 0);
}

bool SameAddress(const struct sockaddr_storage& a, const struct sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const struct sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const struct sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const struct sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const struct sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The channel's path follows where its packets come from (the send thread reads the address
// under the send mutex).
void FollowPeer(Session* session, Channel* channel, const Pack* pack)
{
    if (pack->peerAddressLength == 0 || SameAddress(channel->peerAddress, pack->peerAddress))
        return;
    ::pthread_mutex_lock(&session->sendMutex);
    channel->peerAddress = pack->peerAddress;
    ::pthread_mutex_unlock(&session->sendMutex);
}

// A channel of ours in the handshake-sent state heard its echo: it connects as it stands.
void ConnectChannel(Channel* channel, const Pack* p, uint32_t now)
{
    channel->lastReceive.store(now, kRelaxed);
    channel->receivedFlag.store(0, kRelaxed);
    // Gaps count from the first datagram this side saw on the path, not from 0: an echo that
    // follows lost ones is not itself lost.
    channel->lastPathSeq = p->pathSeq;
    channel->state.store(CHANNEL_CONNECTED);
    ZLTP_LOG(3, "Channel [%d] connected \n", channel->index);
}

int Answer(Channel* channel, Pack* pack)
{
    // A listener read the datagram; its child sends the answer.
    pack->session = channel->session;
    PackRef(pack);
    const int result = SubflowSend(channel, pack);
    PackRelease(pack);
    return result;
}

int OnHandshake(Session* s, Pack* p, uint32_t now)
{
    ZLTP_LOG(3, "Recv handshake %d, 0x%x , orig: %p, num: %d\n", p->chanIndex, p->sessionId,
             static_cast<void*>(s), s->channelCount.load(kRelaxed));
    Channel* channel = ChannelFind(s, p->chanIndex);
    const bool fresh = !channel;
    if (fresh) {
        // Only a child adds a channel, and only for the text it was accepted with: a clear-text
        // session id alone must not take a session's paths over.
        if (!s->parent || !SameText(s, p) || !p->port)
            return ZLTP_EPACKET;
        const int count = s->channelCount.load(kRelaxed);
        if (count >= kMaxChannels)
            return ZLTP_ENOMEM;
        channel = &s->channels[count];
    } else if (channel->state.load(kRelaxed) == CHANNEL_CONNECTED) {
        p->type = PACK_HANDSHAKE_ANSWER;
        Answer(channel, p);
        return ZLTP_EHELD;
    } else if (!s->parent) {
        // The late echo of a connector's second path: the channel was set up when its
        // handshake went out and may already hold data that came over it, which the reading
        // thread takes from its buffer; setting it up afresh here would free those under it.
        ConnectChannel(channel, p, now);
        return 0;
    }
    ZLTP_LOG(4, "Channel %d State : %d\n", p->chanIndex, fresh ? 0 : channel->state.load(kRelaxed));
    Port* port = p->port ? p->port : channel->port;
    // The timer (setup mutex) and the port send threads (send mutex: they find channels by
    // index and write their headers from them) never see a channel half set up.
    ::pthread_mutex_lock(&s->setupMutex);
    ::pthread_mutex_lock(&s->sendMutex);
    const int result = ChannelInit(channel, s, port, p->chanIndex);
    ::pthread_mutex_unlock(&s->sendMutex);
    ::pthread_mutex_unlock(&s->setupMutex);
    if (result != 0)
        return result;
    if (fresh) {
        s->channelCount.store(s->channelCount.load(kRelaxed) + 1);
        ChannelsSortByPriority(s);
    }
    ::pthread_mutex_lock(&s->sendMutex);
    if (p->peerAddressLength != 0)
        channel->peerAddress = p->peerAddress;
    ::pthread_mutex_unlock(&s->sendMutex);
    channel->lastReceive.store(now, kRelaxed);
    channel->receivedFlag.store(0, kRelaxed);
    channel->lastPathSeq = p->pathSeq;
    channel->state.store(CHANNEL_CONNECTED);
    s->senderBase = p->timestamp;
    s->receiverBase = now;
    Answer(channel, p);
    return 0;
}

} // namespace

int HandlePacket(Session* session, Pack* pack)
{
    switch (session->state.load(kRelaxed)) {
    case STATE_SYN_SENT:
        return SynSentState(session, pack);
    case STATE_ESTABLISHED: {
        ::pthread_mutex_lock(&session->recvMutex);
        // close sets Closed under this mutex: nothing is handled past it.
        const int result = session->state.load(kRelaxed) == STATE_ESTABLISHED ? EstablishedState(session, pack)
                                                                               : ZLTP_ESTATE;
        ::pthread_mutex_unlock(&session->recvMutex);
        return result;
    }
    case STATE_LISTENING:
        return ListenState(session, pack);
    default:
        return ZLTP_ESTATE;
    }
}

int SynSentState(Session* s, Pack* p)
{
    // Only the answer to a handshake of ours completes the connect.
    if (!IsHandshake(p) || p->sessionId != s->sessionId)
        return ZLTP_EPACKET;
    Channel* channel = ChannelFind(s, p->chanIndex);
    if (!channel || channel->state.load(kRelaxed) != CHANNEL_HANDSHAKE_SENT)
        return ZLTP_EPACKET;
    const uint32_t now = MsSince(&s->startTime);
    s->lastReceive.store(now, kRelaxed);
    ConnectChannel(channel, p, now);
    int32_t expected = STATE_SYN_SENT;
    if (s->state.compare_exchange_strong(expected, STATE_ESTABLISHED))
        SemaphorePost(&s->connectSemaphore);
    return 0;
}

int EstablishedState(Session* s, Pack* p)
{
    if (p->sessionId != s->sessionId)
        return ZLTP_EPACKET;
    const uint32_t now = MsSince(&s->startTime);
    s->lastReceive.store(now, kRelaxed);
    Channel* via = ChannelFind(s, p->viaChanIndex);
    if (via)
        via->lastReceive.store(now, kRelaxed);
    switch (p->type) {
    case PACK_HANDSHAKE:
        return OnHandshake(s, p, now);
    case PACK_ACK:
        if (via)
            SubflowStat(via, p, now);
        return ProcAck(s, p);
    case PACK_FIN:
        s->state.store(STATE_CLOSED);
        ZLTP_LOG(3, "Received FIN packet, closing session 0x%x \n", s->sessionId);
        return 0;
    default:
        break;
    }
    if (p->type == PACK_DATA) {
        s->dataSeen.store(1, kRelaxed);
        if (s->senderBase == 0 && s->receiverBase == 0) {
            s->senderBase = p->timestamp;
            s->receiverBase = now;
            ZLTP_LOG(3, "sn: %d, tx base: %d, rx base : %d \n", p->seqno, s->senderBase, s->receiverBase);
        }
    }
    if (!via)
        return ZLTP_EPACKET;
    FollowPeer(s, via, p);
    int result = SubflowStat(via, p, now);
    if (p->type == PACK_DATA) {
        Channel* channel = ChannelFind(s, p->chanIndex);
        if (!channel)
            return ZLTP_EPACKET;
        result = SubflowRecv(channel, p);
        if (result != 0)
            return result;
    }
    if (s->fec.load(kRelaxed))
        FecReceive(s, p);
    if (p->type == PACK_DATA)
        return SessionInsertPacketAt(s, p, now);
    return result;
}

int ListenState(Session* listener, Pack* p)
{
    ::pthread_mutex_lock(&listener->recvMutex);
    Session* child = SessionListFind(&listener->acceptedChildren, p->sessionId);
    if (!child)
        child = SessionListFind(&listener->newChildren, p->sessionId);
    if (child) {
        const int result = HandlePacket(child, p);
        ::pthread_mutex_unlock(&listener->recvMutex);
        return result;
    }
    ::pthread_mutex_unlock(&listener->recvMutex);
    if (p->type != PACK_HANDSHAKE)
        return 0;
    ::pthread_mutex_lock(&listener->recvMutex);
    const int children = SessionListCount(listener);
    ::pthread_mutex_unlock(&listener->recvMutex);
    if (listener->connectionLimit > 0 && children >= listener->connectionLimit)
        return ZLTP_ELIMIT;

    child = SessionNew(listener);
    if (!child)
        return ZLTP_ENOMEM;
    int result = SessionInitBuffers(child);
    if (result != 0) {
        SessionFree(child);
        return result;
    }
    child->sessionId = p->sessionId;
    child->extended = p->extended;
    std::snprintf(reinterpret_cast<char*>(child->iv), sizeof child->iv, "%x", child->sessionId);
    child->ivLength = 16;
    HandshakeBodyRead(child, PackPayload(p), static_cast<int>(p->payloadLength));
    const AcceptCallback accept = listener->acceptCallback;
    if (accept.function &&
        accept.function(reinterpret_cast<zltpv3_session*>(child), child->authorization.text,
                        child->authorization.length, accept.user) != 0) {
        SessionFree(child);
        return ZLTP_EREFUSED;
    }
    child->state.store(STATE_ESTABLISHED);
    result = HandlePacket(child, p);
    if (result != 0) {
        child->state.store(STATE_CLOSED);
        SessionDiscard(child);
        return result;
    }
    if (::pthread_create(&child->timerThread, nullptr, TimerWorker, child) != 0) {
        ZLTP_LOG(1, "Can't create Timer worker");
        child->state.store(STATE_CLOSED);
        SessionDiscard(child);
        return ZLTP_ENOMEM;
    }
    child->timerRunning = 1;
    // A child whose thread cannot be pinned still serves its peer: dropping it here would
    // leave the peer answered but unheard, and the child's buffers lost.
    if (ApplyCpuAffinity(&listener->cpuSet, child->timerThread) != 0)
        ZLTP_LOG(1, "Set CPU affinity error");
    ::pthread_mutex_lock(&listener->recvMutex);
    LinkAddTail(&child->parentLink, &listener->newChildren);
    ::pthread_mutex_unlock(&listener->recvMutex);
    SemaphorePost(&listener->childSemaphore);
    return 0;
}

} // namespace zltp
