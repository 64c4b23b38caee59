// Version of the portability library.
#pragma once

namespace XP {
const char* LibraryVersion();
}
