// serialmux: the serial hub daemon. Parses the command line, configures logging, becomes a
// daemon and relays until SIGINT or SIGTERM. Exit status 0 after a quit request, 1 on a
// bad command line or when the socket or the port cannot be set up or the socket fails.
#include "CSerialBusServiceApp.h"
#include "CSerialBusServiceOpts.h"

#include "CDaemon.h"

#include "sysenv/SysPath.h"

#include <cstdio>
#include <log4cpp/Category.hh>
#include <log4cpp/SimpleConfigurator.hh>

int main(int argc, char** argv)
{
    CSerialBusServiceOpts opts;
    try {
        opts.Parse(argc, argv);
    } catch (TCLAP::ArgException& e) {
        std::fprintf(stderr, "Error: %s for arg %s\n", e.error().c_str(), e.argId().c_str());
        return 1;
    }
    if (CSerialBusServiceApp::SpeedOf(opts.baudrate) == 0) {
        std::fprintf(stderr, "Error: unsupported baud rate %u\n", opts.baudrate);
        return 1;
    }

    try {
        log4cpp::SimpleConfigurator::configure(SysEnv::Path(opts.logconfig));
    } catch (...) {
        // Runs on without logging.
    }

    int status = 1;
    {
        XP::CDaemon daemon(opts.nofork, opts.pidfile.empty() ? std::string() : SysEnv::Path(opts.pidfile));
        CSerialBusServiceApp app(opts);
        if (app.IsValid() && app.Run(daemon))
            status = 0;
    }
    log4cpp::Category::shutdown();
    return status;
}
