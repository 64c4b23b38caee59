// Test support for connections over loopback: a listening session on the internal entry, peer
// records, a silent UDP socket that captures what a session sends it, and waiting for a
// condition with a generous bound (sanitized builds on a loaded machine).
#pragma once

#include "conn/Conn.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "zltp/zltpv3.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zltp {
namespace testing {

// Gives tests real loopback endpoints without fixed port numbers. Listener and SilentPeer bind to
// port 0, read the port the system chose through SocketPort, and a test passes it to Peer to build
// the record for zltpv3_connect. Both close what they hold in their destructors. WaitFor polls
// every 5 ms for what other threads bring about, and the /proc counts let a test compare threads
// and descriptors before and after.
inline bool WaitFor(const std::function<bool()>& condition, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        // After the deadline the condition is tried once more, so a change during the last sleep
        // still counts. The condition may thus run many times and must bear repeating.
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Returns the port in host byte order. The address starts zeroed, so a failed getsockname gives 0.
inline uint16_t SocketPort(int fd)
{
    struct sockaddr_storage address = {};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
}

// The port is in host order, as SocketPort returns it. An address too long for the field is cut
// off but still terminated.
inline PeerAddress Peer(const char* address, uint16_t port, int family = 0)
{
    PeerAddress peer;
    std::memset(&peer, 0, sizeof peer);
    peer.family = family;
    std::snprintf(peer.address, sizeof peer.address, "%s", address);
    peer.port = port;
    return peer;
}

// The public handle is the Session pointer under another type; the cast passes no ownership.
inline zltpv3_session* Handle(Session* session)
{
    return reinterpret_cast<zltpv3_session*>(session);
}

// A listening session on one port per address.
struct Listener {
    Session* session = nullptr;
    std::vector<uint16_t> ports;

    explicit Listener(const std::vector<std::string>& addresses = {"127.0.0.1"}, int limit = 8,
                      const std::function<void(Session*)>& configure = nullptr)
    {
        session = SessionNew(nullptr);
        // Runs before the first bind, so a test can change settings that must be in place by then.
        if (configure)
            configure(session);
        for (const std::string& address : addresses) {
            // A colon marks an IPv6 address, which selects family 1.
            const int family = address.find(':') != std::string::npos ? 1 : 0;
            if (BindPort(session, nullptr, address.c_str(), 0, 0, family, false) != 0)
                return;
            // The port just bound is the last in the session's array. It was bound as 0, so its
            // number has to be read back from the socket.
            ports.push_back(SocketPort(session->ports[session->portCount - 1].socket));
        }
        // Clearing the ports makes Ok() false when listening fails, although the session still
        // exists and is closed later.
        if (ListenInternal(session, limit) != 0)
            ports.clear();
    }
    ~Listener() { Close(); }
    void Close()
    {
        if (session)
            SessionClose(session);
        // Makes a second Close, or the destructor after an explicit one, do nothing.
        session = nullptr;
    }
    bool Ok() const { return session && !ports.empty(); }
};

// A UDP socket that never answers; it captures what arrives.
struct SilentPeer {
    int fd = -1;
    uint16_t port = 0;
    explicit SilentPeer(const char* address = "127.0.0.1")
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // sin_port stays 0, which lets the system pick a free port.
        struct sockaddr_in in = {};
        in.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &in.sin_addr);
        ::bind(fd, reinterpret_cast<struct sockaddr*>(&in), sizeof in);
        port = SocketPort(fd);
    }
    ~SilentPeer() { ::close(fd); }
    // The next datagram within ms, with where it came from; empty on time-out.
    std::vector<uint8_t> Receive(int ms, struct sockaddr_in* from = nullptr)
    {
        // 1500 ms becomes {1, 500000}. ms must be above 0, because a zero SO_RCVTIMEO means
        // waiting without limit.
        struct timeval bound = {ms / 1000, (ms % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        std::vector<uint8_t> bytes(2048);
        struct sockaddr_in source = {};
        socklen_t length = sizeof source;
        const ssize_t got = ::recvfrom(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<struct sockaddr*>(&source), &length);
        // An error, a time-out and an empty datagram all give an empty vector; a datagram beyond
        // 2048 bytes is cut to that size.
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        if (from)
            *from = source;
        return bytes;
    }
    void SendTo(const std::vector<uint8_t>& bytes, const struct sockaddr_in& to)
    {
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const struct sockaddr*>(&to), sizeof to);
    }
};

// Skips names that begin with a dot, which covers "." and "..", and returns 0 if the directory
// cannot be opened.
inline int CountEntries(const char* directory)
{
    int n = 0;
    if (DIR* dir = ::opendir(directory)) {
        while (struct dirent* entry = ::readdir(dir))
            n += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return n;
}
inline int ThreadCount() { return CountEntries("/proc/self/task"); }
// The descriptor opendir holds while reading is counted too, so compare two results rather than
// rely on one.
inline int DescriptorCount() { return CountEntries("/proc/self/fd"); }

} // namespace testing
} // namespace zltp
