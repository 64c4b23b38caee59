// Reliable transport library: the send path and FEC beside plain peers in the same run.
//
//   SendData of 1316-byte writes, one channel, no pacing or FEC, to a sink in another process
//       vs a plain sendto loop of the same 1340-byte datagrams (Mbit/s)
//   CPU (utime + stime) per Mbit/s at 100 Mbit/s offered, both ways
//   wire rate paced at 12500000 B/s with 150 Mbit/s offered vs the configured rate
//   AncGroupInterleaved of 10 × 1400 B at r 0.2 vs a plain 64-bit-word XOR of the same groups
//   FecOnAnc rebuilding 1 of 4 members, and the 10-packet cascade, vs a plain XOR of the
//       present payloads (MB/s rebuilt)
//
// A fake acker keeps the send buffers from filling. System calls per data packet: at most one
// sendmmsg per run of queued datagrams (one send-to each where a test's send-to is counted);
// allocations per data packet: its one Pack record (repairs add one each). Ratios are
// printed at the end as ours / peer for throughput, ours / peer for CPU.
#include "fec/Anc.h"
#include "fec/FecReceive.h"
#include "fec/PacketBucket.h"
#include "platform/Socket.h"
#include "send/Send.h"
#include "send/SndBuffer.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "wire/AncOption.h"
#include "wire/Pack.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zltp {
namespace {

// Results of the fixed-rate benchmarks, keyed by the full label text that Finalize prints after
// the ratios. A rerun of the same benchmark overwrites its entry.
std::map<std::string, double> g_Figures;

// A sink in a child process draining a UDP socket on 127.0.0.1.
struct Sink {
    pid_t child = -1;
    // The address the kernel gave the socket. The Sender copies it as its channel's peer, and the
    // plain loops send to it directly.
    struct sockaddr_storage address;
    Sink()
    {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Port 0 lets the kernel pick a free port, which getsockname reads back below. The bind
        // comes before the fork, so datagrams sent before the child first runs wait in the socket
        // instead of being refused.
        MakeSockAddr(0, "127.0.0.1", 0, &address);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(sockaddr_in));
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        int size = 16 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // The child inherits the bound socket and the parent closes its own copy. Because draining
        // happens in another process, its cost stays out of CpuSeconds, which measures this
        // process.
        child = ::fork();
        if (child == 0) {
            char buffer[2048];
            for (;;)
                if (::recv(fd, buffer, sizeof buffer, 0) < 0 && errno != EINTR)
                    _exit(0);
        }
        ::close(fd);
    }
    ~Sink()
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
};

// A session put into the established state by hand, with one connected channel aimed at the sink,
// so no handshake runs. The port is set up before the channel because ChannelInit is given a
// pointer to it.
struct Sender {
    Session* session;
    // The rate is in bytes per second: 12500000 is 100 Mbit/s. The default of 0 is what the
    // unpaced benchmarks use.
    explicit Sender(const Sink& sink, int32_t rate = 0)
    {
        session = SessionNew(nullptr);
        session->sndBufferSize = 8192;
        SessionInitBuffers(session);
        session->state = STATE_ESTABLISHED;
        session->portRateDefault = rate;
        InitPort(session, 0, nullptr, "127.0.0.1", 0, 0, 0);
        session->portCount = 1;
        Channel* channel = &session->channels[0];
        ChannelInit(channel, session, &session->ports[0], 0);
        channel->state = CHANNEL_CONNECTED;
        std::memcpy(&channel->peerAddress, &sink.address, sizeof sink.address);
        session->channelCount = 1;
        ChannelsSortByPriority(session);
    }
    ~Sender() { SessionFree(session); }
    // The fake acker: everything sent but the last 64 is acknowledged.
    void Ack()
    {
        Channel& c = session->channels[0];
        // Sequence numbers are 31 bits wide, so the mask keeps the subtraction inside their range.
        // A counter of 100 gives 36; a counter of 10 wraps to 2147483594, which lies just behind 0
        // in the circle.
        SndBufferAck(c.sndBuffer, (c.dataCounter - 64) & 0x7FFFFFFF, KEY_SEQNO);
    }
    // Datagrams that left (queue drained).
    void Drain()
    {
        // This loop just watches the count and sleeps between looks, so something else has to be
        // emptying the queue while the caller waits here.
        while (session->ports[0].queue->count.load() > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
};

double CpuSeconds()
{
    // RUSAGE_SELF sums the user and system time of all threads in this process, so work done on a
    // session's own threads is included and the sink child is not.
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

void BM_Throughput_SendData(benchmark::State& state)
{
    // Declared before the sender so that it is destroyed after it: the receiving socket stays open
    // for as long as the session can send.
    Sink sink;
    Sender sender(sink);
    std::vector<uint8_t> data(1316, 0x47);
    int64_t bytes = 0;
    for (auto _ : state) {
        // One iteration is 64 writes, or 84224 payload bytes, followed by a single
        // acknowledgement. The plain loop uses the same batch size.
        for (int i = 0; i < 64; ++i)
            bytes += SendData(sender.session, data.data(), 1316);
        sender.Ack();
        // Keep the queue short: what is measured is what the sockets carried.
        while (sender.session->ports[0].queue->count.load() > 256)
            std::this_thread::yield();
    }
    // The loop above leaves at most about 256 datagrams queued when timing ends, a small error
    // against the bytes already counted. They are let out here before the session is freed.
    sender.Drain();
    state.SetBytesProcessed(bytes);
    // kIsRate divides the megabits by the elapsed time, which is wall time because of UseRealTime
    // below.
    state.counters["Mbit/s"] = benchmark::Counter(bytes * 8.0 / 1e6, benchmark::Counter::kIsRate);
}
// UseRealTime adds "/real_time" to the reported name, and Finalize looks the rate up under that
// full name. Renaming the function or dropping the option makes the printed ratio 0 unless the
// lookup is changed too.
BENCHMARK(BM_Throughput_SendData)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Throughput_PlainSendto(benchmark::State& state)
{
    Sink sink;
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // 1340 bytes is the 1316-byte payload plus 24 bytes of header. The loop credits 1316 per
    // datagram, so both sides are compared on payload.
    std::vector<uint8_t> datagram(1340, 0x47);
    int64_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i)
            if (::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&sink.address),
                         sizeof(sockaddr_in)) > 0)
                bytes += 1316;
    }
    ::close(fd);
    state.SetBytesProcessed(bytes);
    state.counters["Mbit/s"] = benchmark::Counter(bytes * 8.0 / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Throughput_PlainSendto)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One second at an offered rate: writes every millisecond; CPU per Mbit/s, or the wire rate.
void Offer(double mbit, const std::function<void(int)>& write, double* cpuPerMbit, double* wireMbit,
           const std::function<int64_t()>& wireBytes)
{
    // Rounds to whole writes per millisecond, so the real offer differs a little from the nominal
    // one. 100 Mbit/s is 9.498 writes, which becomes 9, or 94.752 Mbit/s; 150 is 14.248, which
    // becomes 14, or 147.392 Mbit/s.
    const int perMs = static_cast<int>(mbit * 1e6 / 8 / 1316 / 1000 + 0.5);
    const double cpu0 = CpuSeconds();
    const int64_t wire0 = wireBytes();
    const auto start = std::chrono::steady_clock::now();
    for (int ms = 1; ms <= 1000; ++ms) {
        write(perMs);
        // Deadlines are counted from the start and not from the last wake-up, so a late
        // millisecond is caught up and delays do not add up over the second.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
    }
    // The wire rate uses the time really taken, which exceeds one second if the writes fall
    // behind. The CPU figure is divided by the megabits offered after rounding, for example 94.752
    // at 9 writes per millisecond.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *cpuPerMbit = (CpuSeconds() - cpu0) / (perMs * 1000.0 * 1316 * 8 / 1e6);
    *wireMbit = (wireBytes() - wire0) * 8 / 1e6 / seconds;
}

// A running total that is not reset; Offer takes the difference between two readings. Access is
// atomic because sends may happen on a different thread from the one that reads it.
int64_t g_WireBytes = 0;
// Stands in for the session's send-to, passing the result through unchanged and adding the
// datagram bytes of successful sends. IP and UDP headers are not in the count.
int CountingSendto(int fd, const void* buffer, int length, const struct sockaddr* to, socklen_t toLength)
{
    int sent = SendtoRetry(fd, buffer, length, to, toLength);
    if (sent > 0)
        __atomic_add_fetch(&g_WireBytes, sent, __ATOMIC_RELAXED);
    return sent;
}

void BM_Offered100Mbit(benchmark::State& state)
{
    for (auto _ : state) {
        Sink sink;
        double ours = 0, peer = 0, wire = 0;
        {
            // The inner scope frees the session before the plain loop starts. CPU time is taken
            // for the whole process, so a session still alive would be charged to the peer.
            Sender sender(sink);
            std::vector<uint8_t> data(1316, 1);
            Offer(100, [&](int n) {
                for (int i = 0; i < n; ++i)
                    SendData(sender.session, data.data(), 1316);
                sender.Ack();
            }, &ours, &wire, [] { return int64_t(0); });
        }
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        std::vector<uint8_t> datagram(1340, 1);
        Offer(100, [&](int n) {
            for (int i = 0; i < n; ++i)
                ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&sink.address), sizeof(sockaddr_in));
        }, &peer, &wire, [] { return int64_t(0); });
        ::close(fd);
        state.counters["cpu_s_per_Mbit_ours"] = ours;
        state.counters["cpu_s_per_Mbit_peer"] = peer;
        // The key doubles as the printed label. A peer time of zero, possible with a coarse CPU
        // clock, gives 0 instead of a division by zero.
        g_Figures["CPU per Mbit/s at 100 Mbit/s, ours / plain loop (goal <= 1.5)"] = peer > 0 ? ours / peer : 0;
    }
}
// One iteration already lasts about two seconds, one for each Offer, so the library must not pick
// its own count.
BENCHMARK(BM_Offered100Mbit)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PacedWireRate(benchmark::State& state)
{
    for (auto _ : state) {
        Sink sink;
        Sender sender(sink, 12500000);
        // Must be in place before the first write, or those bytes would be missing from the wire
        // rate.
        sender.session->socketOps.sendto = CountingSendto;
        std::vector<uint8_t> data(1316, 1);
        double cpu = 0, wire = 0;
        Offer(150, [&](int n) {
            for (int i = 0; i < n; ++i)
                SendData(sender.session, data.data(), 1316);
            sender.Ack();
        }, &cpu, &wire, [] { return __atomic_load_n(&g_WireBytes, __ATOMIC_RELAXED); });
        state.counters["wire_Mbit/s"] = wire;
        // The configured 12500000 B/s equals 100 Mbit/s, hence the divisor: 95 Mbit/s on the wire
        // gives 0.95. Change both together.
        g_Figures["Wire rate paced at 12500000 B/s, 150 Mbit/s offered / configured (goal 0.9-1.0)"] = wire / 100.0;
    }
}
BENCHMARK(BM_PacedWireRate)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Builds n data packets with sequence numbers from 0 and stream numbers from 1000. The caller
// holds a reference to each and must give it back with PackRelease.
std::vector<Pack*> Members(int n, uint32_t length)
{
    std::vector<Pack*> packets;
    for (int i = 0; i < n; ++i) {
        Pack* p = PackNew(1400, static_cast<uint32_t>(i), static_cast<uint32_t>(1000 + i));
        p->type = PACK_DATA;
        p->payloadOffset = kStagingSize;
        // Lengths run 1400, 1399, 1398, 1400 and so on, so the FEC code has to deal with members
        // of unequal size.
        p->payloadLength = length - static_cast<uint32_t>(i % 3);
        std::memset(PackPayload(p), i * 17, p->payloadLength);
        PackRef(p);
        packets.push_back(p);
    }
    return packets;
}

void BM_FecEncode_Interleaved(benchmark::State& state)
{
    std::vector<Pack*> packets = Members(10, 1400);
    Pack* out[10];
    for (auto _ : state) {
        // The return value says how many entries of out were filled. Those repairs belong to this
        // loop, which frees them on every pass so that memory does not grow.
        const int made = AncGroupInterleaved(packets.data(), 10, out, 0.2f);
        for (int i = 0; i < made; ++i)
            PackFree(out[i]);
    }
    // Counts the nominal 14000 bytes, as the plain XOR does; the ten members really hold 13991.
    state.SetBytesProcessed(state.iterations() * 10 * 1400);
    for (Pack* p : packets)
        PackRelease(p);
}
BENCHMARK(BM_FecEncode_Interleaved);

void XorInto(uint64_t* out, const uint64_t* in, size_t words)
{
    for (size_t i = 0; i < words; ++i)
        out[i] ^= in[i];
}

void BM_FecEncode_PlainXor(benchmark::State& state)
{
    // 175 words of 8 bytes make one 1400-byte payload.
    std::vector<std::vector<uint64_t>> payloads(10, std::vector<uint64_t>(175, 0x1234));
    std::vector<uint64_t> repair(175);
    for (auto _ : state) {
        // The same three groups of four as the interleaved grouping.
        for (int j = 0; j < 3; ++j) {
            // The first member is copied and the other three are XORed in. The groups are 0 3 6 9,
            // then 1 4 7 0, then 2 5 8 1: the modulo wraps 10 and 11 round to members 0 and 1.
            std::memcpy(repair.data(), payloads[j].data(), 1400);
            for (int i = 1; i < 4; ++i)
                XorInto(repair.data(), payloads[(3 * i + j) % 10].data(), 175);
            // Keeps the compiler from dropping the XOR, whose result is not otherwise used.
            benchmark::DoNotOptimize(repair.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * 10 * 1400);
}
BENCHMARK(BM_FecEncode_PlainXor);

void BM_FecDecode_OneOfFour(benchmark::State& state)
{
    Session* session = SessionNew(nullptr);
    session->rcvBufferSize = 4096;
    SessionInitBuffers(session);
    session->fec = 1;
    // The channel gets no port, since packets are handed to the session directly and no socket is
    // involved.
    ChannelInit(&session->channels[0], session, nullptr, 0);
    session->channelCount = 1;
    std::vector<Pack*> members = Members(4, 1400);
    // Member 0 is left out, so it is the one packet of the group that the repair has to restore.
    for (int i = 1; i < 4; ++i)
        SessionInsertPacket(session, members[i]);
    int64_t rebuilt = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The repair is built afresh from all four members on each pass, with the timer paused so
        // that encoding is not counted as decoding.
        Pack* repair = AncBuild(kAncCapacity, members.data(), 4);
        PackRef(repair);
        state.ResumeTiming();
        FecOnAnc(session, repair);
        rebuilt += 1400;
        state.PauseTiming();
        // Takes the rebuilt member 0, stream number 1000, out of the receive buffer again. If it
        // stayed, the next pass would find the group complete and have nothing to rebuild.
        Pack* taken = RcvBufferTake(session->rcvBuffer, 1000, KEY_STREAM);
        PackRelease(taken);
        PackRelease(repair);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(rebuilt);
    for (Pack* p : members)
        PackRelease(p);
    SessionFree(session);
}
BENCHMARK(BM_FecDecode_OneOfFour);

void BM_FecDecode_PlainXor(benchmark::State& state)
{
    std::vector<std::vector<uint64_t>> payloads(4, std::vector<uint64_t>(175, 0x55));
    std::vector<uint64_t> repair(175);
    for (auto _ : state) {
        // Payload 0 plays the missing member, so three are XORed in. The repair keeps its value
        // from pass to pass, which does not matter because the cost does not depend on the
        // contents.
        for (int i = 1; i < 4; ++i)
            XorInto(repair.data(), payloads[i].data(), 175);
        benchmark::DoNotOptimize(repair.data());
    }
    // Counts the 1400 bytes rebuilt, not the 4200 read, to match the session benchmark.
    state.SetBytesProcessed(state.iterations() * 1400);
}
BENCHMARK(BM_FecDecode_PlainXor);

// Prints the usual console table while noting byte rates on the way, then adds the ratios once the
// benchmarks have finished.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // SetBytesProcessed produces this counter. Benchmarks that do not call it, such as the
            // fixed-rate ones, are passed over here and report through g_Figures.
            auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end())
                m_Rates[run.benchmark_name()] = found->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto ratio = [&](const char* ours, const char* peer) {
            // Looking up a name that did not run, for example because of a filter, inserts a rate
            // of 0. A missing benchmark on either side therefore prints as 0.00.
            double a = m_Rates[ours], b = m_Rates[peer];
            return b > 0 ? a / b : 0.0;
        };
        std::printf("\nRatios (ours / peer):\n");
        std::printf("  throughput SendData / plain sendto (goal >= 0.6): %.2f\n",
                    ratio("BM_Throughput_SendData/real_time", "BM_Throughput_PlainSendto/real_time"));
        std::printf("  FEC encode / plain XOR (goal >= 0.7): %.2f\n",
                    ratio("BM_FecEncode_Interleaved", "BM_FecEncode_PlainXor"));
        std::printf("  FEC decode 1 of 4 / plain XOR (goal >= 0.5): %.2f\n",
                    ratio("BM_FecDecode_OneOfFour", "BM_FecDecode_PlainXor"));
        for (const auto& figure : g_Figures)
            std::printf("  %s: %.2f\n", figure.first.c_str(), figure.second);
    }

private:
    std::map<std::string, double> m_Rates;
};

} // namespace
} // namespace zltp

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    zltp::RatioReporter reporter;
    // The reporter's Finalize runs inside this call, so the ratios are printed before it returns.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
