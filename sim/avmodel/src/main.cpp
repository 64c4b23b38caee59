// avmodel: the A/V SoC of the simulated board (see AvModel.h). Run with KESTREL_ROOT set to
// the SoC's root; the launcher links "<root>/dev/ttyAMA2" to the controller's "/dev/ttyUL2".
// Ends with status 0 on SIGINT or SIGTERM.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

#include "AvModel.h"

int main()
{
    // Quit signals are read from a descriptor; blocked before any thread starts, so none
    // of the link's threads takes them.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    sigprocmask(SIG_BLOCK, &quit, nullptr);
    const int sigFd = signalfd(-1, &quit, SFD_CLOEXEC);
    if (sigFd < 0) {
        std::perror("avmodel: signalfd");
        return 1;
    }
    int status;
    {
        AvModel model;
        status = model.Run(sigFd);
    }
    close(sigFd);
    return status;
}
