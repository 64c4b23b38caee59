// Reliable transport library: the receive path and the ACK beside plain peers in the same run.
//
//   CPU (utime + stime) per delivered packet: 1400-byte data datagrams from a blaster process
//       at 50000/s into a session's receive thread (the established-state stand-in of the
//       tests), RecvData on an application thread; vs a plain recvfrom loop copying each
//       payload out of the same datagrams (ratio ours / peer; goal <= 2.5)
//   GenerateAck of 8 channels (256-bit bitmap, 1024 bytes of loss words) + ProcAck of it on
//       32768-packet send buffers (ns; no peer)
//
// Per received packet the path makes no allocation once warm (pooled Pack records) and, per
// readiness, one poll and one recvmmsg of up to 32 datagrams (a second when the first was
// full); RecvData sleeps only when nothing is due.
#include "conn/Conn.h"
#include "platform/SeqSet.h"
#include "platform/Time.h"
#include "recovery/Recovery.h"
#include "recv/LossList.h"
#include "recv/Recv.h"
#include "send/SndBuffer.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "support/EndpointPair.h"
#include "support/SendSession.h"
#include "wire/Bytes.h"
#include "wire/Pack.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zltp {
namespace {

std::map<std::string, double> g_Figures;
constexpr int kRate = 50000;
constexpr int kSeconds = 3;
constexpr uint32_t kSessionId = 0x5EED;

double CpuSeconds()
{
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// A child process sending short-header data datagrams (1400-byte bodies) at kRate for kSeconds.
pid_t Blast(uint16_t port)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint8_t datagram[24 + 1400] = {};
    datagram[0] = 0xC0;
    datagram[1] = 1;  // PACK_DATA
    PutU32(datagram + 12, kSessionId);
    const auto start = std::chrono::steady_clock::now();
    const int total = kRate * kSeconds;
    for (int i = 0; i < total; ++i) {
        if (i % 50 == 0)
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 1000000 / kRate));
        PutU32(datagram + 4, static_cast<uint32_t>(i));
        PutU32(datagram + 8, static_cast<uint32_t>(i / 50));
        PutU16(datagram + 18, static_cast<uint16_t>(i + 1));
        ::sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ::_exit(0);
}

void BM_Receive_Session(benchmark::State& state)
{
    for (auto _ : state) {
        Session* s = SessionNew(nullptr);
        s->rcvBufferSize = 65536;
        s->socketReceiveBufferSize = 16 << 20;
        SessionInitBuffers(s);
        InitPort(s, 0, nullptr, "127.0.0.1", 0, 0, 0);
        s->portCount = 1;
        ChannelInit(&s->channels[0], s, &s->ports[0], 0);
        s->channels[0].state = CHANNEL_CONNECTED;
        s->channelCount = 1;
        ChannelsSortByPriority(s);
        MakeSockAddr(0, "127.0.0.1", 9, &s->channels[0].peerAddress);
        s->sessionId = kSessionId;
        // A datagram the kernel drops under load would stall delivery for the 3-s hole wait
        // and measure the wait, not the path.
        s->holeWait = 50;
        s->state = STATE_ESTABLISHED;
        int size = 16 << 20;
        ::setsockopt(s->ports[0].socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        struct sockaddr_in local = {};
        socklen_t length = sizeof local;
        ::getsockname(s->ports[0].socket, reinterpret_cast<sockaddr*>(&local), &length);
        std::thread receiver([s] { RecvRoutine(s, HandlePacket); });
        std::thread timer([s] {
            while (s->state.load() != STATE_CLOSED) {
                struct timeval now;
                TimeNowMono(&now);
                TimerPass(s, now);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const double cpu0 = CpuSeconds();
        const pid_t child = Blast(ntohs(local.sin_port));
        uint64_t delivered = 0;
        std::vector<uint8_t> buffer(1500);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds + 1);
        while (std::chrono::steady_clock::now() < end)
            if (RecvData(s, buffer.data(), 1500) > 0)
                ++delivered;
        ::waitpid(child, nullptr, 0);
        const double cpu = CpuSeconds() - cpu0;
        s->state = STATE_CLOSED;
        receiver.join();
        timer.join();
        SessionFree(s);
        g_Figures["receive_cpu_ns_per_packet"] = delivered ? cpu * 1e9 / delivered : 0;
        g_Figures["receive_delivered"] = static_cast<double>(delivered);
        state.counters["ns_cpu_per_packet"] = g_Figures["receive_cpu_ns_per_packet"];
        state.counters["delivered"] = static_cast<double>(delivered);
    }
}
BENCHMARK(BM_Receive_Session)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Receive_PlainRecvfrom(benchmark::State& state)
{
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        int size = 16 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        struct sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        struct timeval wait = {0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const double cpu0 = CpuSeconds();
        const pid_t child = Blast(ntohs(local.sin_port));
        uint64_t received = 0;
        uint8_t datagram[1500];
        std::vector<uint8_t> out(1500);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds + 1);
        while (std::chrono::steady_clock::now() < end) {
            struct sockaddr_storage from;
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n > 24) {
                std::memcpy(out.data(), datagram + 24, static_cast<size_t>(n - 24));
                benchmark::DoNotOptimize(out.data());
                ++received;
            }
        }
        ::waitpid(child, nullptr, 0);
        const double cpu = CpuSeconds() - cpu0;
        ::close(fd);
        g_Figures["plain_cpu_ns_per_packet"] = received ? cpu * 1e9 / received : 0;
        state.counters["ns_cpu_per_packet"] = g_Figures["plain_cpu_ns_per_packet"];
        state.counters["received"] = static_cast<double>(received);
    }
}
BENCHMARK(BM_Receive_PlainRecvfrom)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// GenerateAck over 8 channels with a 256-bit bitmap and 1024 bytes of loss words, then ProcAck
// of that body at a sender whose 8 channel buffers (and session buffer) hold 32768 packets.
void BM_Ack_GenerateAndProcess(benchmark::State& state)
{
    testing::SessionPtr rx = testing::QueueOnlySession({0, 0, 0, 0, 0, 0, 0, 0}, 32768, true);
    for (uint32_t n = 0; n < 300; ++n) {
        if (n % 7 == 3)
            continue;
        Pack* p = PackNew(16, n, n);
        p->type = PACK_DATA;
        p->payloadOffset = kStagingSize;
        SessionInsertPacket(rx.get(), p);
    }
    for (int c = 0; c < 8; ++c) {
        for (uint32_t n = 0; n < 40; ++n)
            LossListInsert(&rx->channels[c], 1000 + 4 * n, 1000 + 4 * n + 1);
        rx->channels[c].echoOffset = -10000;  // echo times 10 s back: no resends while it runs
    }
    testing::SessionPtr tx = testing::QueueOnlySession({0, 0, 0, 0, 0, 0, 0, 0}, 32768, true);
    for (int c = 0; c < 8; ++c) {
        for (uint32_t i = 0; i < 32768; ++i) {
            Pack* p = PackNew(16, i, c * 32768 + i);
            p->type = PACK_DATA;
            p->chanIndex = static_cast<uint8_t>(c);
            p->payloadOffset = kStagingSize;
            PackRef(p);
            if (c == 0)
                SndBufferAppendPack(tx->sndBuffer, p);
            SndBufferAppendPack(tx->channels[c].sndBuffer, p);
            PackRelease(p);
        }
        tx->channels[c].minRtt = 10000;
    }
    Pack* probe = GenerateAck(rx.get());
    size_t length = probe->payloadLength;
    PackFree(probe);
    uint16_t serial = 1;
    for (auto _ : state) {
        Pack* ack = GenerateAck(rx.get());
        PackRef(ack);
        PutU16(PackPayload(ack), serial++);
        if (serial == 0)
            serial = 1;
        ProcAck(tx.get(), ack);
        PackRelease(ack);
        for (int p = 0; p < tx->portCount; ++p) {
            std::vector<testing::Queued> queued = testing::Drain(tx->ports[p]);
            testing::ReleaseAll(queued);
        }
    }
    state.counters["ack_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_Ack_GenerateAndProcess)->Unit(benchmark::kNanosecond);

} // namespace
} // namespace zltp

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    auto& f = zltp::g_Figures;
    if (f.count("receive_cpu_ns_per_packet") && f.count("plain_cpu_ns_per_packet") && f["plain_cpu_ns_per_packet"] > 0)
        std::printf("receive CPU per packet, ours / plain recvfrom: %.2f (goal <= 2.5; delivered %.0f)\n",
                    f["receive_cpu_ns_per_packet"] / f["plain_cpu_ns_per_packet"], f["receive_delivered"]);
    benchmark::Shutdown();
    return 0;
}
