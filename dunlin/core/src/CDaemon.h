// Process frame of the long-running programs: daemonising with a pid file and a ".stderr"
// file beside it, and blocking the main thread until SIGINT or SIGTERM. The class-wide quit
// semaphore is posted from the signal handlers (a post is safe there) and by Quit from any
// thread; the main thread waits on it.
#pragma once

#include "CSemaphore.h"

#include <string>

namespace XP {

class CDaemon
{
public:
    // Installs the signal handlers only.
    CDaemon();
    // Installs the signal handlers, then Daemonize (its result is not reported).
    CDaemon(bool foreground, const std::string& pidFile);
    virtual ~CDaemon();

    CDaemon(const CDaemon&) = delete;
    CDaemon& operator=(const CDaemon&) = delete;

    bool Daemonize(bool foreground, const std::string& pidFile);
    bool CreatePidFile();
    bool Block();
    bool CheckQuit();
    bool Quit();

    static void HandleSignal(int signal);

    static CSemaphore m_QuitSem;

private:
    static void InstallHandlers();

    std::string m_PidFile;
    bool m_PidWritten = false;  // set once CreatePidFile wrote m_PidFile
};

unsigned long GetProcessId();

} // namespace XP
