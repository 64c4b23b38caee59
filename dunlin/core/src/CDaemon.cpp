// Daemon frame: SIGINT and SIGTERM (no automatic restart) post the quit semaphore.
#include "CDaemon.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace XP {

CSemaphore CDaemon::m_QuitSem(0);

unsigned long GetProcessId()
{
    return static_cast<unsigned long>(getpid());
}

void CDaemon::HandleSignal(int)
{
    m_QuitSem.Signal();
}

void CDaemon::InstallHandlers()
{
    struct sigaction action{};
    action.sa_handler = &CDaemon::HandleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

CDaemon::CDaemon()
{
    InstallHandlers();
}

CDaemon::CDaemon(bool foreground, const std::string& pidFile)
{
    InstallHandlers();
    Daemonize(foreground, pidFile);
}

CDaemon::~CDaemon()
{
    // Only a pid file this frame wrote is removed: in the foreground the path may name
    // another running instance's file.
    if (m_PidWritten)
        unlink(m_PidFile.c_str());
}

bool CDaemon::Daemonize(bool foreground, const std::string& pidFile)
{
    m_PidFile = pidFile;
    bool result = true;
    if (foreground)
        return result;

    std::printf("Daemonizing...\n");
    std::fflush(stdout);
    if (daemon(1, 0) != 0) {
        std::fprintf(stderr, "Failed to daemonize: %s", std::strerror(errno));
        result = false;
    } else if (!m_PidFile.empty()) {
        // The error file sits beside the pid file: its path without the last extension.
        std::string errorFile = m_PidFile;
        // Only a dot in the last path component starts an extension.
        std::string::size_type dot = errorFile.rfind('.');
        std::string::size_type slash = errorFile.rfind('/');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            errorFile.erase(dot);
        errorFile += ".stderr";
        int fd = open(errorFile.c_str(), O_RDWR | O_CREAT | O_APPEND, 0640);
        if (fd >= 0) {
            dup2(fd, STDERR_FILENO);
            // Standard error holds its own copy; this one would stay open for good.
            if (fd != STDERR_FILENO)
                close(fd);
        }
    }
    CreatePidFile();
    return result;
}

bool CDaemon::CreatePidFile()
{
    if (m_PidFile.empty())
        return false;
    FILE* file = std::fopen(m_PidFile.c_str(), "w");
    if (!file)
        return false;
    std::fprintf(file, "%lu\n", GetProcessId());
    std::fclose(file);
    m_PidWritten = true;
    return true;
}

bool CDaemon::Block()
{
    return m_QuitSem.Wait();
}

bool CDaemon::CheckQuit()
{
    return m_QuitSem.TryWait();
}

bool CDaemon::Quit()
{
    return m_QuitSem.Signal();
}

} // namespace XP
