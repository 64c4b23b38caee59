// Console output through a replaceable printf-like hook.
#include "MyPrintf.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace XP {

Printf_f pPrintf = &std::printf;

Printf_f Init(Printf_f function)
{
    // A null argument leaves the current hook in place, so Init can't make pPrintf null.
    if (function)
        pPrintf = function;
    return function;
}

void MyPrintf(const char* format, ...)
{
    char buffer[256] = {0};
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // The finished text goes through "%s\n", so a percent sign inside it is not read as a format
    // again.
    pPrintf("%s\n", buffer);
}

void EmptyPrint(const char*, ...) {}

const char* HexStream(std::string& out, const unsigned char* data, int length)
{
    // Two digits, a blank and the NUL: 0x0A becomes "0A ".
    char hex[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof(hex), "%02X ", data[i]);
        out += hex;
    }
    return out.c_str();
}

namespace Str {
std::string RemoveTrailingWhitespace(const std::string& text)
{
    std::string::size_type end = text.size();
    // The cast keeps bytes above 0x7F from reaching isspace as negative values, which is
    // undefined.
    while (end > 0 && (text[end - 1] == '\0' || std::isspace(static_cast<unsigned char>(text[end - 1]))))
        --end;
    return text.substr(0, end);
}
} // namespace Str

} // namespace XP
