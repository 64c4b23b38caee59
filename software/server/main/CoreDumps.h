// Core dumps of the unit in "/var/config/media/.coredump/": only the newest is kept, so an
// endless crash loop cannot fill the media folder. A dump's name carries its creation time
// between its last "-" and the last "." after it (core-kestreld-100.gz: 100).
// Threads: the main thread at start-up.
#pragma once

#include <string>

constexpr const char* kCoreDumpDir = "/var/config/media/.coredump/";

// Deletes every core dump but the one with the greatest creation time (among equal times,
// the one listed last survives). A directory that cannot be opened is left alone.
void RemoveCoreDumps();
// The creation time in a dump's name; 0 when it holds no number.
unsigned CreationTime(const std::string& fileName);
