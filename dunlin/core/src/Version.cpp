/*
 * Supplies the library's version text as a string literal, which callers must not free.
 */
#include "Version.h"

namespace XP {
const char* LibraryVersion() { return "1.0.0"; }
}
