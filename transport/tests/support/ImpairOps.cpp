/*
 * Stands in for create, close, bind and send-to in a session's socket table and decides the fate
 * of each datagram sent. ImpairSendto picks the fate under one mutex, records it, and then either
 * sends at once or puts the datagram in a held list, which a single thread, started on demand,
 * empties as datagrams fall due. Both routes end in SystemSend, where transient errors and stalled
 * sockets are played out. All state sits in one Harness keyed by descriptor, and the mutex is
 * released around each such send.
 */
#include "support/ImpairOps.h"

#include "platform/Socket.h"
#include "wire/Header.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <thread>
#include <unistd.h>

namespace zltp {
namespace testing {

namespace {

int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The SplitMix64 step: unsigned wraparound is intended, and each stage is reversible, so different
// inputs never give the same output.
uint64_t SplitMix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Kept per descriptor number. The key stays empty until bind, and an empty key matches no profile,
// so an unbound socket uses the fallback.
struct SocketState {
    std::string key;
    uint64_t ordinal = 0;
    bool bad = false;          // Gilbert-Elliott state
    int transientLeft = -1;    // -1: not yet taken from the profile
    int pipeRead = -1;         // stalled: the pipe's read end
    int64_t rateLastUs = 0;    // rate stage: when the last datagram leaves the link
    size_t rateHeld = 0;       //   and how many wait for it
    ImpairCounters counters;
};

struct Held {
    int fd;
    int64_t dueUs;
    int afterLeft;             // reorder: datagrams still to pass it; -1 none
    std::vector<uint8_t> bytes;
    struct sockaddr_storage to;
    socklen_t toLength;
    bool rated;                // waits in the rate stage
};

struct Harness {
    std::mutex mutex;
    std::condition_variable wake;
    ImpairProfile fallback;
    std::map<std::string, ImpairProfile> profiles;
    std::map<int, SocketState> sockets;
    std::deque<ImpairRecord> capture;
    size_t captureCapacity = 200000;
    std::deque<Held> held;     // in the order they were held
    std::thread thread;
    bool running = false;
    // The descriptor a held datagram is leaving on, outside the mutex: a close waits for it,
    // or the number could be reused by the next socket before the send.
    int sendingFd = -1;
    std::condition_variable sent;

    // Call with the mutex held: the reference points into state that SetProfile, SetDefault and
    // Reset change.
    const ImpairProfile& ProfileOf(const SocketState& state)
    {
        auto found = profiles.find(state.key);
        return found != profiles.end() ? found->second : fallback;
    }
    // Call with the mutex held. A destination too long for the record is left zeroed. Trimming is
    // a loop because the capacity may have been lowered since: from 200000 to 10, the next record
    // removes all but the last 10.
    void Record(int fd, SocketState& state, uint64_t ordinal, uint8_t fate, const void* bytes,
                int length, const struct sockaddr* to, socklen_t toLength)
    {
        ImpairRecord r;
        r.ordinal = ordinal;
        r.fd = fd;
        r.fate = fate;
        r.timeUs = NowUs();
        r.local = state.key;
        std::memset(&r.to, 0, sizeof r.to);
        if (to && toLength <= sizeof r.to)
            std::memcpy(&r.to, to, toLength);
        r.bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
        capture.push_back(std::move(r));
        while (capture.size() > captureCapacity)
            capture.pop_front();
    }
    // Call with the mutex held. The old thread must have been joined, as Reset does, since
    // assigning over a joinable thread ends the process.
    void Start()
    {
        if (running)
            return;
        running = true;
        thread = std::thread([this] { Run(); });
    }
    void Run();
};

Harness& H()
{
    static Harness* harness = new Harness;  // outlives every test and the threads' last calls
    return *harness;
}

// The system's send-to beneath SendtoRetry, with the injected transient errors; a stalled
// socket writes its pipe.
ssize_t SystemSend(int fd, const void* buffer, size_t length, int flags, const struct sockaddr* to,
                   socklen_t toLength)
{
    {
        std::lock_guard<std::mutex> lock(H().mutex);
        auto found = H().sockets.find(fd);
        if (found != H().sockets.end()) {
            SocketState& state = found->second;
            const ImpairProfile& profile = H().ProfileOf(state);
            // The count is loaded at the first send, when bind has already settled the profile.
            // With a count of 2, the first two attempts on the socket return -1 and the third goes
            // through.
            if (state.transientLeft < 0)
                state.transientLeft = profile.transientCount;
            if (profile.transientErrno != 0 && state.transientLeft > 0) {
                --state.transientLeft;
                errno = profile.transientErrno;
                return -1;
            }
            // A pipe cannot take sendto. Its ends are non-blocking, so a full pipe fails with
            // EAGAIN instead of blocking here with the mutex held.
            if (state.pipeRead >= 0)
                return ::write(fd, buffer, length);
        }
    }
    return ::sendto(fd, buffer, length, flags, to, toLength);
}

// Scans the held list, sends what is ready and sleeps until the earliest due time, at most 100 ms.
// The mutex is held except during a send, a spin or the wait.
void Harness::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (running) {
        const int64_t now = NowUs();
        int64_t next = now + 100000;
        for (auto it = held.begin(); it != held.end();) {
            // Ready when enough later datagrams have passed or when its time has come. An
            // afterLeft of -1 never reaches 0, so such a datagram leaves by time alone.
            if (it->afterLeft == 0 || it->dueUs <= now) {
                // Moved out and erased before unlocking, because sends and closes may change the
                // list meanwhile and invalidate the iterator.
                Held h = std::move(*it);
                it = held.erase(it);
                auto state = sockets.find(h.fd);
                if (state != sockets.end()) {
                    ++state->second.counters.leftLate;
                    if (h.rated && state->second.rateHeld > 0)
                        --state->second.rateHeld;
                }
                sendingFd = h.fd;
                lock.unlock();
                SendtoRetryVia(SystemSend, h.fd, h.bytes.data(), static_cast<int>(h.bytes.size()),
                               reinterpret_cast<const sockaddr*>(&h.to), h.toLength);
                lock.lock();
                sendingFd = -1;
                sent.notify_all();
                it = held.begin();  // the list may have changed meanwhile
                continue;
            }
            if (it->dueUs < next)
                next = it->dueUs;
            ++it;
        }
        const int64_t wait = next - NowUs();
        if (wait > 0 && wait < 2000) {
            // A rate stage's spacing is a few hundred microseconds: a timed wait would wake
            // late and stretch the train, so the last stretch is spun.
            lock.unlock();
            while (NowUs() < next)
                std::this_thread::yield();
            lock.lock();
            continue;
        }
        // Ends early when a datagram is newly held, when a reordered one has been passed often
        // enough, or on Reset.
        wake.wait_for(lock, std::chrono::microseconds(wait > 0 ? wait : 0));
    }
}

// No key exists before bind, so only the fallback profile can ask for a stalled socket. The
// library gets the pipe's write end; the harness owns the read end until ImpairClose or Reset
// closes it.
int ImpairCreate(int family)
{
    const ImpairProfile& profile = H().fallback;
    if (profile.stall) {
        int ends[2];
        if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
            return -1;
        std::lock_guard<std::mutex> lock(H().mutex);
        SocketState& state = H().sockets[ends[1]];
        state = SocketState();
        state.pipeRead = ends[0];
        return ends[1];
    }
    const int fd = SockCreate(family);
    if (fd >= 0) {
        std::lock_guard<std::mutex> lock(H().mutex);
        // Replaces whatever an earlier socket with the same number left, so ordinals and counters
        // start again at 0.
        H().sockets[fd] = SocketState();
    }
    return fd;
}

// The map entry stays, so counters can still be read after the close. Datagrams still held for the
// descriptor are discarded without counting as leftLate.
void ImpairClose(int fd)
{
    {
        std::unique_lock<std::mutex> lock(H().mutex);
        H().sent.wait(lock, [fd] { return H().sendingFd != fd; });
        auto found = H().sockets.find(fd);
        if (found != H().sockets.end()) {
            if (found->second.pipeRead >= 0)
                ::close(found->second.pipeRead);
            // Cleared so that Reset does not close the number again once something else may be
            // using it.
            found->second.pipeRead = -1;
        }
        for (auto it = H().held.begin(); it != H().held.end();)
            it = it->fd == fd ? H().held.erase(it) : it + 1;
    }
    SockCloseOp(fd);
}

// A stalled socket is a pipe and cannot be bound, so only its key is stored and success is
// reported.
int ImpairBind(int fd, const char* name, const char* address, uint16_t port, int family)
{
    bool stalled = false;
    {
        std::lock_guard<std::mutex> lock(H().mutex);
        stalled = H().sockets[fd].pipeRead >= 0;
        if (stalled)
            H().sockets[fd].key = std::string(address ? address : "") + ":" + std::to_string(port);
    }
    if (stalled)
        return 0;
    const int result = SockBind(fd, name, address, port, family);
    if (result == 0) {
        // The key is the address and port asked for (port 0: the one given).
        std::lock_guard<std::mutex> lock(H().mutex);
        H().sockets[fd].key = std::string(address ? address : "") + ":" + std::to_string(port);
    }
    return result;
}

// Tests the fates in a fixed order: failure, drop, rate and hold, then duplicate or plain send.
// Each call uses up one ordinal whatever its fate. Drops and overflows return the full length, as
// a network loses datagrams without telling the sender.
int ImpairSendto(int fd, const void* buffer, int length, const struct sockaddr* to, socklen_t toLength)
{
    std::unique_lock<std::mutex> lock(H().mutex);
    SocketState& state = H().sockets[fd];
    const ImpairProfile& p = H().ProfileOf(state);
    const uint64_t n = state.ordinal++;
    ++state.counters.offered;
    // This datagram passes the ones held for reordering; a held one that then leaves must not
    // overtake it, so one that goes out now is counted once it is on the wire.
    auto passed = [fd] {
        // With a reorderCount of 2, the first later datagram on the same descriptor takes it to 1
        // and the second to 0, which wakes the thread to send it.
        for (Held& h : H().held)
            if (h.fd == fd && h.afterLeft > 0 && --h.afterLeft == 0)
                H().wake.notify_one();
    };
    // A failed, dropped or overflowing datagram has no send to wait for, so it counts as having
    // passed right away.
    auto finish = [&](uint8_t fate) {
        H().Record(fd, state, n, fate, buffer, length, to, toLength);
        if (fate == FATE_FAILED || fate == FATE_DROPPED || fate == FATE_OVERFLOW)
            passed();
    };
    if (p.failErrno != 0 && n >= p.failFrom) {
        ++state.counters.failed;
        finish(FATE_FAILED);
        errno = p.failErrno;
        return -1;
    }
    bool drop = p.dropOrdinals.count(n) != 0;
    for (const auto& outage : p.outages)
        drop = drop || (n >= outage.first && n <= outage.second);
    // The predicate is asked only when the bytes hold at least a short header and fit the
    // 1500-byte record. The copy is freed in every case, or LivePackCheck would fail the test.
    if (p.dropIf && length >= static_cast<int>(kHeaderShort) && length <= 1500) {
        Pack* copy = PackNew(1500, 0, 0);
        std::memcpy(PackStaging(copy), buffer, static_cast<size_t>(length));
        if (PackParse(copy, length) == 0 && p.dropIf(*copy))
            drop = true;
        PackFree(copy);
    }
    drop = drop || ImpairUniform(p.seed, n, 1) < p.drop;
    // The state moves on once per datagram, even one already dropped, so bursts depend only on
    // seed and ordinal. While bad, a draw of 0.3 against a badToGood of 0.25 stays bad; with the
    // default of 1 a burst lasts one datagram.
    if (p.goodToBad > 0) {
        state.bad = state.bad ? ImpairUniform(p.seed, n, 2) >= p.badToGood
                              : ImpairUniform(p.seed, n, 2) < p.goodToBad;
        drop = drop || state.bad;
    }
    if (drop) {
        ++state.counters.dropped;
        finish(FATE_DROPPED);
        return length;
    }
    const bool reorder = ImpairUniform(p.seed, n, 5) < p.reorder;
    // Jitter only adds: delayUs 1000, jitterUs 500 and a draw of 0.5 give 1250.
    const uint32_t delay = p.delayUs + static_cast<uint32_t>(ImpairUniform(p.seed, n, 4) * p.jitterUs);
    const int64_t now = NowUs();
    int64_t due = now + (reorder ? static_cast<int64_t>(p.reorderUs) : 0) + delay;
    bool rated = false;
    if (p.rateBytesPerSecond > 0) {
        if (state.rateHeld >= p.rateQueue) {
            ++state.counters.overflow;
            finish(FATE_OVERFLOW);
            return length;
        }
        // 1250 bytes at 1250000 bytes per second take 1000 µs. If the last one leaves at 5000 and
        // it is now 5200, this one leaves at 6000 and its due time moves by 800. After an idle
        // spell it leaves now, and unused time is not saved up.
        const int64_t spacing = static_cast<int64_t>(length) * 1000000 / static_cast<int64_t>(p.rateBytesPerSecond);
        const int64_t leaves = state.rateLastUs + spacing > now ? state.rateLastUs + spacing : now;
        state.rateLastUs = leaves;
        // Behind datagrams still waiting (even late ones): never overtake them.
        rated = leaves > now || state.rateHeld > 0;
        due += leaves - now;
    }
    if (delay > 0 || reorder || rated) {
        // The list is shared by all sockets. Rated datagrams may fill rateQueue places beyond
        // maxHeld, by default 5120 in all, while others are refused from 1024.
        if (H().held.size() >= p.maxHeld + (rated ? p.rateQueue : 0)) {
            ++state.counters.overflow;
            finish(FATE_OVERFLOW);
            return length;
        }
        Held h;
        h.fd = fd;
        h.dueUs = due;
        // Without a count it must be -1, since 0 would let the datagram leave at once instead of
        // after reorderUs.
        h.afterLeft = reorder && p.reorderCount > 0 ? p.reorderCount : -1;
        h.rated = rated;
        if (rated)
            ++state.rateHeld;
        h.bytes.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
        std::memset(&h.to, 0, sizeof h.to);
        std::memcpy(&h.to, to, toLength <= sizeof h.to ? toLength : sizeof h.to);
        h.toLength = toLength;
        passed();  // before this one joins the held
        H().held.push_back(std::move(h));
        ++state.counters.held;
        finish(FATE_HELD);
        H().Start();
        H().wake.notify_one();
        return length;
    }
    const bool twice = ImpairUniform(p.seed, n, 3) < p.duplicate;
    ++(twice ? state.counters.duplicated : state.counters.sent);
    // Recorded before the lock is released, so one socket's captures stay in ordinal order. The
    // fate says what was chosen, not whether the system accepted it.
    finish(twice ? FATE_DUPLICATED : FATE_SENT);
    // SystemSend takes the same mutex, which is not recursive, so sending with it held would
    // deadlock.
    lock.unlock();
    int sent = SendtoRetryVia(SystemSend, fd, buffer, length, to, toLength);
    if (twice && sent >= 0)
        sent = SendtoRetryVia(SystemSend, fd, buffer, length, to, toLength);
    lock.lock();
    passed();
    return sent;
}

} // namespace

// The draw is computed from its three arguments, not taken from a running sequence, so skipping
// one draw never shifts another. Purposes in use are 1 drop, 2 burst state, 3 duplicate, 4 jitter
// and 5 reorder. The top 53 bits divided by 2^53 stay below 1, so a probability of 1 always hits
// and 0 never does.
double ImpairUniform(uint64_t seed, uint64_t ordinal, uint64_t purpose)
{
    const uint64_t x = SplitMix(SplitMix(seed ^ (purpose * 0xD6E8FEB86659FD93ull)) + ordinal);
    return static_cast<double>(x >> 11) * (1.0 / 9007199254740992.0);
}

SocketOps ImpairOps::Table(bool marker)
{
    SocketOps ops = DefaultSocketOps();
    ops.create = ImpairCreate;
    ops.close = ImpairClose;
    ops.bind = ImpairBind;
    ops.sendto = ImpairSendto;
    ops.useSelect = marker ? SockUseSelect : nullptr;
    return ops;
}

// The thread is joined without the mutex, which it needs in order to finish, and the state is
// cleared only after that. Sockets themselves are not closed; one still in use would start again
// at ordinal 0, with no key and the fallback profile.
void ImpairOps::Reset()
{
    Harness& h = H();
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        h.running = false;
        h.wake.notify_all();
    }
    if (h.thread.joinable())
        h.thread.join();
    std::lock_guard<std::mutex> lock(h.mutex);
    for (auto& socket : h.sockets)
        if (socket.second.pipeRead >= 0)
            ::close(socket.second.pipeRead);
    h.fallback = ImpairProfile();
    h.profiles.clear();
    h.sockets.clear();
    h.capture.clear();
    h.held.clear();
    h.captureCapacity = 200000;
}

// Stalling is read at create, so it has to be set before the socket is made.
void ImpairOps::SetDefault(const ImpairProfile& profile)
{
    std::lock_guard<std::mutex> lock(H().mutex);
    H().fallback = profile;
}

// The address and port must be spelled as they are passed to bind, with port 0 for one the kernel
// picks. The profile is looked up at each send, so a change applies from the next datagram.
void ImpairOps::SetProfile(const std::string& address, uint16_t port, const ImpairProfile& profile)
{
    std::lock_guard<std::mutex> lock(H().mutex);
    H().profiles[address + ":" + std::to_string(port)] = profile;
}

std::vector<ImpairRecord> ImpairOps::Captured()
{
    std::lock_guard<std::mutex> lock(H().mutex);
    return std::vector<ImpairRecord>(H().capture.begin(), H().capture.end());
}

void ImpairOps::SetCaptureCapacity(size_t capacity)
{
    std::lock_guard<std::mutex> lock(H().mutex);
    H().captureCapacity = capacity;
}

bool ImpairOps::Dump(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    // Works on a copy, so sends are not held up by the file. Each head is 4 + 1 + 4 + 8 = 17 bytes
    // in the machine's own byte order, with the ordinal cut to its low 32 bits.
    for (const ImpairRecord& r : Captured()) {
        uint8_t head[17];
        const uint32_t length = static_cast<uint32_t>(r.bytes.size());
        std::memcpy(head, &length, 4);
        head[4] = r.fate;
        const uint32_t ordinal = static_cast<uint32_t>(r.ordinal);
        std::memcpy(head + 5, &ordinal, 4);
        const uint64_t time = static_cast<uint64_t>(r.timeUs);
        std::memcpy(head + 9, &time, 8);
        std::fwrite(head, 1, sizeof head, file);
        std::fwrite(r.bytes.data(), 1, r.bytes.size(), file);
    }
    return std::fclose(file) == 0;
}

ImpairCounters ImpairOps::Counters(int fd)
{
    std::lock_guard<std::mutex> lock(H().mutex);
    auto found = H().sockets.find(fd);
    return found != H().sockets.end() ? found->second.counters : ImpairCounters();
}

// Each offered datagram lands in exactly one of sent, dropped, duplicated, held, overflow or
// failed, so these add up to offered; leftLate counts those of held that have since left.
ImpairCounters ImpairOps::Totals()
{
    std::lock_guard<std::mutex> lock(H().mutex);
    ImpairCounters total;
    for (const auto& s : H().sockets) {
        const ImpairCounters& c = s.second.counters;
        total.offered += c.offered;
        total.sent += c.sent;
        total.dropped += c.dropped;
        total.duplicated += c.duplicated;
        total.held += c.held;
        total.overflow += c.overflow;
        total.failed += c.failed;
        total.leftLate += c.leftLate;
    }
    return total;
}

// The harness keeps ownership: read from the descriptor but do not close it.
int ImpairOps::StallReader(int fd)
{
    std::lock_guard<std::mutex> lock(H().mutex);
    auto found = H().sockets.find(fd);
    return found != H().sockets.end() ? found->second.pipeRead : -1;
}

// The list is checked before the clock, so an empty one gives true even with a timeout of 0.
bool ImpairOps::WaitIdle(int timeoutMs)
{
    const int64_t end = NowUs() + static_cast<int64_t>(timeoutMs) * 1000;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(H().mutex);
            if (H().held.empty())
                return true;
        }
        if (NowUs() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace testing
} // namespace zltp
