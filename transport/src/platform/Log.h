// The library's log: one level for the whole library (0-4, initially 1), lines on standard
// output as "[ms][function, file:line]  text". A line is written with one write(2), so lines
// from the library's threads never interleave. Any thread may log.
#pragma once

#include <atomic>

namespace zltp {

// Level 1 errors, 2 refused packets and overloads, 3 connection events, 4 per-packet traces.
extern std::atomic<int> g_LogLevel;

void LogLevelSet(int level);

inline bool LogEnabled(int level)
{
    return level >= 1 && g_LogLevel.load(std::memory_order_relaxed) >= level;
}

void LogWrite(const char* function, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

constexpr const char* LogBaseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/')
            base = p + 1;
    return base;
}

} // namespace zltp

#define ZLTP_LOG(level, ...)                                                                   \
    do {                                                                                       \
        if (::zltp::LogEnabled(level))                                                         \
            ::zltp::LogWrite(__func__, ::zltp::LogBaseName(__FILE__), __LINE__, __VA_ARGS__);  \
    } while (0)
