// Session identifiers: 32 random bits from the kernel, with a time-seeded fallback that keeps
// a generator state of its own (the host program's rand() sequence is never reseeded).
#pragma once

#include <cstdint>
#include <sys/time.h>

namespace zltp {

uint32_t SessionIdNew();
uint32_t SessionIdFallback();
// The fallback for a given time: seed ((s mod 65535) << 16) | (us mod 65535), first value
// of the C library's generator from that seed.
uint32_t SessionIdFallbackAt(const struct timeval& now);

// Test seam: makes SessionIdNew take the fallback as when the random device fails.
void SessionIdForceFallback(bool force);

} // namespace zltp
