// Test support: a SocketOps table that passes through to the library's defaults and impairs
// what is sent, like a network would: drops (Bernoulli, Gilbert-Elliott bursts, outages by
// ordinal, a predicate on the clear header), duplicates, delay with jitter and reordering;
// and faults of the socket: send-to failing with an errno from an ordinal on, EAGAIN/EINTR
// beneath SendtoRetry, a stalled socket (the write end of a pipe), a readiness marker
// present or not. Every datagram offered is captured with its fate.
//
// Fates depend only on the profile's seed and the socket's datagram ordinal (a generator of
// our own, so they are the same on every library). Profiles are keyed by the local address
// and port a socket binds. Held datagrams leave from the harness's thread through the real
// send-to on the same descriptor, by the monotonic clock.
//
// One harness per process (the table is plain function pointers); tests Reset() it.
#pragma once

#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zltp {
namespace testing {

struct ImpairProfile {
    uint64_t seed = 1;
    double drop = 0;                       // Bernoulli
    double goodToBad = 0, badToGood = 1;   // Gilbert-Elliott; all lost while bad
    std::vector<std::pair<uint64_t, uint64_t>> outages;  // ordinals [first, last]
    std::set<uint64_t> dropOrdinals;       // for enciphered traffic
    std::function<bool(const Pack&)> dropIf;  // on the clear header (a parsed copy)
    double duplicate = 0;
    uint32_t delayUs = 0, jitterUs = 0;
    double reorder = 0;                    // held for the next reorderCount datagrams
    int reorderCount = 0;                  //   or reorderUs, whichever comes first
    uint32_t reorderUs = 0;
    int failErrno = 0;                     // send-to fails from ordinal failFrom on
    uint64_t failFrom = 0;
    int transientErrno = 0;                // EAGAIN or EINTR, transientCount times at first
    int transientCount = 0;
    bool stall = false;                    // create gives the write end of a pipe
    size_t maxHeld = 1024;
    // Rate stage (a link of that many bytes per second): datagrams leave in order, each no
    // sooner than its length / rate after the one before; at most rateQueue wait, the rest
    // are dropped as overflow. Delay and jitter apply after it.
    uint64_t rateBytesPerSecond = 0;
    size_t rateQueue = 4096;
};

enum ImpairFate : uint8_t {
    FATE_SENT = 0,
    FATE_DROPPED = 1,
    FATE_DUPLICATED = 2,   // sent twice
    FATE_HELD = 3,         // delayed or reordered; leaves later
    FATE_OVERFLOW = 4,     // would have been held; dropped
    FATE_FAILED = 5,       // send-to failed (fault)
};

struct ImpairRecord {
    uint64_t ordinal;
    int fd;
    uint8_t fate;
    int64_t timeUs;            // monotonic
    std::string local;         // "address:port" the socket bound
    struct sockaddr_storage to;
    std::vector<uint8_t> bytes;  // as offered (ciphertext when enciphered)
};

struct ImpairCounters {
    uint64_t offered = 0, sent = 0, dropped = 0, duplicated = 0, held = 0, overflow = 0,
             failed = 0, leftLate = 0;
};

class ImpairOps {
public:
    // The table; marker false leaves the readiness marker null.
    static SocketOps Table(bool marker = true);
    // Forgets profiles, sockets, captures and held datagrams (held ones are dropped).
    static void Reset();
    static void SetDefault(const ImpairProfile& profile);
    static void SetProfile(const std::string& address, uint16_t port, const ImpairProfile& profile);
    // Captured records (the ring keeps the last `capacity`).
    static std::vector<ImpairRecord> Captured();
    static void SetCaptureCapacity(size_t capacity);
    // Appends each record as u32 length, u8 fate, u32 ordinal, u64 time µs, bytes.
    static bool Dump(const std::string& path);
    static ImpairCounters Counters(int fd);
    static ImpairCounters Totals();
    // The read end of a stalled socket's pipe, or -1.
    static int StallReader(int fd);
    // Waits until nothing is held (up to timeoutMs): true when empty.
    static bool WaitIdle(int timeoutMs);
};

// The uniform [0, 1) draw of a seed, an ordinal and a purpose (the harness's generator).
double ImpairUniform(uint64_t seed, uint64_t ordinal, uint64_t purpose);

} // namespace testing
} // namespace zltp
