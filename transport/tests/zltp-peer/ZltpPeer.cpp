// zltp-peer: one end of a ZLTP connection as a program, for two-process tests and the loss
// benchmark. Data flows from the server to the client.
//
//   zltp-peer server --bind ADDR [--bind ADDR ...] [--port N] [--pull-port N]
//                    (--from-file PATH [--rate BYTES_PER_S] | --from-udp ADDR:PORT)
//                    [--repeat] [common options]
//   zltp-peer client --peer ADDR:PORT [--peer ...] [--pull] [--to-file PATH | --to-udp ADDR:PORT]
//                    [--bind ADDR] [--device NAME] [--connect-timeout-ms N] [--duration-s N]
//                    [--stats-every-ms N] [common options]
//   common: [--latency MS] [--fec] [--no-overload] [--encryption 0-2] [--passphrase TEXT]
//           [--id TEXT] [--stats FILE] [--log LEVEL]
//
// The server listens (one port per --bind address; the first line on standard output is
// "ports P1 P2 ..."), takes one connection whose authorization text matches its own (same
// pass phrase and identifier), sends the source in 1316-byte writes and closes when it is
// done. With --pull-port it answers the pull request on that TCP port with its first UDP
// port, once the request's text matched. With --repeat it takes the next connection after
// each one ends (the source starts again for each). The client connects (or pull connects), writes
// each received piece (up to 1500 bytes) to the file or as one UDP datagram, and stops when
// the session closes or after the duration; a client given --bind or --device binds its port
// there first (on a device alone: the interface operation). Both write, at exit, option 3
// (summed and per channel), option 20, the retransmission count and the datagrams the kernel
// dropped at the session's sockets as JSON (--stats); the client also every N ms while it
// runs (--stats-every-ms). A failed send or receive is printed as "send: N" / "recv: N".
// Exit status: 0, or 3 when the bind or connect failed (printed as "bind: N" / "connect: N").
#include "conn/Conn.h"
#include "platform/Socket.h"
#include "recovery/Recovery.h"
#include "send/SndBuffer.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "zltp/zltpv3.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace zltp;

namespace {

std::atomic<bool> g_Stop{false};

void OnSignal(int)
{
    g_Stop = true;
}

struct Options {
    std::string mode;
    std::vector<std::string> binds;
    uint16_t port = 0;
    uint16_t pullPort = 0;
    std::string fromFile, fromUdp, toFile, toUdp;
    double rate = 4000000;
    std::vector<std::string> peers;
    bool pull = false;
    bool repeat = false;
    int connectTimeoutMs = 5000;
    double durationS = 0;
    int latency = 0;
    bool fec = false;
    bool overload = true;
    int encryption = 0;
    std::string passphrase;
    std::string id = "peer";
    std::string stats;
    int statsEveryMs = 0;
    std::string device;
    int log = 1;
};

bool Parse(int argc, char** argv, Options* o)
{
    if (argc < 2)
        return false;
    o->mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--bind") o->binds.push_back(value());
        else if (a == "--port") o->port = static_cast<uint16_t>(std::atoi(value()));
        else if (a == "--pull-port") o->pullPort = static_cast<uint16_t>(std::atoi(value()));
        else if (a == "--from-file") o->fromFile = value();
        else if (a == "--from-udp") o->fromUdp = value();
        else if (a == "--to-file") o->toFile = value();
        else if (a == "--to-udp") o->toUdp = value();
        else if (a == "--rate") o->rate = std::atof(value());
        else if (a == "--peer") o->peers.push_back(value());
        else if (a == "--pull") o->pull = true;
        else if (a == "--repeat") o->repeat = true;
        else if (a == "--connect-timeout-ms") o->connectTimeoutMs = std::atoi(value());
        else if (a == "--duration-s") o->durationS = std::atof(value());
        else if (a == "--latency") o->latency = std::atoi(value());
        else if (a == "--fec") o->fec = true;
        else if (a == "--no-overload") o->overload = false;
        else if (a == "--encryption") o->encryption = std::atoi(value());
        else if (a == "--passphrase") o->passphrase = value();
        else if (a == "--id") o->id = value();
        else if (a == "--stats") o->stats = value();
        else if (a == "--stats-every-ms") o->statsEveryMs = std::atoi(value());
        else if (a == "--device") o->device = value();
        else if (a == "--log") o->log = std::atoi(value());
        else {
            std::fprintf(stderr, "zltp-peer: unknown option %s\n", a.c_str());
            return false;
        }
    }
    return o->mode == "server" || o->mode == "client";
}

// "ADDR:PORT" (an IPv6 address in brackets) into a peer record.
bool ParseAddress(const std::string& text, PeerAddress* out)
{
    std::memset(out, 0, sizeof *out);
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = text.substr(0, colon);
    if (host.size() > 1 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    out->family = host.find(':') != std::string::npos ? 1 : 0;
    std::snprintf(out->address, sizeof out->address, "%s", host.c_str());
    out->port = static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1));
    return true;
}

int Configure(zltpv3_session* h, const Options& o)
{
    const int32_t latency = o.latency, fec = o.fec, overload = o.overload;
    if (zltpv3_setopt(h, ZLTP_OPT_LATENCY, &latency, 4) != 0 || zltpv3_setopt(h, ZLTP_OPT_FEC, &fec, 4) != 0 ||
        zltpv3_setopt(h, ZLTP_OPT_OVERLOAD, &overload, 4) != 0)
        return -1;
    if (!o.passphrase.empty() || o.encryption != 0)
        return zltpv3_authorization(h, 1, o.encryption, o.passphrase.empty() ? nullptr : o.passphrase.c_str(),
                                    o.id.c_str());
    return zltpv3_authorization(h, 0, 0, nullptr, o.id.c_str());
}

void WriteWords(FILE* f, const ChannelStats& r)
{
    int32_t words[52];
    std::memcpy(words, &r, sizeof words);
    std::fputc('[', f);
    for (int i = 16; i < 52; ++i)
        std::fprintf(f, "%s%d", i > 16 ? "," : "", words[i]);
    std::fputc(']', f);
}

// Datagrams the kernel dropped at the session's port sockets (their receive buffers full).
uint64_t SocketDrops(const Session* s)
{
    uint64_t drops = 0;
    for (int i = 0; i < s->portCount && i < kMaxPorts; ++i) {
        uint32_t info[SK_MEMINFO_VARS] = {};
        socklen_t length = sizeof info;
        if (s->ports[i].socket >= 0 &&
            ::getsockopt(s->ports[i].socket, SOL_SOCKET, SO_MEMINFO, info, &length) == 0 &&
            length > SK_MEMINFO_DROPS * sizeof info[0])
            drops += info[SK_MEMINFO_DROPS];
    }
    return drops;
}

// Option 3 (words 16-51, summed and per channel), option 20, each channel's last counted
// pathSeq, the retransmission count and the sockets' drops; written aside and renamed, so a
// reader never sees half a file.
void WriteStats(zltpv3_session* h, const std::string& path)
{
    if (path.empty() || !h)
        return;
    const std::string part = path + ".part";
    FILE* f = std::fopen(part.c_str(), "w");
    if (!f)
        return;
    ChannelStats sum = {};
    int length = sizeof sum;
    zltpv3_getopt(h, ZLTP_OPT_STATS, &sum, &length);
    std::vector<ChannelStats> channels(64);
    length = static_cast<int>(channels.size() * sizeof(ChannelStats));
    zltpv3_getopt(h, ZLTP_OPT_STATS, channels.data(), &length);
    channels.resize(static_cast<size_t>(length) / sizeof(ChannelStats));
    std::vector<PeerAddress> peers(64);
    int peerLength = static_cast<int>(peers.size() * sizeof(PeerAddress));
    zltpv3_getopt(h, ZLTP_OPT_PEERS, peers.data(), &peerLength);
    peers.resize(static_cast<size_t>(peerLength) / sizeof(PeerAddress));
    std::fprintf(f, "{\"sum\":");
    WriteWords(f, sum);
    std::fprintf(f, ",\"channels\":[");
    for (size_t i = 0; i < channels.size(); ++i) {
        if (i)
            std::fputc(',', f);
        WriteWords(f, channels[i]);
    }
    std::fprintf(f, "],\"peers\":[");
    for (size_t i = 0; i < peers.size(); ++i)
        std::fprintf(f, "%s{\"address\":\"%s\",\"port\":%u}", i ? "," : "", peers[i].address, peers[i].port);
    // The last pathSeq each channel counted gaps up to, in the order of the records above.
    const Session* s = reinterpret_cast<Session*>(h);
    std::fprintf(f, "],\"lastPathSeqs\":[");
    for (size_t i = 0; i < channels.size(); ++i)
        std::fprintf(f, "%s%u", i ? "," : "", s->channels[i].lastPathSeq);
    std::fprintf(f, "],\"retransmissions\":%llu,\"socketDrops\":%llu,\"state\":%d}\n",
                 static_cast<unsigned long long>(RetransQueuedCount(reinterpret_cast<Session*>(h))),
                 static_cast<unsigned long long>(SocketDrops(s)), s->state.load());
    std::fclose(f);
    std::rename(part.c_str(), path.c_str());
}

int UdpSocket(const std::string& bindTo)
{
    PeerAddress a;
    if (!ParseAddress(bindTo, &a))
        return -1;
    struct sockaddr_storage address;
    if (MakeSockAddr(a.family, a.address, a.port, &address) != 0)
        return -1;
    const int fd = ::socket(a.family ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const socklen_t length = a.family ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<struct sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The pull responder: answers each request whose text is ours with "5A 12" and the port.
void PullResponder(int listenFd, std::string text, uint16_t udpPort)
{
    while (!g_Stop) {
        struct pollfd ready = {listenFd, POLLIN, 0};
        if (::poll(&ready, 1, 100) != 1)
            continue;
        const int c = ::accept(listenFd, nullptr, nullptr);
        if (c < 0)
            continue;
        struct timeval bound = {3, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        uint8_t request[4 + 255];
        size_t got = 0;
        while (got < 4 || got < 4 + static_cast<size_t>(request[2])) {
            const ssize_t n = ::recv(c, request + got, sizeof request - got, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        const bool ok = got >= 4 && request[0] == 0x5A && request[1] == 0x12 && request[3] == 0xFF &&
                        got == 4 + static_cast<size_t>(request[2]) &&
                        std::string(reinterpret_cast<char*>(request) + 4, request[2]) == text;
        if (ok) {
            const uint8_t reply[4] = {0x5A, 0x12, static_cast<uint8_t>(udpPort >> 8), static_cast<uint8_t>(udpPort)};
            ::send(c, reply, sizeof reply, MSG_NOSIGNAL);
        }
        ::close(c);
    }
}

int CheckText(zltpv3_session*, const char* text, int length, void* user)
{
    const std::string* own = static_cast<const std::string*>(user);
    return std::string(text, static_cast<size_t>(length > 0 ? length : 0)) == *own ? 0 : 1;
}

int Server(const Options& o)
{
    Session* s = SessionNew(nullptr);
    zltpv3_session* h = reinterpret_cast<zltpv3_session*>(s);
    if (!s || Configure(h, o) != 0)
        return 1;
    const std::string own(s->authorization.text, static_cast<size_t>(s->authorization.length));
    AcceptCallback accept = {CheckText, const_cast<std::string*>(&own)};
    zltpv3_setopt(h, ZLTP_OPT_ACCEPT_CB, &accept, sizeof accept);
    std::string ports = "ports";
    for (const std::string& address : o.binds) {
        const int family = address.find(':') != std::string::npos ? 1 : 0;
        const int result = BindPort(s, nullptr, address.c_str(), o.port, 0, family, true);
        if (result != 0) {
            std::fprintf(stderr, "zltp-peer: bind %s: %d\n", address.c_str(), result);
            return 1;
        }
        struct sockaddr_storage local = {};
        socklen_t length = sizeof local;
        ::getsockname(s->ports[s->portCount - 1].socket, reinterpret_cast<struct sockaddr*>(&local), &length);
        const uint16_t port = local.ss_family == AF_INET6
                                  ? ntohs(reinterpret_cast<struct sockaddr_in6*>(&local)->sin6_port)
                                  : ntohs(reinterpret_cast<struct sockaddr_in*>(&local)->sin_port);
        ports += " " + std::to_string(port);
    }
    if (ListenInternal(s, 1) != 0)
        return 1;
    std::thread responder;
    int pullFd = -1;
    if (o.pullPort != 0) {
        pullFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(pullFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        struct sockaddr_in in = {};
        in.sin_family = AF_INET;
        in.sin_port = htons(o.pullPort);
        ::inet_pton(AF_INET, o.binds.empty() ? "127.0.0.1" : o.binds[0].c_str(), &in.sin_addr);
        if (::bind(pullFd, reinterpret_cast<struct sockaddr*>(&in), sizeof in) != 0 || ::listen(pullFd, 4) != 0) {
            std::fprintf(stderr, "zltp-peer: pull port %u unavailable\n", o.pullPort);
            return 1;
        }
        const uint16_t udp = static_cast<uint16_t>(std::atoi(ports.c_str() + ports.find(' ') + 1));
        responder = std::thread(PullResponder, pullFd, own, udp);
    }
    std::printf("%s\n", ports.c_str());
    std::fflush(stdout);

    int status = 0;
    // With --repeat each session that ends makes room for the next one.
    for (bool more = true; more && !g_Stop; more = o.repeat) {
        Session* child = nullptr;
        while (!g_Stop && !child)
            child = AcceptInternal(s, 200000);
        if (child) {
            zltpv3_session* c = reinterpret_cast<zltpv3_session*>(child);
            std::vector<uint8_t> buffer(1500);
            if (!o.fromFile.empty()) {
                FILE* in = std::fopen(o.fromFile.c_str(), "rb");
                if (!in) {
                    status = 1;
                } else {
                    const auto start = std::chrono::steady_clock::now();
                    uint64_t sent = 0;
                    size_t n;
                    while (!g_Stop && (n = std::fread(buffer.data(), 1, 1316, in)) > 0) {
                        // Paced: the file is a stream, not a burst.
                        const auto due = start + std::chrono::microseconds(static_cast<int64_t>(sent * 1e6 / o.rate));
                        std::this_thread::sleep_until(due);
                        int r;
                        while ((r = zltpv3_send(c, buffer.data(), static_cast<int>(n), 0)) == 0 && !g_Stop)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        if (r < 0) {
                            std::printf("send: %d\n", r);
                            std::fflush(stdout);
                            status = 1;
                            break;
                        }
                        sent += n;
                    }
                    std::fclose(in);
                }
            } else if (!o.fromUdp.empty()) {
                const int fd = UdpSocket(o.fromUdp);
                while (fd >= 0 && !g_Stop) {
                    struct pollfd ready = {fd, POLLIN, 0};
                    if (::poll(&ready, 1, 100) != 1)
                        continue;
                    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                    if (n > 0 && zltpv3_send(c, buffer.data(), static_cast<int>(n), 0) < 0)
                        break;
                }
                if (fd >= 0)
                    ::close(fd);
            }
            // Everything acknowledged (or the peer gone) before the FIN.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!g_Stop && child->state.load() != STATE_CLOSED && std::chrono::steady_clock::now() < end &&
                   SndBufferCount(SessionSndBuffer(child)) > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The client delivers what was acknowledged by its own reads; a FIN ends its reads.
            for (int i = 0; i < 100 && !g_Stop && child->state.load() != STATE_CLOSED; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            WriteStats(c, o.stats);
            if (o.repeat)
                SessionClose(child);
        }
    }
    g_Stop = true;
    if (responder.joinable())
        responder.join();
    if (pullFd >= 0)
        ::close(pullFd);
    SessionClose(s);
    return status;
}

int Client(const Options& o)
{
    zltpv3_session* h = zltpv3_open(0);
    if (!h || Configure(h, o) != 0)
        return 1;
    std::vector<PeerAddress> peers(o.peers.size());
    for (size_t i = 0; i < o.peers.size(); ++i)
        if (!ParseAddress(o.peers[i], &peers[i]))
            return 1;
    if (!o.binds.empty() || !o.device.empty()) {
        const char* device = o.device.empty() ? nullptr : o.device.c_str();
        const int bound = o.binds.empty() ? zltpv3_add_interface(h, device, 0)
                                          : zltpv3_bind(h, device, o.binds[0].c_str(), 0, 0);
        if (bound != 0) {
            std::printf("bind: %d\n", bound);
            std::fflush(stdout);
            zltpv3_close(h);
            return 3;
        }
    }
    const int timeout = o.connectTimeoutMs * 1000;
    const int result = o.pull ? zltpv3_pull_connect(h, peers.data(), static_cast<int>(peers.size()), 0, timeout)
                              : zltpv3_connect(h, peers.data(), static_cast<int>(peers.size()), timeout);
    if (result != 0) {
        std::printf("connect: %d\n", result);
        std::fflush(stdout);
        zltpv3_close(h);
        return 3;
    }
    std::printf("connected\n");
    std::fflush(stdout);
    FILE* out = o.toFile.empty() ? nullptr : std::fopen(o.toFile.c_str(), "wb");
    int fd = -1;
    struct sockaddr_storage to = {};
    socklen_t toLength = 0;
    if (!o.toUdp.empty()) {
        PeerAddress a;
        if (ParseAddress(o.toUdp, &a) && MakeSockAddr(a.family, a.address, a.port, &to) == 0) {
            fd = ::socket(a.family ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            toLength = a.family ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
        }
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(o.durationS * 1000));
    std::vector<uint8_t> buffer(1500);
    auto nextStats = std::chrono::steady_clock::now();
    while (!g_Stop && (o.durationS <= 0 || std::chrono::steady_clock::now() < end)) {
        if (o.statsEveryMs > 0 && std::chrono::steady_clock::now() >= nextStats) {
            WriteStats(h, o.stats);
            nextStats += std::chrono::milliseconds(o.statsEveryMs);
        }
        const int n = zltpv3_recv(h, buffer.data(), static_cast<int>(buffer.size()));
        if (n < 0) {
            std::printf("recv: %d\n", n);
            std::fflush(stdout);
            break;
        }
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        if (out)
            std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out);
        if (fd >= 0)
            ::sendto(fd, buffer.data(), static_cast<size_t>(n), 0, reinterpret_cast<struct sockaddr*>(&to), toLength);
    }
    if (out)
        std::fclose(out);
    if (fd >= 0)
        ::close(fd);
    WriteStats(h, o.stats);
    zltpv3_close(h);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, &o) || (o.mode == "server" && o.binds.empty()) || (o.mode == "client" && o.peers.empty())) {
        std::fprintf(stderr, "usage: zltp-peer server --bind ADDR ... | client --peer ADDR:PORT ... (see the source)\n");
        return 2;
    }
    zltpv3_set_log(o.log);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return o.mode == "server" ? Server(o) : Client(o);
}
