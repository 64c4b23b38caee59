// The serial hub's relay loop. See CSerialBusServiceApp.h.
#include "CSerialBusServiceApp.h"

#include "CDaemon.h"
#include "CThread.h"

#include "sysenv/SysPath.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

const char* const CSerialBusServiceApp::SOCKET_FILE_PREFIX = "serialmux.";
const char* const CSerialBusServiceApp::SOCKET_FILE_EXTENSION = ".socket";

namespace {

const unsigned int kRetryPauseMs = 100;
const unsigned int kAcceptPauseMs = 100;
const int kListenBacklog = 5;

struct Speed_t
{
    unsigned int baud;
    speed_t code;
};

const Speed_t kSpeeds[] = {
    {9600, B9600},     {19200, B19200},   {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600}, {1152000, B1152000}, {1500000, B1500000},
};

bool IsErrorEvent(short events)
{
    return (events & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

} // namespace

speed_t CSerialBusServiceApp::SpeedOf(unsigned int baudrate)
{
    for (const Speed_t& s : kSpeeds)
        if (s.baud == baudrate)
            return s.code;
    return 0;
}

std::string CSerialBusServiceApp::SocketPath(const std::string& socketDir, const std::string& device)
{
    std::string dir = SysEnv::Path(socketDir);
    if (!dir.empty() && dir[dir.size() - 1] != '/')
        dir += '/';
    return dir + SOCKET_FILE_PREFIX + device + SOCKET_FILE_EXTENSION;
}

CSerialBusServiceApp::CSerialBusServiceApp(CSerialBusServiceOpts& opts)
    : m_Logger(log4cpp::Category::getInstance("serialmux")),
      m_Server(INVALID_FILE),
      m_Port(INVALID_FILE),
      m_Forwarding(),
      m_PollListChanged(false),
      m_SavedPortSettings(),
      m_HaveSavedSettings(false),
      m_SocketPath(SocketPath(opts.socketDir, opts.device)),
      m_ServerRecreated(false),
      m_AcceptPaused(false),
      m_AcceptPausedUntil(),
      m_Buffer()
{
    m_Server = CreateServer(m_SocketPath);
    if (m_Server == INVALID_FILE)
        return;
    m_Logger.infoStream() << "Server is " << m_Server;
    m_Port = CreateRs232(SysEnv::Path("/dev/" + opts.device), opts.baudrate);
    if (m_Port == INVALID_FILE)
        return;
    m_Logger.infoStream() << opts.device << " is " << m_Port;
    signal(SIGPIPE, SIG_IGN);
}

CSerialBusServiceApp::~CSerialBusServiceApp()
{
    std::vector<int>::iterator port = std::find(m_Forwarding.begin(), m_Forwarding.end(), m_Port);
    if (port != m_Forwarding.end())
        m_Forwarding.erase(port);
    for (int fd : m_Forwarding) {
        m_Logger.infoStream() << "Closing client " << fd;
        close(fd);
    }
    m_Forwarding.clear();
    if (m_Server != INVALID_FILE) {
        m_Logger.infoStream() << "Closing server (" << m_Server << ")";
        close(m_Server);
        unlink(m_SocketPath.c_str());
    }
    if (m_Port != INVALID_FILE) {
        if (m_HaveSavedSettings)
            tcsetattr(m_Port, TCSANOW, &m_SavedPortSettings);
        m_Logger.infoStream() << "Closing tty (" << m_Port << ")";
        close(m_Port);
    }
}

bool CSerialBusServiceApp::IsValid() const
{
    return m_Server != INVALID_FILE && m_Port != INVALID_FILE;
}

int CSerialBusServiceApp::CreateServer(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_Logger.error("socket() failed");
        return INVALID_FILE;
    }
    unlink(path.c_str());
    // Bound under a staging name and moved into place once listening: a client that finds
    // the socket file (clients wait for it to appear) is never refused. A path too long
    // for a staging name is bound in place.
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    const std::string staging = path + ".new";
    const bool staged = staging.size() < sizeof(address.sun_path);
    const std::string& bound = staged ? staging : path;
    if (staged)
        unlink(staging.c_str());
    address.sun_family = AF_UNIX;
    bound.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        m_Logger.error("bind() failed");
        close(fd);
        return INVALID_FILE;
    }
    if (listen(fd, kListenBacklog) != 0) {
        m_Logger.error("listen() failed");
        close(fd);
        unlink(bound.c_str());
        return INVALID_FILE;
    }
    if (staged && rename(staging.c_str(), path.c_str()) != 0) {
        m_Logger.error("bind() failed");
        close(fd);
        unlink(staging.c_str());
        return INVALID_FILE;
    }
    return fd;
}

int CSerialBusServiceApp::CreateRs232(const std::string& path, unsigned int baud)
{
    const speed_t speed = SpeedOf(baud);
    if (speed == 0) {
        m_Logger.errorStream() << "Unsupported baud rate " << baud;
        return INVALID_FILE;
    }
    // Blocking: the port is written in full, however slow it drains.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        m_Logger.errorStream() << "Error opening port: " << path;
        return INVALID_FILE;
    }
    m_HaveSavedSettings = tcgetattr(fd, &m_SavedPortSettings) == 0;
    termios settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.c_iflag = IGNPAR;
    settings.c_oflag = 0;
    settings.c_cflag = CS8 | CREAD | CLOCAL;
    settings.c_lflag = 0;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &settings);
    return fd;
}

bool CSerialBusServiceApp::Run(XP::CDaemon& daemon)
{
    if (!IsValid())
        return false;
    m_Forwarding.insert(m_Forwarding.begin(), m_Port);
    m_PollListChanged = true;

    // Quit signals wait blocked until ppoll opens them, so none slips in between the
    // quit test and the wait.
    sigset_t quitSignals, waitMask;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &quitSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);

    bool ok = true;
    std::vector<pollfd> fds;
    while (!daemon.CheckQuit()) {
        if (m_PollListChanged) {
            fds = SetUpPollFd();
            m_PollListChanged = false;
        }
        // While accepting is paused the listening socket is watched for errors only, and
        // the wait ends when the pause does.
        timespec pause;
        const timespec* timeout = nullptr;
        if (AcceptPaused(pause))
            timeout = &pause;
        fds[0].events = timeout ? 0 : POLLIN;
        const int ready = ppoll(fds.data(), fds.size(), timeout, &waitMask);
        if (ready < 0) {
            m_Logger.error("poll() error.");
            continue;
        }
        if (ready == 0)
            continue;
        // Error events. A hang-up with input still pending is read first: the bytes a
        // client wrote just before closing are relayed, and the read of 0 closes it.
        bool serverFailed = false;
        for (pollfd& p : fds) {
            if (!IsErrorEvent(p.revents))
                continue;
            if (p.fd == m_Server) {
                m_Logger.errorStream() << "Error event " << p.revents << " for server";
                serverFailed = true;
                p.revents = 0;
            } else if ((p.revents & POLLIN) == 0 || (p.revents & (POLLERR | POLLNVAL)) != 0) {
                m_Logger.errorStream() << "Error event " << p.revents << " for client " << p.fd;
                p.revents = 0;
                CloseForwarded(p.fd, "client ");
            }
        }
        // Input: clients and port first, the server last, so a descriptor number freed
        // in this pass cannot come back as a new client before its stale entry is seen.
        for (const pollfd& p : fds) {
            if (p.fd == m_Server || (p.revents & POLLIN) == 0 || !IsForwarded(p.fd))
                continue;
            ForwardData(p.fd);
        }
        if (!fds.empty() && fds[0].fd == m_Server && (fds[0].revents & POLLIN) != 0)
            AcceptClient();
        if (serverFailed && !RecreateServer()) {
            ok = false;
            break;
        }
    }
    sigprocmask(SIG_UNBLOCK, &quitSignals, nullptr);
    m_Logger.info("Exiting...");
    return ok;
}

bool CSerialBusServiceApp::AcceptPaused(timespec& left)
{
    if (!m_AcceptPaused)
        return false;
    const std::chrono::steady_clock::duration rest = m_AcceptPausedUntil - std::chrono::steady_clock::now();
    if (rest <= std::chrono::steady_clock::duration::zero()) {
        m_AcceptPaused = false;
        return false;
    }
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(rest).count();
    left.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    left.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return true;
}

// A listening socket with an error event is made anew. When the new one fails too before
// it has accepted anybody, the hub gives up rather than spin on an event that never clears.
bool CSerialBusServiceApp::RecreateServer()
{
    if (m_ServerRecreated) {
        m_Logger.error("Server socket failed again; giving up");
        return false;
    }
    m_ServerRecreated = true;
    m_Logger.infoStream() << "Closing server (" << m_Server << ")";
    close(m_Server);
    m_Server = CreateServer(m_SocketPath);
    m_PollListChanged = true;
    if (m_Server == INVALID_FILE)
        return false;
    m_Logger.infoStream() << "Server is " << m_Server;
    return true;
}

bool CSerialBusServiceApp::IsForwarded(int fd) const
{
    return std::find(m_Forwarding.begin(), m_Forwarding.end(), fd) != m_Forwarding.end();
}

std::vector<pollfd> CSerialBusServiceApp::SetUpPollFd()
{
    std::vector<pollfd> fds;
    pollfd server = {m_Server, POLLIN, 0};
    fds.push_back(server);
    m_Logger.debugStream() << "fds.push_back( " << m_Server << " )";
    for (int fd : m_Forwarding) {
        pollfd entry = {fd, POLLIN, 0};
        fds.push_back(entry);
        m_Logger.debugStream() << "fds.push_back( " << fd << " )";
    }
    return fds;
}

bool CSerialBusServiceApp::AcceptClient()
{
    // Clients never block the hub: a client write that would block counts as no write.
    int fd = accept4(m_Server, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        m_Logger.error("accept() error");
        // Every accept error is passing: the connection waits in the backlog. Out of
        // descriptors or memory, the listening socket stays ready, so it is left alone
        // for a while instead of being polled in a loop.
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            m_AcceptPaused = true;
            m_AcceptPausedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
        }
        return false;
    }
    m_Logger.infoStream() << "New client " << fd;
    m_Forwarding.push_back(fd);
    m_PollListChanged = true;
    m_ServerRecreated = false; // the listening socket works
    return true;
}

// The port is closed like a client when it fails; it is then no longer open, so the
// shutdown must not restore or close its descriptor number, which a client may hold by now.
// word names the descriptor in the log line ("client " for a client that ended or failed,
// "" for a destination given up).
void CSerialBusServiceApp::CloseForwarded(int fd, const char* word)
{
    m_Logger.infoStream() << "Closing " << word << fd;
    close(fd);
    if (fd == m_Port)
        m_Port = INVALID_FILE;
    std::vector<int>::iterator it = std::find(m_Forwarding.begin(), m_Forwarding.end(), fd);
    if (it != m_Forwarding.end())
        m_Forwarding.erase(it);
    m_PollListChanged = true;
}

bool CSerialBusServiceApp::ForwardData(int source)
{
    unsigned int want = BUFFER_SIZE;
    for (;;) {
        const ssize_t n = read(source, m_Buffer, want);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return true;
            m_Logger.errorStream() << "Read error for client " << source;
            CloseForwarded(source, "client ");
            return false;
        }
        if (n == 0) {
            m_Logger.errorStream() << "No data for client " << source;
            CloseForwarded(source, "client ");
            return false;
        }
        if (m_Logger.isDebugEnabled()) {
            std::ostringstream line;
            line << "Read from client " << std::dec << source << ": " << std::hex;
            for (ssize_t i = 0; i < n; ++i)
                line << static_cast<unsigned int>(m_Buffer[i]) << ' ';
            m_Logger.debug(line.str());
        }
        // Walk a copy: destinations given up leave the list during the walk.
        const std::vector<int> destinations(m_Forwarding);
        for (int fd : destinations) {
            if (fd == source)
                continue;
            if (m_Logger.isDebugEnabled())
                m_Logger.debugStream() << "  Forward to client " << fd;
            if (!WriteAll(fd, m_Buffer, static_cast<unsigned int>(n)))
                CloseForwarded(fd, "");
        }
        if (static_cast<unsigned int>(n) < want || !IsForwarded(source))
            return true;
        // The buffer was filled: read again, but never block on a quiet source. Clients
        // are non-blocking and just answer EAGAIN; the port is asked what is waiting.
        if (source == m_Port) {
            int pending = 0;
            if (ioctl(source, FIONREAD, &pending) != 0 || pending <= 0)
                return true;
            want = std::min<unsigned int>(static_cast<unsigned int>(pending), BUFFER_SIZE);
        }
    }
}

bool CSerialBusServiceApp::WriteAll(int fd, const unsigned char* data, unsigned int size)
{
    unsigned int done = 0;
    bool retried = false;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_Logger.errorStream() << "Write error for client " << fd;
            return false;
        }
        if (n <= 0) {
            // A client whose socket is full gets one more chance, then is dropped.
            m_Logger.errorStream() << "No bytes written for client " << fd;
            if (retried)
                return false;
            retried = true;
            XP::CThread::Sleep(kRetryPauseMs);
            continue;
        }
        done += static_cast<unsigned int>(n);
    }
    return true;
}
