// The port threads: one send thread per port takes packets off the port's queue and sends
// them; its token thread refills the pacing bucket. Both run while the port's state is 1.
#include "crypto/Cipher.h"
#include "platform/CpuAffinity.h"
#include "platform/EventQueue.h"
#include "platform/Log.h"
#include "platform/Socket.h"
#include "platform/Time.h"
#include "send/Send.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "wire/Header.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/random.h>
#include <time.h>

namespace zltp {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
constexpr uint32_t kQueueWaitUs = 100000;
constexpr int kSendBatch = 32;

void SleepUs(long usec)
{
    struct timespec pause = {usec / 1000000, (usec % 1000000) * 1000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

socklen_t AddressLength(const struct sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return sizeof(struct sockaddr_in);
    if (address.ss_family == AF_INET6)
        return sizeof(struct sockaddr_in6);
    return sizeof(struct sockaddr_storage);
}

void PortBreak(Port* port)
{
    port->state.store(PORT_BROKEN, kRelaxed);
    ZLTP_LOG(2, "Port [%s] broke\n", port->interfaceName);
}

// A CPU mask of the set, or false when the set names no CPU.
bool CpuMask(const CpuSet& set, cpu_set_t* mask)
{
    CPU_ZERO(mask);
    bool any = false;
    for (int i = 0; i < set.count && i < 256; ++i) {
        if (set.cpus[i] >= 0 && set.cpus[i] < CPU_SETSIZE) {
            CPU_SET(set.cpus[i], mask);
            any = true;
        }
    }
    return any;
}

} // namespace

bool PortPolice(Port* port, const Pack* pack)
{
    if (pack->type != PACK_DATA && pack->type != PACK_ANC)
        return true;
    const int32_t tokens = port->tokens.load(kRelaxed);
    if (tokens <= 0) {
        ZLTP_LOG(2, "TC trigger level 1: %d\n", tokens);
        return false;
    }
    if (tokens < kTokensStart && pack->type == PACK_ANC) {
        ZLTP_LOG(2, "TC trigger level 2: %d\n", tokens);
        return false;
    }
    return true;
}

void PortTokenTick(Port* port, int64_t elapsedUs)
{
    const int32_t rate = port->rate.load(kRelaxed);
    if (rate > 0 && elapsedUs > 0) {
        int64_t add = static_cast<int64_t>(rate) * elapsedUs / 1000000;
        // Only the send thread changes the count meanwhile, and it only lowers it.
        const int32_t now = port->tokens.load(kRelaxed);
        const int64_t room = static_cast<int64_t>(INT32_MAX) - (now > 0 ? now : 0);
        if (add > room)
            add = room;
        port->tokens.fetch_add(static_cast<int32_t>(add), kRelaxed);
    }
    // An overflow empties the bucket to its start, not to its ceiling.
    if (port->tokens.load(kRelaxed) > kTokensCeiling)
        port->tokens.exchange(kTokensStart, kRelaxed);
}

void* PortTokenRoutine(void* argument)
{
    Port* port = static_cast<Port*>(argument);
    struct timeval last, now;
    TimeNowMono(&last);
    while (port->state.load(kRelaxed) == PORT_RUNNING) {
        TimeNowMono(&now);
        PortTokenTick(port, TimeSubUsec64(now, last));
        last = now;
        if (port->rate.load(kRelaxed) >= 1) {
            SleepUs(1000);
            continue;
        }
        // Unpaced: a slow refill, in slices so that a stopping port is not held up.
        for (int slice = 0; slice < 10 && port->state.load(kRelaxed) == PORT_RUNNING; ++slice)
            SleepUs(10000);
    }
    return nullptr;
}

int PortSendto(Session* session, int fd, const uint8_t* bytes, int length,
               const struct sockaddr* address, socklen_t addressLength)
{
    if (!session->socketOps.sendto)
        return -1;
    if (session->encryptionMode != 0) {
        if (length < 0 || static_cast<size_t>(length) > sizeof session->sendScratch)
            return -1;
        const int enciphered = SessionEncipher(session, bytes, length, session->sendScratch);
        if (enciphered < 0)
            return enciphered;
        bytes = session->sendScratch;
    }
    return session->socketOps.sendto(fd, bytes, length, address, addressLength);
}

bool PortSendOne(Port* port, Pack* pack, int32_t channelIndex)
{
    Session* session = pack->session;
    if (!session || session->state.load(kRelaxed) == STATE_CLOSED ||
        session->channelCount.load(kRelaxed) == 0) {
        PackRelease(pack);
        return true;
    }
    if (session->socketOps.useSelect) {
        // poll, not select: a descriptor of 1024 or more would overflow an fd_set.
        struct pollfd writable = {port->socket, POLLOUT, 0};
        if (::poll(&writable, 1, 1) != 1 || !(writable.revents & POLLOUT)) {
            PackRelease(pack);
            return true;
        }
    }
    ::pthread_mutex_lock(&session->sendMutex);
    Channel* channel = ChannelFind(session, channelIndex);
    if (!channel) {
        ::pthread_mutex_unlock(&session->sendMutex);
        PackRelease(pack);
        return true;
    }
    const bool paced = port->rate.load(kRelaxed) > 0;
    if (paced && !PortPolice(port, pack)) {
        ::pthread_mutex_unlock(&session->sendMutex);
        PackRelease(pack);
        return true;
    }
    int probe = 0;
    for (int32_t left = channel->probeCount.load(kRelaxed); left > 0;) {
        if (channel->probeCount.compare_exchange_weak(left, left - 1, kRelaxed)) {
            probe = 1;
            break;
        }
    }
    struct timeval now;
    TimeNowMono(&now);
    if (PackHeaderWriteAt(session, pack, channel, probe, now) != 0) {
        ::pthread_mutex_unlock(&session->sendMutex);
        PackRelease(pack);
        PortBreak(port);
        return false;
    }
    ++channel->pathSeq;
    const uint32_t nowMs = MsSinceAt(session->startTime, now);
    pack->lastSendTime = nowMs;
    session->lastSend.store(nowMs, kRelaxed);
    const int length = static_cast<int>(PackWireLength(pack));
    const int sent = PortSendto(session, port->socket, PackWireStart(pack), length,
                                reinterpret_cast<const struct sockaddr*>(&channel->peerAddress),
                                AddressLength(channel->peerAddress));
    ::pthread_mutex_unlock(&session->sendMutex);
    if (sent < 1) {
        // Permanent: a broken port stays broken for the session's life.
        PackRelease(pack);
        PortBreak(port);
        return false;
    }
    if (pack->type == PACK_ACK)
        ZLTP_LOG(4, "Chan [%d] sent ACK %d \n", channel->index, pack->seqno);
    if (paced)
        port->tokens.fetch_sub(length, kRelaxed);
    PackRelease(pack);
    return true;
}

namespace {

// Packets of one session that sendmmsg can carry: the system's own send-to, nothing to
// encipher.
bool Batchable(const Session* session)
{
    return session && session->socketOps.sendto == SockSendto && session->encryptionMode == 0;
}

// Sends packs[0..n) of one batchable session as PortSendOne would each (closed session or
// missing channel: released; policed; header written, pathSeq advanced, send time noted;
// charged to the bucket as written, so the next one is policed against what is left), with
// one sendmmsg for all that pass. false when the port broke (everything released).
bool PortSendRun(Port* port, Session* session, Pack* const* packs, const int32_t* channels, int n)
{
    // poll, not select: a descriptor of 1024 or more would overflow an fd_set. As for a
    // single packet, one that finds the socket not writable within 1 ms is dropped.
    while (session->socketOps.useSelect && n > 0) {
        struct pollfd writable = {port->socket, POLLOUT, 0};
        if (::poll(&writable, 1, 1) == 1 && (writable.revents & POLLOUT))
            break;
        PackRelease(*packs++);
        ++channels;
        --n;
    }
    struct mmsghdr messages[kSendBatch];
    struct iovec io[kSendBatch];
    Pack* written[kSendBatch];
    uint8_t via[kSendBatch];
    int count = 0;
    bool broke = false;
    ::pthread_mutex_lock(&session->sendMutex);
    struct timeval now;
    TimeNowMono(&now);
    const uint32_t nowMs = MsSinceAt(session->startTime, now);
    const bool paced = port->rate.load(kRelaxed) > 0;
    for (int i = 0; i < n; ++i) {
        Pack* pack = packs[i];
        Channel* channel = session->state.load(kRelaxed) == STATE_CLOSED || session->channelCount.load(kRelaxed) == 0
                               ? nullptr
                               : ChannelFind(session, channels[i]);
        if (broke || !channel || (paced && !PortPolice(port, pack))) {
            PackRelease(pack);
            continue;
        }
        int probe = 0;
        for (int32_t left = channel->probeCount.load(kRelaxed); left > 0;) {
            if (channel->probeCount.compare_exchange_weak(left, left - 1, kRelaxed)) {
                probe = 1;
                break;
            }
        }
        if (PackHeaderWriteAt(session, pack, channel, probe, now) != 0) {
            PackRelease(pack);
            broke = true;
            continue;
        }
        ++channel->pathSeq;
        pack->lastSendTime = nowMs;
        const int length = static_cast<int>(PackWireLength(pack));
        if (paced)
            port->tokens.fetch_sub(length, kRelaxed);
        io[count] = {PackWireStart(pack), static_cast<size_t>(length)};
        std::memset(&messages[count], 0, sizeof messages[count]);
        messages[count].msg_hdr.msg_name = &channel->peerAddress;
        messages[count].msg_hdr.msg_namelen = AddressLength(channel->peerAddress);
        messages[count].msg_hdr.msg_iov = &io[count];
        messages[count].msg_hdr.msg_iovlen = 1;
        via[count] = channel->index;
        written[count++] = pack;
    }
    if (count > 0)
        session->lastSend.store(nowMs, kRelaxed);
    // What was written before a header that could not be is still sent.
    bool failed = false;
    for (int sent = 0; sent < count && !failed;) {
        const int got = ::sendmmsg(port->socket, messages + sent, static_cast<unsigned>(count - sent), 0);
        if (got > 0) {
            sent += got;
        } else if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        } else {
            const int error = errno;
            std::perror("SockSendto error :");
            errno = error;
            failed = true;
        }
    }
    broke = broke || failed;
    ::pthread_mutex_unlock(&session->sendMutex);
    for (int i = 0; i < count; ++i) {
        if (written[i]->type == PACK_ACK)
            ZLTP_LOG(4, "Chan [%d] sent ACK %d \n", via[i], written[i]->seqno);
        PackRelease(written[i]);
    }
    if (broke) {
        // Permanent: a broken port stays broken for the session's life.
        PortBreak(port);
        return false;
    }
    return true;
}

} // namespace

void* PortSendRoutine(void* argument)
{
    Port* port = static_cast<Port*>(argument);
    pthread_t tokenThread;
    // Created from this thread, the token thread shares its CPU set.
    if (::pthread_create(&tokenThread, nullptr, PortTokenRoutine, port) != 0) {
        PortBreak(port);
        return nullptr;
    }
    // What has queued up meanwhile is taken at once; a run of packets of one session with the
    // system's send-to and no cipher leaves in one sendmmsg, anything else one by one.
    void* values[kSendBatch];
    Pack* packs[kSendBatch];
    int32_t channels[kSendBatch];
    bool running = true;
    while (running && port->state.load(kRelaxed) == PORT_RUNNING) {
        const int n = EventQueuePopMany(port->queue, values, channels, kSendBatch, kQueueWaitUs);
        for (int k = 0; k < n; ++k)
            packs[k] = static_cast<Pack*>(values[k]);
        int i = 0;
        while (i < n && running) {
            Session* session = packs[i]->session;
            int end = i + 1;
            if (Batchable(session) && session->state.load(kRelaxed) != STATE_CLOSED) {
                // A record queued again (a resend behind its first sending) ends the run: the
                // batch writes every header before the sendmmsg, and a second header written
                // into the same record would go out on both datagrams.
                while (end < n && packs[end]->session == session &&
                       std::find(packs + i, packs + end, packs[end]) == packs + end)
                    ++end;
            }
            if (end - i == 1)
                running = PortSendOne(port, packs[i], channels[i]);
            else
                running = PortSendRun(port, session, packs + i, channels + i, end - i);
            i = end;
        }
        // A broken port releases what it had taken.
        for (; i < n; ++i)
            PackRelease(packs[i]);
        port->sendPasses.fetch_add(1, std::memory_order_release);
    }
    ::pthread_join(tokenThread, nullptr);
    return nullptr;
}

int PortStart(Session* session, Port* port)
{
    // Release: the receive thread reads the socket only after seeing the port running.
    port->state.store(PORT_RUNNING, std::memory_order_release);
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    cpu_set_t mask;
    bool pinned = false;
    if (session->cpuSet.count >= 1 && CpuMask(session->cpuSet, &mask))
        pinned = ::pthread_attr_setaffinity_np(&attributes, sizeof mask, &mask) == 0;
    int started = ::pthread_create(&port->sendThread, &attributes, PortSendRoutine, port);
    ::pthread_attr_destroy(&attributes);
    if (session->cpuSet.count >= 1 && (!pinned || started != 0)) {
        ZLTP_LOG(1, "Set CPU affinity error");
        if (started != 0)
            started = ::pthread_create(&port->sendThread, nullptr, PortSendRoutine, port);
    }
    if (started != 0) {
        port->state.store(PORT_STOPPED, kRelaxed);
        return ZLTP_ENOMEM;
    }
    port->sendThreadStarted = 1;
    return 0;
}

namespace {

// Waits for the receive thread's current pass to end: a pass that began before the port
// stopped may still poll or read its socket. Not from the receive thread itself.
void WaitRecvPass(Session* session)
{
    if (!session->recvRunning || ::pthread_equal(::pthread_self(), session->recvThread))
        return;
    const uint32_t passes = session->recvPasses.load();
    while (session->recvPasses.load() == passes && !session->recvLeft.load()) {
        const struct timespec pause = {0, 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace

void PortStop(Session* session, Port* port)
{
    port->state.store(PORT_STOPPED);
    if (port->sendThreadStarted) {
        if (port->queue)
            SemaphorePost(&port->queue->semaphore);  // the send thread sees the stop at once
        ::pthread_join(port->sendThread, nullptr);
        port->sendThreadStarted = 0;
    }
    // The queue stays for the slot's next opening; what it held is released now.
    if (port->queue)
        EventQueueReleaseAll(port->queue);
    port->opened.store(0);
    if (port->socket >= 0) {
        WaitRecvPass(session);
        if (session->socketOps.close)
            session->socketOps.close(port->socket);
    }
    port->socket = -1;
}

int SendFinPacket(Session* session)
{
    Pack* fin = PackNew(kFinBodySize, 0, 0);
    if (!fin)
        return ZLTP_ENOMEM;
    PackRef(fin);
    fin->type = PACK_FIN;
    fin->payloadOffset = kStagingSize;
    fin->payloadLength = kFinBodySize;
    fin->sessionId = session->sessionId;
    fin->extended = session->extended;
    fin->session = session;
    fin->timestamp = fin->creationTime = MsSince(&session->startTime);
    // The receiver ignores the body; enciphered, a zero tail would show the key bytes it is
    // XORed with, so it is random then.
    std::memset(PackPayload(fin), 0, kFinBodySize);
    if (session->encryptionMode != 0) {
        size_t filled = 0;
        while (filled < kFinBodySize) {
            const ssize_t got = ::getrandom(PackPayload(fin) + filled, kFinBodySize - filled, 0);
            if (got <= 0 && errno != EINTR)
                break;
            if (got > 0)
                filled += static_cast<size_t>(got);
        }
    }
    int result = 0;
    ::pthread_mutex_lock(&session->sendMutex);
    const int count = session->channelCount.load(kRelaxed);
    for (int i = 0; i < count && i < kMaxChannels; ++i) {
        Channel* channel = &session->channels[i];
        if (!channel->port || channel->port->socket < 0)
            continue;
        result = PackHeaderWrite(session, fin, channel, 0);
        if (result != 0)
            break;
        ++channel->pathSeq;
        const int sent = PortSendto(session, channel->port->socket, PackWireStart(fin),
                                    static_cast<int>(PackWireLength(fin)),
                                    reinterpret_cast<const struct sockaddr*>(&channel->peerAddress),
                                    AddressLength(channel->peerAddress));
        char text[INET6_ADDRSTRLEN] = "";
        uint16_t peerPort = 0;
        if (channel->peerAddress.ss_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(&channel->peerAddress);
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            peerPort = ntohs(in6->sin6_port);
        } else if (channel->peerAddress.ss_family == AF_INET) {
            const auto* in4 = reinterpret_cast<const struct sockaddr_in*>(&channel->peerAddress);
            ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
            peerPort = ntohs(in4->sin_port);
        }
        ZLTP_LOG(2, "Chan [%d] sent Fin  %d, %s:%d \n", channel->index, sent, text, peerPort);
    }
    ::pthread_mutex_unlock(&session->sendMutex);
    PackRelease(fin);
    return result;
}

int SetPortRate(Session* session, const char name[64], int32_t rate)
{
    const size_t length = name ? strnlen(name, 64) : 0;
    if (length == 0) {
        session->portRateDefault = rate;
        for (int i = 0; i < kMaxPorts; ++i)
            session->ports[i].rate.store(rate, kRelaxed);
        if (rate >= 1)
            session->fec.store(0, kRelaxed);
        return 0;
    }
    bool found = false;
    for (int i = 0; i < session->portCount && i < kMaxPorts; ++i) {
        Port& port = session->ports[i];
        if (length < sizeof port.interfaceName &&
            std::strncmp(port.interfaceName, name, sizeof port.interfaceName) == 0) {
            port.rate.store(rate, kRelaxed);
            found = true;
        }
    }
    return found ? 0 : ZLTP_ENOTFOUND;
}

} // namespace zltp
