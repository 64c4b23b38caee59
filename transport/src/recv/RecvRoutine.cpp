// The receive thread: waits for readable ports, reads datagrams into pooled packet records,
// parses them and hands them to the session's packet handler. With the default socket
// operations and no encryption a ready port is read in batches (recvmmsg) straight into the
// records; otherwise one datagram per receive-from call.
#include "crypto/Cipher.h"
#include "platform/Log.h"
#include "platform/Socket.h"
#include "platform/Time.h"
#include "recv/Recv.h"
#include "session/Session.h"
#include "wire/Header.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

namespace zltp {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
constexpr int kDrainMax = 63;
constexpr int kBatchRounds = 2;  // batches per readiness: as many datagrams as the drain

int64_t MonoNowUs()
{
    struct timeval now;
    TimeNowMono(&now);
    return TimeUs(now);
}

// The default receive-from with the kernel's arrival time (realtime, turned to the monotonic
// axis), so a train's spread does not depend on when this thread got to run.
int RecvfromTimed(int fd, uint8_t* buffer, int length, int flags, struct sockaddr* address,
                  socklen_t* addressLength, int64_t* arrivalUs)
{
    struct iovec io = {buffer, static_cast<size_t>(length)};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct timespec))];
    struct msghdr message = {};
    message.msg_name = address;
    message.msg_namelen = addressLength ? *addressLength : 0;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &message, flags);
    *arrivalUs = MonoNowUs();
    if (got < 0)
        return static_cast<int>(got);
    if (addressLength)
        *addressLength = message.msg_namelen;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            struct timespec kernel;
            std::memcpy(&kernel, CMSG_DATA(c), sizeof kernel);
            struct timespec real;
            ::clock_gettime(CLOCK_REALTIME, &real);
            const int64_t age = (static_cast<int64_t>(real.tv_sec) - kernel.tv_sec) * 1000000 +
                                (real.tv_nsec - kernel.tv_nsec) / 1000;
            if (age >= 0 && age < 10000000)
                *arrivalUs -= age;
        }
    }
    return static_cast<int>(got);
}

void SleepMs(int ms)
{
    const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

int PayloadRoom(const Session* session)
{
    return session->payloadSize > 0 ? session->payloadSize : 1400;
}

// A record for one datagram: pooled when the body fits one.
Pack* NewRecord(Port* port, int payload)
{
    if (static_cast<uint32_t>(payload) + 1 <= kPooledCapacity)
        return PackPoolStart(PackPoolTake(&port->recvSpare));
    return PackNew(static_cast<uint32_t>(payload) + 1, 0, 0);
}

void Hand(Session* session, Port* port, Pack* pack, PacketHandler handler)
{
    pack->port = port;
    pack->session = session;
    PackRef(pack);
    const int result = handler(session, pack);
    if (result != 0) {
        ZLTP_LOG(3, "HandlePacket err: %d, seq: %d, %d\n", result, pack->seqno, pack->streamSeqno);
        if (result == ZLTP_EREFUSED)
            ZLTP_LOG(3, "Authorization failed.");
    }
    PackRelease(pack);
}

// Reads the port's waiting datagrams in batches straight into its waiting records (default
// socket operations, no encryption, bodies that fit a pooled record): the number handled.
// A record that took no datagram, or one too long, waits for the next read.
int ReadBatches(Session* session, Port* port, PacketHandler handler)
{
    const int room = static_cast<int>(kStagingSize) + PayloadRoom(session);
    int handled = 0;
    for (int round = 0; round < kBatchRounds; ++round) {
        struct mmsghdr messages[kRecvBatch];
        struct iovec io[kRecvBatch];
        struct sockaddr_storage from[kRecvBatch];
        int slots = 0;
        for (; slots < kRecvBatch; ++slots) {
            Pack*& slot = port->recvSlots[slots];
            if (!slot)
                slot = PackPoolTake(&port->recvSpare);
            if (!slot)
                break;
            // One spare byte: a datagram that fills it was longer than any packet.
            io[slots] = {PackStaging(slot), static_cast<size_t>(room) + 1};
            std::memset(&messages[slots], 0, sizeof messages[slots]);
            messages[slots].msg_hdr.msg_name = &from[slots];
            messages[slots].msg_hdr.msg_namelen = sizeof from[slots];
            messages[slots].msg_hdr.msg_iov = &io[slots];
            messages[slots].msg_hdr.msg_iovlen = 1;
        }
        if (slots == 0)
            break;
        const int got = ::recvmmsg(port->socket, messages, static_cast<unsigned>(slots), MSG_DONTWAIT, nullptr);
        if (got <= 0)
            break;
        for (int m = 0; m < got; ++m) {
            const int length = static_cast<int>(messages[m].msg_len);
            if (length > room || (messages[m].msg_hdr.msg_flags & MSG_TRUNC)) {
                port->oversizeDropped.fetch_add(1, kRelaxed);
                continue;
            }
            Pack* pack = PackPoolStart(port->recvSlots[m]);
            port->recvSlots[m] = nullptr;
            if (length < 1 || PackParse(pack, length) != 0) {
                PackFree(pack);
                continue;
            }
            pack->arrivalUs = MonoNowUs();
            socklen_t named = messages[m].msg_hdr.msg_namelen;
            if (named > sizeof pack->peerAddress)
                named = sizeof pack->peerAddress;
            std::memcpy(&pack->peerAddress, &from[m], named);
            pack->peerAddressLength = named;
            Hand(session, port, pack, handler);
            ++handled;
        }
        if (got < slots)
            break;
    }
    return handled;
}

// Reads and handles one datagram of the port: true when one reached the handler.
bool ReadPort(Session* session, Port* port, PacketHandler handler, int flags = 0)
{
    if (!session->socketOps.recvfrom) {
        if (!port->recvfromMissingLogged) {
            port->recvfromMissingLogged = 1;
            ZLTP_LOG(1, "Port [%s] has no receive-from operation\n", port->interfaceName);
        }
        return false;
    }
    const int payload = PayloadRoom(session);
    // One spare byte: a datagram that fills it was longer than any packet.
    Pack* pack = NewRecord(port, payload);
    if (!pack)
        return false;
    const int room = static_cast<int>(kStagingSize) + payload;
    socklen_t addressLength = sizeof pack->peerAddress;
    int64_t arrival = 0;
    // Kernel receive timestamps are not used yet: converted to the monotonic axis they
    // jittered enough to reverse back-to-back arrivals; the read time serves.
    const bool timed = false;
    if (timed && !port->timestamped) {
        const int on = 1;
        ::setsockopt(port->socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        port->timestamped = 1;
    }
    const int got = PortRecvfromTimed(session, port->socket, PackStaging(pack), room + 1, flags,
                                      reinterpret_cast<struct sockaddr*>(&pack->peerAddress), &addressLength,
                                      timed ? &arrival : nullptr);
    if (got == ZLTP_EBEYOND)
        port->oversizeDropped.fetch_add(1, kRelaxed);
    if (got < 1 && pack->pooled) {
        PackPoolReturn(&port->recvSpare, pack);  // nothing read (or unread): kept for the next
        return false;
    }
    if (got < 1 || PackParse(pack, got) != 0) {
        PackFree(pack);
        return false;
    }
    pack->arrivalUs = arrival != 0 ? arrival : MonoNowUs();
    pack->peerAddressLength = addressLength;
    Hand(session, port, pack, handler);
    return true;
}

} // namespace

int PortRecvfrom(Session* session, int fd, uint8_t* buffer, int length, int flags,
                 struct sockaddr* address, socklen_t* addressLength)
{
    return PortRecvfromTimed(session, fd, buffer, length, flags, address, addressLength, nullptr);
}

int PortRecvfromTimed(Session* session, int fd, uint8_t* buffer, int length, int flags,
                      struct sockaddr* address, socklen_t* addressLength, int64_t* arrivalUs)
{
    const auto recvfrom = session->socketOps.recvfrom;
    if (!recvfrom || length < 1)
        return ZLTP_EINVAL;
    auto receive = [&](uint8_t* into, int room) {
        if (arrivalUs)
            return RecvfromTimed(fd, into, room, flags, address, addressLength, arrivalUs);
        return recvfrom(fd, into, room, flags, address, addressLength);
    };
    if (session->encryptionMode == 0) {
        const int got = receive(buffer, length);
        // A datagram that fills the room plus one was cut; a result past what was asked
        // cannot be trusted. Neither is parsed.
        return got >= length ? ZLTP_EBEYOND : got;
    }
    const int ask = length < static_cast<int>(sizeof session->recvScratch) ? length
                                                                          : static_cast<int>(sizeof session->recvScratch);
    const int got = receive(session->recvScratch, ask);
    if (got < 1)
        return got;
    if (got >= length || got > ask)
        return ZLTP_EBEYOND;
    return SessionDecipherInto(session, session->recvScratch, got, buffer);
}

int RecvOnce(Session* session, PacketHandler handler, int waitMs)
{
    struct pollfd fds[kMaxPorts];
    Port* ports[kMaxPorts];
    int n = 0;
    for (int i = 0; i < session->portCount && i < kMaxPorts; ++i) {
        Port* port = &session->ports[i];
        // Acquire: the socket of a reopened slot is written before its state says running.
        if (port->state.load(std::memory_order_acquire) == PORT_RUNNING && port->socket >= 0) {
            // poll, not select: a descriptor of 1024 or more would overflow an fd_set.
            fds[n] = {port->socket, POLLIN, 0};
            ports[n++] = port;
        }
    }
    if (n == 0) {
        SleepMs(waitMs < 10 ? waitMs : 10);
        return 0;
    }
    int handled = 0;
    if (session->socketOps.useSelect) {
        const int ready = ::poll(fds, static_cast<nfds_t>(n), waitMs);
        if (ready < 0) {
            if (errno != EINTR)
                SleepMs(1);
            return 0;
        }
        // With the default socket operations a ready port is drained (up to a bound, without
        // waiting): one readiness wait serves a burst instead of each datagram.
        const bool drain = session->socketOps.recvfrom == SockRecvfrom;
        const bool batch = drain && session->encryptionMode == 0 &&
                           static_cast<uint32_t>(PayloadRoom(session)) + 1 <= kPooledCapacity;
        for (int i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLERR)))
                continue;
            if (batch) {
                handled += ReadBatches(session, ports[i], handler);
                continue;
            }
            if (!ReadPort(session, ports[i], handler))
                continue;
            ++handled;
            for (int more = 0; drain && more < kDrainMax && ReadPort(session, ports[i], handler, MSG_DONTWAIT); ++more)
                ++handled;
        }
        return handled;
    }
    for (int i = 0; i < n; ++i)
        handled += ReadPort(session, ports[i], handler) ? 1 : 0;
    if (handled == 0)
        SleepMs(1);  // nothing read (non-blocking sockets, or no receive-from): never spin
    return handled;
}

int RecvRoutine(Session* session, PacketHandler handler)
{
    while (session->state.load(kRelaxed) != STATE_CLOSED) {
        RecvOnce(session, handler, 100);
        session->recvPasses.fetch_add(1);
    }
    session->recvLeft.store(1);
    return 0;
}

} // namespace zltp
