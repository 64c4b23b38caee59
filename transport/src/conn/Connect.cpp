// Connecting: the pull request, zltpv3_connect's steps, the channels and their handshakes,
// binding and removing local ports, and the internal listening entry.
#include "conn/Conn.h"

#include "platform/CpuAffinity.h"
#include "platform/Log.h"
#include "platform/Socket.h"
#include "platform/Time.h"
#include "recv/Recv.h"
#include "send/Send.h"
#include "session/Session.h"
#include "session/SessionList.h"
#include "session/SessionOps.h"
#include "wire/Handshake.h"
#include "wire/Pack.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zltp {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

void* RecvMain(void* argument)
{
    RecvRoutine(static_cast<Session*>(argument), HandlePacket);
    return nullptr;
}

// A failure is only logged: the thread keeps running without the requested affinity.
void Pin(Session* session, pthread_t thread)
{
    if (ApplyCpuAffinity(&session->cpuSet, thread) != 0)
        ZLTP_LOG(1, "Set CPU affinity error");
}

// The buffer is sized for the larger IPv6 form, so it holds either result; only the verdict is
// used.
bool AddressParses(int family, const char* text)
{
    uint8_t bytes[sizeof(struct in6_addr)];
    return ::inet_pton(family == 1 ? AF_INET6 : AF_INET, text, bytes) == 1;
}

// Creates channel slot `count` on the port towards the peer (the slot's count is raised by
// the caller once the channel is complete).
int ChannelCreate(Session* session, Port* port, const PeerAddress& peer)
{
    const int count = session->channelCount.load(kRelaxed);
    if (count >= kMaxChannels)
        return ZLTP_ENOMEM;
    Channel* channel = &session->channels[count];
    ::pthread_mutex_lock(&session->setupMutex);
    // The timer thread's pass runs under the same mutex, so it does not overlap with the slot's
    // set-up.
    const int result = ChannelInit(channel, session, port, count);
    ::pthread_mutex_unlock(&session->setupMutex);
    if (result != 0)
        return result;
    channel->peer = peer;
    MakeSockAddr(peer.family, peer.address, peer.port, &channel->peerAddress);
    channel->state.store(CHANNEL_UNUSED, kRelaxed);
    // Raised here, after the peer address and state are filled in, because other code walks the
    // channels by this count and must not meet a half-built slot.
    session->channelCount.store(count + 1);
    return 0;
}

// Sends the channel's first handshake and leaves it waiting for the answer.
int ChannelStartHandshake(Session* session, Channel* channel)
{
    Pack* handshake = HandshakeNew(session, channel->index);
    if (!handshake)
        return ZLTP_ENOMEM;
    // A reference of our own spans the send and is given back whether or not the send succeeded.
    PackRef(handshake);
    const int result = SubflowSend(channel, handshake);
    PackRelease(handshake);
    if (result != 0)
        return result;
    // The deadline is written before the state, so whoever sees CHANNEL_HANDSHAKE_SENT also finds
    // a valid timer.
    TimeNowMono(&channel->handshakeTimer);
    TimeAddUsec(&channel->handshakeTimer, session->handshakeInterval);
    channel->state.store(CHANNEL_HANDSHAKE_SENT);
    return 0;
}

// A port marked stopped counts as free here even though its socket may still be open, so PortClose
// must come before its slot is reused.
bool PortInUse(const Port& port)
{
    return port.state.load(kRelaxed) == PORT_RUNNING;
}

// The slot for a new port: a stopped one (its thread joined and socket closed first), or the
// next; -1 when all eight are taken.
int FreeSlot(Session* session)
{
    for (int i = 0; i < session->portCount && i < kMaxPorts; ++i) {
        Port* port = &session->ports[i];
        if (!PortInUse(*port)) {
            PortClose(session, port);
            return i;
        }
    }
    return session->portCount < kMaxPorts ? session->portCount : -1;
}

int OpenPort(Session* session, int slot, const char* interfaceName, const char* address,
             uint16_t portNumber, int priority, int family)
{
    // Runs before the slot check, so the buffers may exist even when no port could be opened.
    int result = SessionInitBuffers(session);
    if (result != 0)
        return result;
    if (slot < 0)
        return ZLTP_ENOMEM;
    result = InitPort(session, slot, interfaceName, address, portNumber, priority, family);
    if (result != 0)
        return result;
    // Grows only for a slot at the end and only after InitPort succeeded: a failed set-up leaves
    // the count alone, and a reused slot is not counted twice.
    if (slot == session->portCount)
        ++session->portCount;
    // Before the session is established, ChannelsOpen makes the channels for every running port;
    // afterwards a new port has to get its own at once.
    if (session->state.load(kRelaxed) == STATE_ESTABLISHED)
        return ChannelsAddPort(session, &session->ports[slot]);
    return 0;
}

// Waits for the descriptor to become writable within ms: true when it did.
bool WaitWritable(int fd, int ms)
{
    struct pollfd writable = {fd, POLLOUT, 0};
    int ready;
    while ((ready = ::poll(&writable, 1, ms)) < 0 && errno == EINTR) {
    }
    // An error or hang-up on the descriptor also ends the poll with 1, so the caller still has to
    // read SO_ERROR.
    return ready == 1;
}

} // namespace

int PeersCheck(const PeerAddress* peers, int count)
{
    if (!peers || count < 1 || count > kMaxPeers)
        return ZLTP_EINVAL;
    for (int i = 0; i < count; ++i) {
        const PeerAddress& peer = peers[i];
        if (peer.family != 0 && peer.family != 1)
            return ZLTP_EINVAL;
        // A length equal to the field size means there is no terminator, and parsing such a text
        // would read past the record.
        if (::strnlen(peer.address, sizeof peer.address) >= sizeof peer.address)
            return ZLTP_EINVAL;
        if (!AddressParses(peer.family, peer.address))
            return ZLTP_EINVAL;
    }
    return 0;
}

int Connect(Session* session, const PeerAddress* peers, int count, int32_t timeoutUs)
{
    if (session->listenerFlag)
        return ZLTP_ELISTENING;
    int result = PeersCheck(peers, count);
    if (result != 0)
        return result;
    // A second receive thread would read the same ports.
    if (session->recvRunning || session->timerRunning)
        return ZLTP_ESTATE;
    // Kept so that a port added after the session is established can open channels to the same
    // peers.
    std::memcpy(session->peers, peers, sizeof(PeerAddress) * static_cast<size_t>(count));
    session->peerCount = count;
    if (session->portCount == 0) {
        // Without a bound port, one is opened on the wildcard address of the first peer's family,
        // with a port number chosen by the system.
        result = peers[0].family != 0 ? BindPort(session, nullptr, "::", 0, 0, 1, false)
                                      : BindPort(session, nullptr, "0.0.0.0", 0, 0, 0, true);
        if (result != 0)
            return result;
    }
    if (count > 1 || session->portCount >= 2)
        session->extended = 1;
    // Set before the threads start, so the first packet handled already finds the connecting
    // state.
    session->state.store(STATE_SYN_SENT);

    if (::pthread_create(&session->recvThread, nullptr, RecvMain, session) != 0)
        return ZLTP_ENOMEM;
    Pin(session, session->recvThread);
    // SessionJoinThreads joins by this flag, so it is set only once the thread exists.
    session->recvRunning = 1;
    if (::pthread_create(&session->timerThread, nullptr, TimerWorker, session) != 0) {
        // The receive thread is left running here; with recvRunning set, SessionClose wakes and
        // joins it.
        std::memset(&session->timerThread, 0, sizeof session->timerThread);
        return ZLTP_ENOMEM;
    }
    Pin(session, session->timerThread);
    session->timerRunning = 1;
    return ChannelsOpen(session, peers, count, timeoutUs);
}

int ChannelsOpen(Session* session, const PeerAddress* peers, int count, int32_t timeoutUs)
{
    const int first = session->channelCount.load(kRelaxed);
    // Two ports and three peers give six channels, the first three on the first port. Every
    // channel is created before any handshake leaves, so running out of slots is reported before
    // anything is sent.
    for (int p = 0; p < session->portCount && p < kMaxPorts; ++p) {
        Port* port = &session->ports[p];
        if (!PortInUse(*port))
            continue;
        for (int i = 0; i < count; ++i) {
            const int result = ChannelCreate(session, port, peers[i]);
            if (result != 0)
                return result;
        }
    }
    ChannelsSortByPriority(session);
    const int total = session->channelCount.load(kRelaxed);
    for (int i = first; i < total; ++i) {
        const int result = ChannelStartHandshake(session, &session->channels[i]);
        if (result != 0)
            return result;
    }
    // The state is SynSent since connect's step 5; it is not set again here, or a heart-beat
    // end the timer thread reached meanwhile would be undone.
    const uint32_t wait = timeoutUs > 0 ? static_cast<uint32_t>(timeoutUs) : 0;
    // One answer on any channel is enough. After a timeout both threads go on running, so another
    // Connect gets ZLTP_ESTATE until the session is closed.
    return SemaphoreWait(&session->connectSemaphore, wait) ? 0 : ZLTP_ETIMEOUT;
}

// Uses the peers stored by Connect; with none stored it adds no channel and returns 0.
int ChannelsAddPort(Session* session, Port* port)
{
    const int first = session->channelCount.load(kRelaxed);
    for (int i = 0; i < session->peerCount && i < kMaxPeers; ++i) {
        const int result = ChannelCreate(session, port, session->peers[i]);
        if (result != 0)
            return result;
    }
    const int total = session->channelCount.load(kRelaxed);
    for (int i = first; i < total; ++i) {
        const int result = ChannelStartHandshake(session, &session->channels[i]);
        if (result != 0)
            return result;
    }
    ChannelsSortByPriority(session);
    return 0;
}

// Asks the first peer over TCP for a port, sending the session's authorization text, and then
// connects as usual with that port in place of the first peer's own.
int PullConnect(Session* session, const PeerAddress* peers, int count, int32_t timeoutUs)
{
    int result = PeersCheck(peers, count);
    if (result != 0)
        return result;
    const bool v6 = peers[0].family != 0;
    struct sockaddr_storage address;
    MakeSockAddr(v6 ? 1 : 0, peers[0].address, peers[0].port, &address);
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return ZLTP_EPULL;
    const socklen_t length = v6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
    // The socket is non-blocking so that poll can bound the connection attempt to kPullWaitMs.
    // EINPROGRESS is the normal result, and becoming writable proves nothing until SO_ERROR reads
    // 0.
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), length) != 0) {
        int error = 0;
        socklen_t errorLength = sizeof error;
        if (errno != EINPROGRESS || !WaitWritable(fd, kPullWaitMs) ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0) {
            ::close(fd);
            return ZLTP_EPULL;
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The reply is awaited at most as long as the connect: a silent server must not hold the
    // caller for ever.
    const struct timeval bound = {kPullWaitMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);

    int textLength = session->authorization.length;
    if (textLength < 0)
        textLength = 0;
    // The length travels in a single byte and the request buffer holds at most 255 bytes of text.
    if (textLength > 255) {
        ::close(fd);
        return ZLTP_EPULL;
    }
    uint8_t request[4 + 255];
    request[0] = 0x5A;
    request[1] = 0x12;
    request[2] = static_cast<uint8_t>(textLength);
    request[3] = 0xFF;
    std::memcpy(request + 4, session->authorization.text, static_cast<size_t>(textLength));
    const size_t requestLength = 4 + static_cast<size_t>(textLength);
    // A partial send counts as failure. MSG_NOSIGNAL turns a connection closed by the peer into an
    // error return instead of a SIGPIPE that could end the process.
    if (::send(fd, request, requestLength, MSG_NOSIGNAL) != static_cast<ssize_t>(requestLength)) {
        ::close(fd);
        return ZLTP_EPULL;
    }
    uint8_t reply[1500];
    ssize_t got;
    // Only an interrupted read is repeated. A receive timeout leaves got at -1 and an orderly end
    // leaves it at 0, and both end as ZLTP_ECLOSED below.
    while ((got = ::recv(fd, reply, sizeof reply, 0)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    // Bytes 2 and 3 carry the port; a shorter reply or port 0 names no port to use.
    if (got < 4)
        return ZLTP_ECLOSED;
    // High byte first: 0x1F and 0x90 make 0x1F90, port 8080.
    const uint16_t port = static_cast<uint16_t>(reply[2] << 8 | reply[3]);
    if (port == 0)
        return ZLTP_ECLOSED;
    // The caller's records are const, so the port is replaced in a copy; peers after the first
    // keep the ports they came with.
    PeerAddress copy[kMaxPeers];
    std::memcpy(copy, peers, sizeof(PeerAddress) * static_cast<size_t>(count));
    copy[0].port = port;
    return Connect(session, copy, count, timeoutUs);
}

int BindPort(Session* session, const char* interfaceName, const char* address, uint16_t portNumber,
             int priority, int family, bool log)
{
    if (!address || ::strnlen(address, 64) >= 64)
        return ZLTP_EINVAL;
    for (int i = 0; i < session->portCount && i < kMaxPorts; ++i) {
        const Port& port = session->ports[i];
        // Port 0 asks the system for a fresh port: it never clashes.
        if (PortInUse(port) && portNumber != 0 && port.portNumber == portNumber &&
            std::strcmp(port.address, address) == 0)
            return ZLTP_EINUSE;
    }
    // FreeSlot may close a stopped port before the new one is tried, and its -1 for a full table
    // comes back from OpenPort as ZLTP_ENOMEM.
    const int result = OpenPort(session, FreeSlot(session), interfaceName, address, portNumber, priority, family);
    if (result != 0 && log)
        ZLTP_LOG(1, "Init port err: %d\n", result);
    return result;
}

int AddInterface(Session* session, const char* interfaceName, int priority, int family)
{
    if (!interfaceName || ::strnlen(interfaceName, 64) >= 64)
        return ZLTP_EINVAL;
    int slot = -1;
    for (int i = 0; i < session->portCount && i < kMaxPorts; ++i) {
        Port* port = &session->ports[i];
        if (std::strcmp(port->interfaceName, interfaceName) != 0)
            continue;
        // The scan goes on after a stopped match, because a later slot of the same name may still
        // be running and must refuse the call.
        if (PortInUse(*port))
            return ZLTP_EINUSE;
        // A stopped port of that name is opened again in its own slot.
        if (slot < 0) {
            PortClose(session, port);
            slot = i;
        }
    }
    if (slot < 0)
        slot = FreeSlot(session);
    // Binds the wildcard address with a port chosen by the system; a family other than 1 is
    // treated as IPv4.
    return OpenPort(session, slot, interfaceName, family == 1 ? "::" : "0.0.0.0", 0, priority,
                    family == 1 ? 1 : 0);
}

int RemoveInterface(Session* session, const char* interfaceName)
{
    if (!interfaceName || ::strnlen(interfaceName, 64) >= 64)
        return ZLTP_EINVAL;
    for (int i = 0; i < session->portCount && i < kMaxPorts; ++i) {
        Port* port = &session->ports[i];
        // Only marks the port. Its socket and thread are cleaned up by PortClose when the slot is
        // reused or the session closes. A name that matches nothing still returns 0.
        if (port->opened.load() && std::strcmp(port->interfaceName, interfaceName) == 0)
            port->state.store(PORT_STOPPED);
    }
    return 0;
}

int ListenInternal(Session* session, int limit)
{
    if (limit < 1 || session->portCount == 0)
        return ZLTP_EINVAL;
    if (session->recvRunning || session->timerRunning)
        return ZLTP_ESTATE;
    const int result = SessionInitBuffers(session);
    if (result != 0)
        return result;
    // Limit, flag and state are in place before the thread starts, since its packets are handled
    // by the session's state.
    session->connectionLimit = limit;
    session->listenerFlag = 1;
    session->state.store(STATE_LISTENING);
    // No timer: a listener has no channels and would end itself by the heart-beat.
    if (::pthread_create(&session->recvThread, nullptr, RecvMain, session) != 0) {
        session->state.store(STATE_CLOSED);
        return ZLTP_ENOMEM;
    }
    Pin(session, session->recvThread);
    // From here on a second ListenInternal is refused, and SessionClose knows there is a thread to
    // join.
    session->recvRunning = 1;
    return 0;
}

Session* AcceptInternal(Session* listener, uint32_t timeoutUs)
{
    if (!listener->listenerFlag || !SemaphoreWait(&listener->childSemaphore, timeoutUs))
        return nullptr;
    ::pthread_mutex_lock(&listener->recvMutex);
    Session* child = nullptr;
    // The ring is checked even after a successful wait, because a child can be unlinked without
    // its semaphore count being taken; the result is then null.
    Link* first = listener->newChildren.next;
    if (first && first != &listener->newChildren) {
        child = SessionOfLink(first);
        // A link sits in one ring at a time, so it leaves the first before joining the second,
        // both under the mutex that TakeChild holds. In the accepted ring the child is still found
        // and closed along with its listener.
        LinkDel(first);
        LinkAddTail(first, &listener->acceptedChildren);
    }
    ::pthread_mutex_unlock(&listener->recvMutex);
    return child;
}

} // namespace zltp
