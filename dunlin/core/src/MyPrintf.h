// The library's console line printer and small text helpers. MyPrintf may be called from
// any thread: each call formats into its own buffer and hands one whole line to the hook.
#pragma once

#include <string>

namespace XP {

typedef int (*Printf_f)(const char* format, ...);

// The process-wide print hook; starts as the C library's printf.
extern Printf_f pPrintf;

// Makes a non-null function the print hook; returns the argument.
Printf_f Init(Printf_f function);

// At most 255 characters, then a line end, through the hook.
void MyPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints nothing: the library's disabled debug print.
void EmptyPrint(const char* format, ...);

// Appends each byte as "%02X "; returns out's character data.
const char* HexStream(std::string& out, const unsigned char* data, int length);

namespace Str {
// A copy without trailing white-space and NUL characters.
std::string RemoveTrailingWhitespace(const std::string& text);
} // namespace Str

} // namespace XP
