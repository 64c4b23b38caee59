// Spawn attributes of the launcher's children: a process group of their own (a Ctrl-C at the
// terminal reaches only the launcher, which then stops them in order), default signal
// handling and an empty signal mask (the launcher blocks the signals it waits for).
#pragma once

#include <signal.h>
#include <spawn.h>

namespace Launcher {

// Initialises attr; the caller destroys it after the spawn.
inline void InitChildAttributes(posix_spawnattr_t& attr) {
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

}  // namespace Launcher
