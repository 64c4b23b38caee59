/*
 * Draws a session id from the kernel's random source, falling back to a generator seeded from the
 * clock when that fails or the force flag is set.
 */
#include "platform/SessionId.h"

#include "zltp/zltpv3.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>

namespace zltp {

namespace {
std::atomic<bool> g_ForceFallback{false};
}

void SessionIdForceFallback(bool force)
{
    g_ForceFallback.store(force);
}

uint32_t SessionIdNew()
{
    if (!g_ForceFallback.load()) {
        uint32_t id = 0;
        for (int tries = 0; tries < 3; ++tries) {
            ssize_t n = ::getrandom(&id, sizeof id, 0);
            if (n == static_cast<ssize_t>(sizeof id))
                return id;
            // Interrupted or short reads get another try, three in all; other errors go to the
            // fallback at once.
            if (n < 0 && errno != EINTR)
                break;
        }
    }
    return SessionIdFallback();
}

uint32_t SessionIdFallback()
{
    struct timeval now;
    TimeNow(&now);
    return SessionIdFallbackAt(now);
}

uint32_t SessionIdFallbackAt(const struct timeval& now)
{
    // Seconds fill the upper 16 bits and microseconds the lower: 65537 s and 70000 us give 2 and
    // 4465, so 135537.
    unsigned int seed = static_cast<unsigned int>(((now.tv_sec % 65535) * 65536) |
                                                  (now.tv_usec % 65535));
    // The same generator as srand/rand (a 128-byte additive state), on a state of our own.
    char stateBytes[128];
    struct random_data state;
    std::memset(stateBytes, 0, sizeof stateBytes);
    // initstate_r requires the structure to be zeroed beforehand.
    std::memset(&state, 0, sizeof state);
    int32_t value = 0;
    if (::initstate_r(seed, stateBytes, sizeof stateBytes, &state) != 0 ||
        ::random_r(&state, &value) != 0)
        return seed;
    return static_cast<uint32_t>(value);
}

} // namespace zltp
