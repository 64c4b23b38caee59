// Command line of serialmux.
#include "CSerialBusServiceOpts.h"

// Turns the command line into plain fields that main and the relay's constructor read. Defaults
// come from the constructor; a successful Parse then overwrites each option field.
const char* const CSerialBusServiceOpts::DESCRIPTION =
    "The Serial Mux provides hub-like access to a serial port (tty) via a local stream socket.  Data sent to the "
    "socket from a client or from the serial port gets forwarded to all other clients/serial port.\nThe local "
    "stream socket is located at \"/var/run/serialmux.<device>.socket\".";
const char* const CSerialBusServiceOpts::DEFAULT_LOG_CONFIG = "/var/config/serialmux-log4cpp.init";
const char* const CSerialBusServiceOpts::DEFAULT_SOCKET_DIR = "/var/run/";

CSerialBusServiceOpts::CSerialBusServiceOpts()
    : pidfile(), logconfig(DEFAULT_LOG_CONFIG), socketDir(DEFAULT_SOCKET_DIR), nofork(false), device(), baudrate(0),
      m_Parser(DESCRIPTION, ' ', "none")
{
}

// Call once per object: m_Parser keeps pointers to the arguments below, which end with this call.
void CSerialBusServiceOpts::Parse(int argc, const char* const* argv)
{
    // The arguments register with the parser and must live through parse().
    TCLAP::ValueArg<std::string> pidArg("p", "pidfile", "path + name of a PID file.", false, "", "", m_Parser);
    TCLAP::SwitchArg noforkArg("f", "nofork", "Do not fork from the shell.", m_Parser, false);
    // A bare name, since it goes into both paths: ttyS0 opens /dev/ttyS0 and names the socket
    // serialmux.ttyS0.socket.
    TCLAP::ValueArg<std::string> deviceArg("d", "device", "name of serial port (tty) device (e.g. ttyS0).", true, "",
                                           "", m_Parser);
    // Parsing rejects only non-numbers such as "fast"; 12345 gets through and is refused by main,
    // where SpeedOf returns 0.
    TCLAP::ValueArg<unsigned int> baudArg("b", "baudrate", "baud rate of serial port (tty) device.", true, 0, "",
                                          m_Parser);
    TCLAP::ValueArg<std::string> logArg("l", "logconfig", "Specifies the path to the serialmux log4cpp config file.",
                                        false, DEFAULT_LOG_CONFIG, "", m_Parser);
    // A directory, with or without the final slash, which SocketPath adds when missing.
    TCLAP::ValueArg<std::string> dirArg("s", "socketDir", "Specifies the socket file path.", false,
                                        DEFAULT_SOCKET_DIR, "", m_Parser);
    m_Parser.parse(argc, argv);
    // Reached only if parse() did not throw, so a bad command line leaves the constructor's values
    // in place.
    pidfile = pidArg.getValue();
    nofork = noforkArg.getValue();
    device = deviceArg.getValue();
    baudrate = baudArg.getValue();
    logconfig = logArg.getValue();
    socketDir = dirArg.getValue();
}
