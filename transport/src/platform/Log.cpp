/*
 * Builds each line in a stack buffer, cutting long text, and writes it to standard output.
 * LogWrite does not test the level itself; the ZLTP_LOG macro does so first, and level 0 therefore
 * silences it.
 */
#include "platform/Log.h"

#include "platform/Time.h"
#include "zltp/zltpv3.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace zltp {

std::atomic<int> g_LogLevel{1};

void LogLevelSet(int level)
{
    g_LogLevel.store(level, std::memory_order_relaxed);
}

void LogWrite(const char* function, const char* file, int line, const char* format, ...)
{
    char text[1024];
    const size_t room = sizeof text - 1; // keeps one byte for a line end
    int n = std::snprintf(text, room, "[%u][%s, %s:%d]  ", MsSince(nullptr), function, file, line);
    // snprintf returns the untruncated length, so it is clamped to what was stored: a
    // 2000-character result counts as 1022.
    size_t length = n < 0 ? 0 : (static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1);
    va_list args;
    va_start(args, format);
    n = std::vsnprintf(text + length, room - length, format, args);
    va_end(args);
    if (n > 0)
        length += static_cast<size_t>(n) < room - length ? static_cast<size_t>(n) : room - length - 1;
    if (length == 0 || text[length - 1] != '\n')
        text[length++] = '\n';

    const char* p = text;
    while (length > 0) {
        ssize_t written = ::write(STDOUT_FILENO, p, length);
        if (written < 0) {
            // An interrupted write is retried and a short one resumed; other errors drop the rest
            // of the line.
            if (errno == EINTR)
                continue;
            return;
        }
        p += written;
        length -= static_cast<size_t>(written);
    }
}

} // namespace zltp

extern "C" int zltpv3_set_log(int level)
{
    if (level < 0 || level > 4)
        return ZLTP_EINVAL;
    zltp::LogLevelSet(level);
    return 0;
}
