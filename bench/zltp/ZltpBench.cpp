// Reliable transport library: its port queue, NACK set and packet record beside plain peers
// in the same run, and the cost of the wire format on the packet path.
//
//   EventQueue hand-over between two threads   vs a mutex + condition-variable queue
//   SeqSet of 1600 numbers (the NACK list)      vs std::set<uint32_t> doing the same
//   PackNew/PackRelease on 4 threads            vs malloc/free (shows the global packet mutex)
//   PackHeaderWrite + PackParse of a 1400-byte data packet (with the datagram's copy), ns
//   an 8-channel ACK built and walked, ns
//   CipherEncrypt/CipherDecrypt of 1472- and 1340-byte datagrams vs bare EVP_EncryptUpdate
//   SessionInsertPacket + RcvBufferTake, in order and with 1 % holes, vs a std::map reorder buffer
//
// At the end the ratios are printed as peer time / our time (above 1: ours is faster).
#include "crypto/Auth.h"
#include "crypto/Cipher.h"
#include "platform/EventQueue.h"
#include "platform/SeqSet.h"
#include "platform/Time.h"
#include "recv/RcvBuffer.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "wire/AckCodec.h"
#include "wire/Header.h"
#include "wire/Seq.h"
#include "wire/Pack.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <vector>

using namespace zltp;

namespace {

// ---- Hand-over between two threads ----------------------------------------------------------

class CvQueue {
public:
    // The queue stores the bare pointer and owns nothing. The notify comes while the lock is still
    // held, so each item costs one lock round and one wake-up call.
    void Push(void* value)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Items.push_back(value);
        m_NotEmpty.notify_one();
    }
    // Blocks without a time limit until there is an item, so a consumer must pop exactly as many
    // times as the producer pushes, or its thread never ends.
    void* Pop()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // The predicate is tested before sleeping and after each wake-up. That covers an item
        // pushed before the consumer got here as well as a spurious wake-up, so front() below
        // never sees an empty deque.
        m_NotEmpty.wait(lock, [this] { return !m_Items.empty(); });
        void* value = m_Items.front();
        m_Items.pop_front();
        return value;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_NotEmpty;
    std::deque<void*> m_Items;
};

// Items handed over per iteration. The type is intptr_t because the loop counters themselves are
// cast to void* and serve as the items.
const intptr_t kHandOver = 20000;

// Processor time of the whole process (both threads of a hand-over), in ns.
double ProcessCpuNs()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Seconds are scaled by 1e9 and microseconds by 1e3, user and system time together: 1 s and
    // 500 us give 1,000,500,000 ns.
    return 1e9 * (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e3 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Call it after the timing loop, when state.iterations() is final; cpuStart is a ProcessCpuNs()
// reading from just before the loop. RatioReporter looks the counter up by this exact name, so a
// rename here must be made there too.
void SetCpuPerItem(benchmark::State& state, double cpuStart)
{
    state.counters["cpu_ns_per_item"] =
        (ProcessCpuNs() - cpuStart) / static_cast<double>(state.iterations() * kHandOver);
}

void BM_HandOver_EventQueue(benchmark::State& state)
{
    EventQueue* queue = EventQueueNew();
    const double cpuStart = ProcessCpuNs();
    for (auto _ : state) {
        // A new consumer per iteration puts the thread's start and join into the measured time.
        // The CvQueue benchmark does the same, so the ratio stays fair.
        std::thread consumer([queue] {
            intptr_t got = 0;
            // A pop that yields null is not counted but tried again, so the thread ends only after
            // 20000 non-null items.
            while (got < kHandOver)
                if (EventQueuePop(queue, nullptr, 100000))
                    ++got;
        });
        // Counting starts at 1 because 0 would be cast to a null pointer: the consumer would not
        // count it, would stay at 19999 and the join would never return.
        for (intptr_t i = 1; i <= kHandOver; ++i)
            EventQueuePushBack(queue, reinterpret_cast<void*>(i), 0);
        // The join ends the consumer's use of the queue before the next iteration's thread starts,
        // and before EventQueueFree after the last one.
        consumer.join();
    }
    SetCpuPerItem(state, cpuStart);
    state.SetItemsProcessed(state.iterations() * kHandOver);
    EventQueueFree(queue);
}
// Wall time is the measure here, since the benchmark thread's own processor time would leave out
// the consumer. The processor cost of both threads is reported by the separate counter.
BENCHMARK(BM_HandOver_EventQueue)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_HandOver_CvQueue(benchmark::State& state)
{
    CvQueue queue;
    const double cpuStart = ProcessCpuNs();
    for (auto _ : state) {
        std::thread consumer([&queue] {
            // Pop returns only with an item, so a plain count is enough and no null test is
            // needed.
            for (intptr_t got = 0; got < kHandOver; ++got)
                queue.Pop();
        });
        for (intptr_t i = 1; i <= kHandOver; ++i)
            queue.Push(reinterpret_cast<void*>(i));
        consumer.join();
    }
    SetCpuPerItem(state, cpuStart);
    state.SetItemsProcessed(state.iterations() * kHandOver);
}
BENCHMARK(BM_HandOver_CvQueue)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- NACK set of 1600 numbers ------------------------------------------------------------------
// One round as a session uses it: the bitmap and loss reports insert 1600 missing numbers
// (every other number, across the 31-bit wrap, out of order in runs), the timer lists them,
// and the ordered point moves on in 16 steps of 200, listing again after each.

const uint32_t kNackBase = 0x7FFFFC00;
std::vector<uint32_t> NackNumbers()
{
    std::vector<uint32_t> numbers;
    // The highest run comes first: run 0 gives offsets 3000 to 3198 from the base, run 15 gives 0
    // to 198, ascending within a run. The base lies 1024 below 2^31, so offset 1022 is 0x7FFFFFFE
    // and offset 1024 wraps to 0.
    for (uint32_t run = 0; run < 16; ++run)
        for (uint32_t i = 0; i < 100; ++i)
            numbers.push_back((kNackBase + 2 * ((15 - run) * 100 + i)) & kSeqMask);
    return numbers;
}

// Order for the std peers, taken from SeqCmp. A plain < would sort the wrapped numbers 0, 2, 4
// ahead of 0x7FFFFC00, and lower_bound would then cut the set in the wrong place.
struct SeqLess {
    bool operator()(uint32_t a, uint32_t b) const { return SeqCmp(a, b) < 0; }
};

void BM_NackSet_SeqSet(benchmark::State& state)
{
    const std::vector<uint32_t> numbers = NackNumbers();
    // Room for the whole set, so no listing is cut short by the output size.
    std::vector<uint32_t> out(1600);
    SeqSet* set = SeqSetNew();
    size_t listed = 0;
    for (auto _ : state) {
        for (uint32_t n : numbers)
            SeqSetInsert(set, n);
        listed += static_cast<size_t>(SeqSetCopyOut(set, kSeqSetFromFirst, out.data(), 1600));
        for (uint32_t step = 1; step <= 16; ++step) {
            SeqSetEraseBefore(set, (kNackBase + 200 * step) & kSeqMask);
            listed += static_cast<size_t>(SeqSetCopyOut(set, kSeqSetFromFirst, out.data(), 1600));
        }
    }
    benchmark::DoNotOptimize(listed);
    SeqSetFree(set);
}
BENCHMARK(BM_NackSet_SeqSet)->Unit(benchmark::kMicrosecond);

void BM_NackSet_StdSet(benchmark::State& state)
{
    const std::vector<uint32_t> numbers = NackNumbers();
    std::vector<uint32_t> out(1600);
    std::set<uint32_t, SeqLess> set;
    size_t listed = 0;
    // Lists from the lowest number up and stops when out is full, the same job SeqSetCopyOut is
    // given in the other benchmark.
    auto copyOut = [&] {
        size_t n = 0;
        for (auto it = set.begin(); it != set.end() && n < out.size(); ++it)
            out[n++] = *it;
        return n;
    };
    for (auto _ : state) {
        for (uint32_t n : numbers)
            set.insert(n);
        listed += copyOut();
        // Only every other number is present, so a step of 200 removes 100 of them: step 1 drops
        // offsets 0 to 198 and leaves 1500. Step 16 cuts at offset 3200, past the last one at
        // 3198, so the set is empty again for the next iteration. One iteration lists 1600 + 1500
        // + ... + 0 = 13600 numbers.
        for (uint32_t step = 1; step <= 16; ++step) {
            set.erase(set.begin(), set.lower_bound((kNackBase + 200 * step) & kSeqMask));
            listed += copyOut();
        }
    }
    benchmark::DoNotOptimize(listed);
}
BENCHMARK(BM_NackSet_StdSet)->Unit(benchmark::kMicrosecond);

// ---- Packet records on 4 threads -------------------------------------------------------------

void* volatile g_Sink;

void BM_Records_Pack(benchmark::State& state)
{
    for (auto _ : state) {
        Pack* pack = PackNew(1400, 0, 0);
        // This is the reference that PackRelease gives back below. A record left alive would show
        // in PackLiveCount at the end of main and turn the exit status to 1.
        PackRef(pack);
        g_Sink = pack;
        PackRelease(pack);
    }
}
// Four threads run the loop at once, each with its own records, so what they contend for is the
// shared state behind PackNew and PackRelease.
BENCHMARK(BM_Records_Pack)->Threads(4)->UseRealTime();

void BM_Records_Malloc(benchmark::State& state)
{
    for (auto _ : state) {
        void* record = std::malloc(sizeof(Pack) + 1400);
        // The store to a volatile pointer keeps the compiler from removing the malloc/free pair,
        // whose memory is never used.
        g_Sink = record;
        std::free(record);
    }
}
BENCHMARK(BM_Records_Malloc)->Threads(4)->UseRealTime();

// ---- Wire format ------------------------------------------------------------------------------

std::unique_ptr<Session> BenchSession()
{
    // Created with plain new and destroyed by the unique_ptr's delete, unlike the sessions below
    // that pair SessionNew with SessionFree.
    std::unique_ptr<Session> session(new Session());
    session->payloadSize = 1400;
    session->echoWindow = 5000;
    session->sessionId = 0x12345678;
    session->extended = 1;
    TimeNowMono(&session->startTime);
    return session;
}

void BM_HeaderWriteCopyParse(benchmark::State& state)
{
    auto session = BenchSession();
    Channel channel{};
    Pack* out = PackNew(1400, 7, 7);
    out->type = PACK_DATA;
    out->payloadOffset = kStagingSize;
    out->payloadLength = 1400;
    std::memset(PackPayload(out), 0x47, 1400);
    Pack* in = PackNew(1400, 0, 0);
    struct timeval now;
    // The clock is read once, outside the loop, so its cost is not counted as part of writing a
    // header.
    TimeNowMono(&now);
    for (auto _ : state) {
        // The header is written anew in each iteration while the payload stays as filled above.
        // This must precede the copy, which takes the datagram as it stands on the wire side of
        // the record.
        PackHeaderWriteAt(session.get(), out, &channel, 0, now);
        // As the receive path has it: the datagram read into a record of its own.
        std::memcpy(PackStaging(in), PackWireStart(out), PackWireLength(out));
        benchmark::DoNotOptimize(PackParse(in, static_cast<int>(PackWireLength(out))));
    }
    PackFree(out);
    PackFree(in);
}
BENCHMARK(BM_HeaderWriteCopyParse);

void BM_Ack8ChannelsBuildAndWalk(benchmark::State& state)
{
    std::vector<uint8_t> body(1400);
    uint8_t bits[32];
    std::memset(bits, 0xA5, sizeof bits);
    uint64_t sum = 0;
    for (auto _ : state) {
        AckWriter writer(body.data(), body.size());
        writer.Head(7, 1000);
        // The length is in bits: 256 bits are the 32 bytes of the array.
        writer.Bitmap(1001, bits, 256);
        for (uint8_t c = 0; c < 8; ++c)
            writer.Report(c, AckReport{20, 0, 1000, 30000, 3, 400, 1, 2, 1250000, 55555});
        for (uint8_t c = 0; c < 8; ++c) {
            // Each channel gets eight ranges between LossBegin and LossEnd. An even k gives a
            // single number (k = 2: 200 to 200), an odd k a run (k = 3: 300 to 305), so a channel
            // adds 4 * 5 = 20 to the sum when walked.
            writer.LossBegin(c);
            for (uint32_t k = 0; k < 8; ++k)
                writer.LossAdd(100 * k, 100 * k + (k & 1) * 5);
            writer.LossEnd();
        }
        // The reader gets the length written, not the buffer's size, since the bytes behind the
        // last block are not part of the ACK.
        AckReader reader(body.data(), writer.Length());
        AckHead head;
        reader.Head(&head);
        AckBlock block;
        while (reader.Next(&block)) {
            if (block.type == ACK_BLOCK_BITMAP) {
                uint32_t base, count;
                const uint8_t* b;
                // Bits are read lowest first within a byte: bit 10 is bit 2 of byte 1, which is
                // set in 0xA5.
                if (AckReadBitmap(block, &base, &b, &count))
                    for (uint32_t i = 0; i < count; ++i)
                        sum += (b[i / 8] >> (i % 8)) & 1;
            } else if (block.type == ACK_BLOCK_REPORT) {
                AckReport r;
                if (AckReadReport(block, &r))
                    sum += r.echoTime;
            } else {
                // Everything that is neither bitmap nor report is walked as a loss block. That
                // holds because the writer above adds only these three kinds; a new kind needs a
                // branch of its own.
                AckLossReader loss(block);
                uint32_t first, last;
                while (loss.Next(&first, &last))
                    sum += last - first;
            }
        }
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Ack8ChannelsBuildAndWalk);

// ---- Datagram encryption ----------------------------------------------------------------------

void BM_Encipher_Library(benchmark::State& state)
{
    Session* session = SessionNew(nullptr);
    zltpv3_authorization(reinterpret_cast<zltpv3_session*>(session), 1, 1, "secret", nullptr);
    const int length = static_cast<int>(state.range(0));
    std::vector<uint8_t> plain(static_cast<size_t>(length), 0x47), wire(plain.size());
    Pack* record = PackNew(1400, 0, 0);
    for (auto _ : state) {
        SessionEncipher(session, plain.data(), length, wire.data());
        SessionDecipher(session, wire.data(), length, record);
    }
    // Each iteration handles the datagram twice, once in each direction, hence the factor 2.
    state.SetBytesProcessed(state.iterations() * 2 * length);
    PackFree(record);
    SessionFree(session);
}
BENCHMARK(BM_Encipher_Library)->Arg(1472)->Arg(1340);

void BM_Encipher_BareEvp(benchmark::State& state)
{
    const uint8_t key[16] = {1, 2, 3};
    EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(encrypt, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_DecryptInit_ex(decrypt, EVP_aes_128_ecb(), nullptr, key, nullptr);
    // With padding on, EVP_DecryptUpdate would hold back the last block until a final call, and
    // the loop makes none. Off, each update yields all the whole blocks it was given.
    EVP_CIPHER_CTX_set_padding(encrypt, 0);
    EVP_CIPHER_CTX_set_padding(decrypt, 0);
    // 1472 bytes are exactly 92 blocks of 16. 1340 bytes are 83 blocks (1328 bytes) and 12 over,
    // and length & ~15 leaves those 12 out.
    const int length = static_cast<int>(state.range(0));
    std::vector<uint8_t> plain(static_cast<size_t>(length), 0x47), wire(plain.size()), back(plain.size());
    for (auto _ : state) {
        int n = 0;
        // The same bytes as whole blocks (the library XORs the tail of fewer than 16).
        EVP_EncryptUpdate(encrypt, wire.data(), &n, plain.data(), length & ~15);
        EVP_DecryptUpdate(decrypt, back.data(), &n, wire.data(), length & ~15);
    }
    state.SetBytesProcessed(state.iterations() * 2 * length);
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
}
BENCHMARK(BM_Encipher_BareEvp)->Arg(1472)->Arg(1340);

// ---- Reordering received packets ---------------------------------------------------------------
// Batches of 256 data packets placed and then taken in order; with holes, every hundredth
// number never arrives and is passed over. The records are made once; each keeps an extra
// reference so the taking does not free it. The arrival time is the receive thread's (taken
// once per datagram as it is handled), passed in, as the std::map peer takes none.

const int kBatch = 256;

// The caller owns the reference taken for each record and must release all of them after its loop.
std::vector<Pack*> ReorderPackets()
{
    std::vector<Pack*> packs;
    for (int i = 0; i < kBatch; ++i) {
        Pack* pack = PackNew(16, 0, 0);
        pack->type = PACK_DATA;
        pack->payloadOffset = kStagingSize;
        PackRef(pack);
        packs.push_back(pack);
    }
    return packs;
}

void BM_Reorder_Session(benchmark::State& state)
{
    const bool holes = state.range(0) != 0;
    Session* session = SessionNew(nullptr);
    SessionInitBuffers(session);
    ChannelInit(&session->channels[0], session, nullptr, 0);
    session->channelCount = 1;
    std::vector<Pack*> packs = ReorderPackets();
    uint32_t next = 0;
    for (auto _ : state) {
        const uint32_t now = MsSince(&session->startTime);
        // i picks the record, next its number, and next runs on from batch to batch. A skipped
        // number still advances both: with holes the first batch (0 to 255) misses 99 and 199 and
        // inserts 254 packets, the second (256 to 511) misses 299, 399 and 499.
        for (int i = 0; i < kBatch; ++i, next = SeqNext(next)) {
            if (holes && next % 100 == 99)
                continue;
            Pack* pack = packs[static_cast<size_t>(i)];
            pack->seqno = pack->streamSeqno = next;
            // Set before the insert, so the channel's highest number already equals the packet's
            // own; after a hole it goes from 98 straight to 100.
            session->channels[0].highestSeqno = next;
            SessionInsertPacketAt(session, pack, now);
        }
        // Asking for the first packet present, not for the next number, is what passes over the
        // holes. RcvBufferFirst and RcvBufferTake each return a pack that is released here once,
        // and the number is copied out before the first of these releases.
        while (Pack* first = RcvBufferFirst(session->rcvBuffer)) {
            uint32_t s = first->streamSeqno;
            PackRelease(first);
            PackRelease(RcvBufferTake(session->rcvBuffer, s, KEY_STREAM));
        }
    }
    // Counts the numbers gone through, holes included; the std::map peer counts the same way.
    state.SetItemsProcessed(state.iterations() * kBatch);
    for (Pack* pack : packs)
        PackRelease(pack);
    SessionFree(session);
}
BENCHMARK(BM_Reorder_Session)->Arg(0)->Arg(1);

void BM_Reorder_StdMap(benchmark::State& state)
{
    const bool holes = state.range(0) != 0;
    // Holds bare pointers and takes no references, so erasing an entry leaves its record to the
    // vector.
    std::map<uint32_t, Pack*, SeqLess> buffer;
    std::vector<Pack*> packs = ReorderPackets();
    uint32_t next = 0;
    size_t taken = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i, next = SeqNext(next)) {
            if (holes && next % 100 == 99)
                continue;
            buffer.emplace(next, packs[static_cast<size_t>(i)]);
        }
        while (!buffer.empty()) {
            buffer.erase(buffer.begin());
            ++taken;
        }
    }
    benchmark::DoNotOptimize(taken);
    state.SetItemsProcessed(state.iterations() * kBatch);
    for (Pack* pack : packs)
        PackRelease(pack);
}
BENCHMARK(BM_Reorder_StdMap)->Arg(0)->Arg(1);

// ---- Ratios -----------------------------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps one time per benchmark name for PrintRatios, then lets the console reporter print the
    // runs as usual.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            // With repetitions the median stands for the benchmark, else its one run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Drops the other aggregates, such as mean and standard deviation, which would
            // otherwise overwrite the stored time.
            if (run.run_type != Run::RT_Iteration && !median)
                continue;
            // Function name and arguments only, as in "BM_Encipher_Library/1472". The real-time
            // and thread-count suffixes are separate fields of run_name, so PrintRatios can ask
            // for plain "BM_Records_Pack".
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            // Once a median is stored, a single run must not replace it. The other way round, a
            // median does overwrite the single runs that came before it.
            if (run.run_type == Run::RT_Iteration && m_Medians.count(name))
                continue;
            if (median)
                m_Medians.insert(name);
            // The time per iteration in the benchmark's own unit. Both sides of a ratio must
            // therefore be registered with the same Unit, or the ratio is off by a factor of 1000
            // or more.
            m_Times[name] = run.GetAdjustedRealTime();
            auto cpu = run.counters.find("cpu_ns_per_item");
            // Stored under a "/cpu" key, so a processor-time ratio goes through the same lookup as
            // a wall-time one.
            if (cpu != run.counters.end())
                m_Times[name + "/cpu"] = cpu->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Call it after the benchmarks have run. The names must match the registered functions and
    // arguments exactly, as a misspelt one just prints no line. The goals are text only and do not
    // affect the exit status.
    void PrintRatios() const
    {
        std::printf("\n");
        Ratio("EventQueue hand-over, time (goal >= 1.0)", "BM_HandOver_CvQueue", "BM_HandOver_EventQueue");
        Ratio("EventQueue hand-over, processor (goal >= 1.0)", "BM_HandOver_CvQueue/cpu",
              "BM_HandOver_EventQueue/cpu");
        Ratio("SeqSet of 1600 numbers (goal >= 1.0)", "BM_NackSet_StdSet", "BM_NackSet_SeqSet");
        Ratio("PackNew/PackRelease on 4 threads (reported)", "BM_Records_Malloc", "BM_Records_Pack");
        Ratio("encipher+decipher 1472 bytes (goal >= 0.9)", "BM_Encipher_BareEvp/1472", "BM_Encipher_Library/1472");
        Ratio("encipher+decipher 1340 bytes (goal >= 0.9)", "BM_Encipher_BareEvp/1340", "BM_Encipher_Library/1340");
        Ratio("insert+take in order (goal >= 1.0)", "BM_Reorder_StdMap/0", "BM_Reorder_Session/0");
        Ratio("insert+take with 1 % holes (goal >= 1.0)", "BM_Reorder_StdMap/1", "BM_Reorder_Session/1");
    }

private:
    void Ratio(const char* what, const char* peer, const char* ours) const
    {
        auto p = m_Times.find(peer);
        auto o = m_Times.find(ours);
        // A benchmark left out by a filter, or one that failed, has no entry, and its ratio is
        // skipped. The last test prevents a division by zero.
        if (p == m_Times.end() || o == m_Times.end() || o->second <= 0)
            return;
        // Peer over ours: 300 against 200 prints 1.50.
        std::printf("ratio %-45s %6.2f  (peer %.4g, ours %.4g)\n", what, p->second / o->second,
                    p->second, o->second);
    }

    std::map<std::string, double> m_Times;
    // Names whose entry in m_Times is a median.
    std::set<std::string> m_Medians;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows from argv, so whatever is left besides the
    // program name is an error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    // Every record made by the benchmarks must be gone by now; one still alive makes the run fail,
    // whatever the timings were.
    return PackLiveCount() == 0 ? 0 : 1;
}
