// The receive thread: waits for readable ports, reads one datagram per ready port into a new
// packet record, parses it and hands it to the session's packet handler.
#include "crypto/Cipher.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "recv/Recv.h"
#include "session/Session.h"
#include "wire/Header.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <cerrno>
#include <poll.h>
#include <time.h>

namespace zltp {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

void SleepMs(int ms)
{
    const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

// Reads and handles one datagram of the port: true when one reached the handler.
bool ReadPort(Session* session, Port* port, PacketHandler handler)
{
    if (!session->socketOps.recvfrom) {
        if (!port->recvfromMissingLogged) {
            port->recvfromMissingLogged = 1;
            ZLTP_LOG(1, "Port [%s] has no receive-from operation\n", port->interfaceName);
        }
        return false;
    }
    const int payload = session->payloadSize > 0 ? session->payloadSize : 1400;
    // One spare byte: a datagram that fills it was longer than any packet.
    Pack* pack = PackNew(static_cast<uint32_t>(payload) + 1, 0, 0);
    if (!pack)
        return false;
    const int room = static_cast<int>(kStagingSize) + payload;
    socklen_t addressLength = sizeof pack->peerAddress;
    const int got = PortRecvfrom(session, port->socket, PackStaging(pack), room + 1, 0,
                                 reinterpret_cast<struct sockaddr*>(&pack->peerAddress), &addressLength);
    if (got == ZLTP_EBEYOND)
        port->oversizeDropped.fetch_add(1, kRelaxed);
    if (got < 1 || PackParse(pack, got) != 0) {
        PackFree(pack);
        return false;
    }
    struct timeval now;
    TimeNowMono(&now);
    pack->arrivalUs = TimeUs(now);
    pack->peerAddressLength = addressLength;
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
    return true;
}

} // namespace

int PortRecvfrom(Session* session, int fd, uint8_t* buffer, int length, int flags,
                 struct sockaddr* address, socklen_t* addressLength)
{
    const auto recvfrom = session->socketOps.recvfrom;
    if (!recvfrom || length < 1)
        return ZLTP_EINVAL;
    if (session->encryptionMode == 0) {
        const int got = recvfrom(fd, buffer, length, flags, address, addressLength);
        // A datagram that fills the room plus one was cut; a result past what was asked
        // cannot be trusted. Neither is parsed.
        return got >= length ? ZLTP_EBEYOND : got;
    }
    const int ask = length < static_cast<int>(sizeof session->recvScratch) ? length
                                                                          : static_cast<int>(sizeof session->recvScratch);
    const int got = recvfrom(fd, session->recvScratch, ask, flags, address, addressLength);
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
        if (port->state.load(kRelaxed) == PORT_RUNNING && port->socket >= 0) {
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
        for (int i = 0; i < n; ++i)
            if (fds[i].revents & (POLLIN | POLLERR))
                handled += ReadPort(session, ports[i], handler) ? 1 : 0;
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
    while (session->state.load(kRelaxed) != STATE_CLOSED)
        RecvOnce(session, handler, 100);
    return 0;
}

} // namespace zltp
