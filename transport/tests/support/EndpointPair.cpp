/*
 * Builds two connected sessions on loopback for a test and takes them down again. The constructor
 * clears the process-wide harness and registers one impairment profile per side before Start opens
 * a socket, so even the handshake runs under the chosen profiles. Start binds and listens on one
 * session, connects the other to it, accepts the child and polls until both ends report every
 * channel connected. Because the harness is shared, a second pair built while one is alive would
 * wipe the first one's profiles and socket state.
 */
#include "support/EndpointPair.h"

#include "conn/Conn.h"
#include "crypto/Auth.h"
#include "session/SessionOps.h"
#include "zltp/zltpv3.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace zltp {
namespace testing {

namespace {

const char* const kAddress[2] = {"127.0.0.1", "127.0.0.2"};
constexpr int kWaitUs = 10000000;

uint16_t LocalPort(int fd)
{
    struct sockaddr_in address = {};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void Configure(Session* s, const EndpointOptions& options)
{
    s->socketOps = ImpairOps::Table(true);
    s->fec = options.fec ? 1 : 0;
    s->overload = options.overload ? 1 : 0;
    if (options.encryption != 0) {
        SetEncryption(s, options.encryption);
        SetPassphrase(s, "pair pass phrase");
    }
}

bool BindAll(Session* s, const char* address, int ports)
{
    for (int p = 0; p < ports; ++p) {
        if (BindPort(s, nullptr, address, 0, 0, 0, false) != 0)
            return false;
        // Room for bursts while a sanitized receive thread lags: a kernel drop would be a
        // loss the harness did not make. Past rmem_max where allowed (this socket only).
        const int size = 4 << 20;
        // The forced size needs a privilege; without it the plain option applies, which the kernel
        // caps at rmem_max.
        if (::setsockopt(s->ports[p].socket, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            ::setsockopt(s->ports[p].socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    return true;
}

// A null session counts as not connected, so a failed accept ends in Start's timeout. The count is
// compared before any channel is indexed.
bool AllConnected(const Session* s, int channels)
{
    if (!s || s->channelCount.load() != channels)
        return false;
    for (int i = 0; i < channels; ++i)
        if (s->channels[i].state.load() != CHANNEL_CONNECTED)
            return false;
    return true;
}

} // namespace

EndpointPair::EndpointPair(const EndpointOptions& options)
{
    ImpairOps::Reset();
    ImpairOps::SetProfile(kAddress[0], 0, options.forward);
    ImpairOps::SetProfile(kAddress[1], 0, options.backward);
    m_Ok = Start(options);
}

bool EndpointPair::Start(const EndpointOptions& options)
{
    // Clamped to 1 or 2: 0 gives 1, 5 gives 2. Each port pairs with each port of the other side,
    // so 2 ports make 4 channels.
    const int ports = options.portsEach < 1 ? 1 : options.portsEach > 2 ? 2 : options.portsEach;
    channels = ports * ports;
    listener = SessionNew(nullptr);
    receiver = SessionNew(nullptr);
    if (!listener || !receiver)
        return false;
    Configure(listener, options);
    Configure(receiver, options);
    receiver->latency = options.latency;
    if (options.holeWait > 0)
        receiver->holeWait = options.holeWait;
    if (!BindAll(listener, kAddress[0], ports) || ListenInternal(listener, 1) != 0 ||
        !BindAll(receiver, kAddress[1], ports))
        return false;
    PeerAddress peers[2];
    for (int p = 0; p < ports; ++p) {
        std::memset(&peers[p], 0, sizeof peers[p]);
        std::snprintf(peers[p].address, sizeof peers[p].address, "%s", kAddress[0]);
        // The kernel chose the port at bind, so the number to connect to has to be read back from
        // the socket.
        peers[p].port = LocalPort(listener->ports[p].socket);
    }
    if (Connect(receiver, peers, ports, kWaitUs) != 0)
        return false;
    receiver->ackSerialOwn = options.ackSerialStart;
    sender = AcceptInternal(listener, kWaitUs);
    // Every path answered on both sides before the scenario starts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(AllConnected(receiver, channels) && AllConnected(sender, channels))) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void EndpointPair::Stop()
{
    if (m_Stopped)
        return;
    m_Stopped = true;
    for (Session* s : {sender, receiver}) {
        if (!s)
            continue;
        s->state = STATE_CLOSED;
        SessionJoinThreads(s);
    }
}

// The kernel reports how many bytes it filled in; a shorter array without the drop counter is
// skipped. A null session gives 0.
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

// Also cleans up after a Start that failed halfway, hence the null checks. Reset comes last
// because closing the sessions' sockets still goes through the harness.
EndpointPair::~EndpointPair()
{
    Stop();
    if (receiver)
        SessionClose(receiver);
    // Closes the sender with it.
    if (listener)
        SessionClose(listener);
    ImpairOps::Reset();
}

} // namespace testing
} // namespace zltp
