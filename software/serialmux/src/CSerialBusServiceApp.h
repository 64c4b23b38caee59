// serialmux: shares one serial port among the programs connected to a local stream socket.
// Bytes from the port go to every client; bytes from a client go to the port and to every
// other client. No protocol, bytes pass unchanged.
//
// Threads: one, the main thread, does everything. SIGINT and SIGTERM are blocked outside
// the wait (ppoll), so a quit request posted by XP::CDaemon's handlers always ends the
// current wait and is seen by the next loop test.
#pragma once

#include "CSerialBusServiceOpts.h"

#include <chrono>
#include <log4cpp/Category.hh>
#include <poll.h>
#include <string>
#include <termios.h>
#include <vector>

namespace XP {
class CDaemon;
}

class CSerialBusServiceApp
{
public:
    static constexpr int INVALID_FILE = -1;
    static constexpr unsigned int BUFFER_SIZE = 512;
    static const char* const SOCKET_FILE_PREFIX;
    static const char* const SOCKET_FILE_EXTENSION;

    explicit CSerialBusServiceApp(CSerialBusServiceOpts& opts);
    ~CSerialBusServiceApp();

    CSerialBusServiceApp(const CSerialBusServiceApp&) = delete;
    CSerialBusServiceApp& operator=(const CSerialBusServiceApp&) = delete;

    bool IsValid() const;
    // Relays until a quit request; false when it had to stop because the server socket
    // kept failing (error events). Accept errors are passing and only logged.
    bool Run(XP::CDaemon& daemon);

    // The speed code of a supported baud rate, or 0.
    static speed_t SpeedOf(unsigned int baudrate);
    // socketDir + "serialmux." + device + ".socket", under the path root.
    static std::string SocketPath(const std::string& socketDir, const std::string& device);

private:
    int CreateServer(const std::string& path);
    int CreateRs232(const std::string& path, unsigned int baud);
    bool AcceptClient();
    void CloseForwarded(int fd, const char* word);
    std::vector<pollfd> SetUpPollFd();
    bool ForwardData(int fd);
    bool WriteAll(int fd, const unsigned char* data, unsigned int size);
    bool IsForwarded(int fd) const;
    bool RecreateServer();
    // True while accepting is paused; left is then the time until it resumes.
    bool AcceptPaused(timespec& left);

    log4cpp::Category& m_Logger;
    int m_Server;
    int m_Port;
    std::vector<int> m_Forwarding; // the port first, then the clients as accepted
    bool m_PollListChanged;
    termios m_SavedPortSettings;
    bool m_HaveSavedSettings;
    std::string m_SocketPath;
    bool m_ServerRecreated;
    bool m_AcceptPaused;
    std::chrono::steady_clock::time_point m_AcceptPausedUntil;
    unsigned char m_Buffer[BUFFER_SIZE];
};
