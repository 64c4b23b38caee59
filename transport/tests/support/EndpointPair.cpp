#include "support/EndpointPair.h"

#include "crypto/Auth.h"
#include "fec/FecReceive.h"
#include "platform/Log.h"
#include "platform/Socket.h"
#include "platform/Time.h"
#include "recovery/Recovery.h"
#include "recv/AckRecord.h"
#include "recv/Recv.h"
#include "send/Send.h"
#include "session/SessionOps.h"
#include "wire/Bytes.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

namespace zltp {
namespace testing {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
const char* const kAddress[2] = {"127.0.0.1", "127.0.0.2"};

bool Reached(const struct timeval& now, const struct timeval& due)
{
    return TimeSubUsec64(now, due) >= 0;
}

int Established(Session* s, Pack* p)
{
    if (p->sessionId != s->sessionId)
        return ZLTP_EPACKET;
    const uint32_t now = MsSince(&s->startTime);
    s->lastReceive.store(now, kRelaxed);
    Channel* via = ChannelFind(s, p->viaChanIndex);
    if (via)
        via->lastReceive.store(now, kRelaxed);
    switch (p->type) {
    case PACK_ACK:
        if (via)
            SubflowStat(via, p, now);
        return ProcAck(s, p);
    case PACK_FIN:
        s->state.store(STATE_CLOSED, kRelaxed);
        return 0;
    case PACK_DATA:
    case PACK_ANC:
        break;
    default:
        return 0;  // handshakes belong to the state machine the pair stands in for
    }
    if (p->type == PACK_DATA) {
        s->dataSeen = 1;
        if (s->senderBase == 0 && s->receiverBase == 0) {
            s->senderBase = p->timestamp;
            s->receiverBase = now;
        }
    }
    if (!via)
        return ZLTP_EPACKET;
    SubflowStat(via, p, now);
    if (p->type == PACK_DATA) {
        Channel* channel = ChannelFind(s, p->chanIndex);
        if (!channel)
            return ZLTP_EPACKET;
        const int result = SubflowRecv(channel, p);
        if (result != 0)
            return result;
    }
    if (s->fec.load(kRelaxed))
        FecReceive(s, p);
    if (p->type == PACK_DATA)
        return SessionInsertPacketAt(s, p, now);
    return 0;
}

uint16_t LocalPort(int fd)
{
    struct sockaddr_in address = {};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace

int EndpointPair::HandleEstablished(Session* session, Pack* pack)
{
    ::pthread_mutex_lock(&session->recvMutex);
    const int result = Established(session, pack);
    ::pthread_mutex_unlock(&session->recvMutex);
    return result;
}

void EndpointPair::TimerPass(Session* s)
{
    struct timeval now;
    TimeNowMono(&now);
    const uint32_t elapsed = MsSinceAt(s->startTime, now);
    const int count = s->channelCount.load(kRelaxed);
    if (Reached(now, s->statTimer)) {
        const int64_t late = TimeSubUsec64(now, s->statTimer);
        for (int i = 0; i < count; ++i)
            RecvPeriodClose(s, &s->channels[i], elapsed, static_cast<uint32_t>(late > 0 ? late : 0));
        TimeAddUsec(&s->statTimer, s->statPeriod);
    }
    if (Reached(now, s->rateTimer)) {
        int64_t sum = 0;
        for (int i = 0; i < count; ++i)
            sum += s->channels[i].used.exchange(0, kRelaxed);
        s->sendingRate.store(static_cast<int32_t>(sum > 0x7FFFFFFF ? 0x7FFFFFFF : sum), kRelaxed);
        ZLTP_LOG(3, "Sending rate %d \n", s->sendingRate.load(kRelaxed));
        TimeAddUsec(&s->rateTimer, s->ratePeriod);
    }
    if (s->dataSeen && (Reached(now, s->ackTimer) || s->earlyAck.exchange(0, kRelaxed))) {
        Pack* ack = GenerateAck(s);
        if (ack) {
            PackRef(ack);
            const uint16_t serial = GetU16(PackPayload(ack));
            if (serial != 0)
                AckRecordAdd(s->ackRing, serial, elapsed);
            for (int i = 0; i < count; ++i)
                SubflowSend(&s->channels[i], ack);
            PackRelease(ack);
        }
        s->lastAckMs.store(elapsed, kRelaxed);
        s->lastReport = now;
        s->ackTimer = now;
        TimeAddUsec(&s->ackTimer, s->ackInterval);
    }
    if (TimeSubUsec64(now, s->retransTimer) > 0) {
        RetransTimeoutPacketsWithAnc(s);
        int64_t sum = 0;
        int n = 0;
        for (int i = 0; i < count; ++i) {
            const int32_t rtt = s->channels[i].rtt.load(kRelaxed);
            if (rtt <= 500) {
                sum += rtt;
                ++n;
            }
        }
        const int64_t mean = n > 0 ? sum / n : 500;
        const int64_t interval = 1500 * mean > 50000 ? 1500 * mean : 50000;
        TimeAddUsec(&s->retransTimer, static_cast<uint32_t>(interval));
    }
    if (TimeSubUsec64(now, s->idleTimer) > 0) {
        for (int i = 0; i < count; ++i)
            s->channels[i].keepAliveFlag.store(1, kRelaxed);
        TimeAddUsec(&s->idleTimer, s->idlePeriod);
    }
}

void* EndpointPair::RecvMain(void* session)
{
    RecvRoutine(static_cast<Session*>(session), HandleEstablished);
    return nullptr;
}

void* EndpointPair::TimerMain(void* argument)
{
    Session* s = static_cast<Session*>(argument);
    while (s->state.load(kRelaxed) != STATE_CLOSED) {
        TimerPass(s);
        const struct timespec tick = {0, static_cast<long>(s->timerTick) * 1000};
        ::nanosleep(&tick, nullptr);
    }
    return nullptr;
}

EndpointPair::EndpointPair(const EndpointOptions& options) : m_Options(options)
{
    ImpairOps::Reset();
    ImpairOps::SetProfile(kAddress[0], 0, options.forward);
    ImpairOps::SetProfile(kAddress[1], 0, options.backward);
    const int ports = options.portsEach < 1 ? 1 : options.portsEach > 2 ? 2 : options.portsEach;
    channels = ports * ports;
    Session* sides[2];
    for (int side = 0; side < 2; ++side) {
        Session* s = SessionNew(nullptr);
        sides[side] = s;
        (side == 0 ? sender : receiver) = s;
        if (!s)
            return;
        s->socketOps = ImpairOps::Table(true);
        s->fec = options.fec ? 1 : 0;
        s->overload = options.overload ? 1 : 0;
        s->extended = ports > 1 ? 1 : 0;
        if (side == 1) {
            s->latency = options.latency;
            if (options.holeWait > 0)
                s->holeWait = options.holeWait;
        }
        if (options.encryption != 0) {
            SetEncryption(s, options.encryption);
            SetPassphrase(s, "pair pass phrase");
        }
        if (SessionInitBuffers(s) != 0)
            return;
        for (int p = 0; p < ports; ++p) {
            if (InitPort(s, p, nullptr, kAddress[side], 0, 0, 0) != 0)
                return;
            s->portCount = p + 1;
            // Room for bursts while a sanitized receive thread lags: a kernel drop would be
            // a loss the harness did not make. Past rmem_max where allowed (this socket only).
            const int size = 4 << 20;
            if (::setsockopt(s->ports[p].socket, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
                ::setsockopt(s->ports[p].socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
    }
    receiver->sessionId = sender->sessionId;
    receiver->ackSerialOwn = options.ackSerialStart;
    for (int side = 0; side < 2; ++side) {
        Session* s = sides[side];
        Session* peer = sides[1 - side];
        for (int p = 0; p < ports; ++p) {
            for (int q = 0; q < ports; ++q) {
                // Channel p * ports + q joins sender port p and receiver port q on both sides.
                const int index = p * ports + q;
                const int own = side == 0 ? p : q;
                const int other = side == 0 ? q : p;
                Channel* c = &s->channels[index];
                if (ChannelInit(c, s, &s->ports[own], index) != 0)
                    return;
                PeerAddress& a = c->peer;
                a.family = 0;
                snprintf(a.address, sizeof a.address, "%s", kAddress[1 - side]);
                a.port = LocalPort(peer->ports[other].socket);
                MakeSockAddr(0, a.address, a.port, &c->peerAddress);
                // As the handshake and its echo leave them.
                c->pathSeq = 1;
                c->lastPathSeq = 0;
                c->state = CHANNEL_CONNECTED;
            }
        }
        s->channelCount = channels;
        ChannelsSortByPriority(s);
    }
    for (int side = 0; side < 2; ++side) {
        Session* s = sides[side];
        Session* peer = sides[1 - side];
        s->senderBase = MsSince(&peer->startTime);
        s->receiverBase = MsSince(&s->startTime);
        TimeNowMono(&s->idleTimer);
        s->state = STATE_ESTABLISHED;
    }
    m_Running = true;
    m_Ok = Start(sender, 0) && Start(receiver, 1);
}

bool EndpointPair::Start(Session* session, int)
{
    if (::pthread_create(&m_Threads[m_ThreadCount], nullptr, RecvMain, session) != 0)
        return false;
    ++m_ThreadCount;
    if (::pthread_create(&m_Threads[m_ThreadCount], nullptr, TimerMain, session) != 0)
        return false;
    ++m_ThreadCount;
    return true;
}

void EndpointPair::Stop()
{
    if (!m_Running)
        return;
    m_Running = false;
    if (sender)
        sender->state = STATE_CLOSED;
    if (receiver)
        receiver->state = STATE_CLOSED;
    for (int i = 0; i < m_ThreadCount; ++i)
        ::pthread_join(m_Threads[i], nullptr);
    m_ThreadCount = 0;
}

uint64_t EndpointPair::KernelDrops(Session* session)
{
    uint64_t drops = 0;
    for (int p = 0; session && p < session->portCount; ++p) {
        uint32_t info[SK_MEMINFO_VARS] = {};
        socklen_t size = sizeof info;
        if (::getsockopt(session->ports[p].socket, SOL_SOCKET, SO_MEMINFO, info, &size) == 0 &&
            size > SK_MEMINFO_DROPS * sizeof info[0])
            drops += info[SK_MEMINFO_DROPS];
    }
    return drops;
}

EndpointPair::~EndpointPair()
{
    Stop();
    // Ports (and their send threads) first, then the records.
    SessionFree(sender);
    SessionFree(receiver);
    ImpairOps::Reset();
}

} // namespace testing
} // namespace zltp
