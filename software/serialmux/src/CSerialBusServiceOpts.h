// Command line of serialmux (TCLAP). Parsed once on the main thread.
#pragma once

#include <string>
#include <tclap/CmdLine.h>

class CSerialBusServiceOpts
{
public:
    static const char* const DESCRIPTION;
    static const char* const DEFAULT_LOG_CONFIG;
    static const char* const DEFAULT_SOCKET_DIR;

    CSerialBusServiceOpts();

    // Throws TCLAP::ArgException on a bad command line; help and version exit the
    // program the library's way.
    void Parse(int argc, const char* const* argv);

    std::string pidfile;
    std::string logconfig;
    std::string socketDir;
    bool nofork;
    std::string device;
    unsigned int baudrate;

private:
    TCLAP::CmdLine m_Parser;
};
