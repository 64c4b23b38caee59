// serialmux as a process under a short temporary root: a pseudo-terminal stands in for
// the serial port (its slave linked as <root>/dev/ttyPS1), clients are local sockets.
#include "sysenv/SysPath.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "sysenv/testing/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>


namespace {

using Clock = std::chrono::steady_clock;

std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
}

bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until want bytes came or nothing came for ms.
std::string ReadFor(int fd, size_t want, int ms = 3000)
{
    std::string got;
    while (got.size() < want) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            break;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

bool NothingFor(int fd, int ms)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
}

class Process
{
public:
    bool Start(const std::vector<std::string>& args, const std::string& root)
    {
        m_Pid = SysEnv::Testing::SpawnInRoot(args, root);
        return m_Pid > 0;
    }
    // Exit status, or -1 when it did not end within ms (then it is killed).
    int Wait(int ms = 10000)
    {
        if (m_Pid <= 0)
            return -1;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        int status = 0;
        while (waitpid(m_Pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(m_Pid, SIGKILL);
                waitpid(m_Pid, &status, 0);
                m_Pid = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m_Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_t Pid() const { return m_Pid; }
    void Signal(int sig)
    {
        if (m_Pid > 0)
            kill(m_Pid, sig);
    }
    ~Process()
    {
        Signal(SIGKILL);
        Wait();
    }

private:
    pid_t m_Pid = -1;
};

class SerialMuxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Dir.Ok());
        m_Root = m_Dir.Path();
        for (const char* d : {"/dev", "/var", "/var/run", "/var/config"})
            mkdir((m_Root + d).c_str(), 0755);
        m_Socket = m_Root + "/var/run/serialmux.ttyPS1.socket";
        m_Log = m_Root + "/mux.log";
        WriteFile(m_Root + "/var/config/serialmux-log4cpp.init",
                  "appender serialmux basic file " + m_Log + "\npriority serialmux INFO\n");

        m_Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC); // the hub must not hold it
        ASSERT_GE(m_Master, 0);
        ASSERT_EQ(0, grantpt(m_Master));
        ASSERT_EQ(0, unlockpt(m_Master));
        m_SlavePath = ptsname(m_Master);
        ASSERT_EQ(0, symlink(m_SlavePath.c_str(), (m_Root + "/dev/ttyPS1").c_str()));
        // Keeps the pair open whoever else opens or closes the slave.
        m_Slave = open(m_SlavePath.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(m_Slave, 0);
        ASSERT_EQ(0, tcgetattr(m_Slave, &m_Before));
    }

    void TearDown() override
    {
        for (int fd : m_Clients)
            close(fd);
        m_Mux.Signal(SIGTERM);
        m_Mux.Wait();
        close(m_Slave);
        if (m_Master >= 0)
            close(m_Master);
    }

    std::vector<std::string> Args(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {SERIALMUX_BINARY};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    bool WaitForPath(const std::string& path, int ms = 5000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        struct stat st;
        while (stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    void StartMux()
    {
        ASSERT_TRUE(m_Mux.Start(Args({"-f", "-d", "ttyPS1", "-b", "115200"}), m_Root));
        ASSERT_TRUE(WaitForPath(m_Socket));
    }

    // Connects a client and makes sure the hub has taken it: a marker it writes reaches
    // the port and every client connected before it.
    int Connect()
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        m_Socket.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        const std::string marker = "hello" + std::to_string(m_Clients.size());
        EXPECT_TRUE(WriteAll(fd, marker));
        EXPECT_EQ(marker, ReadFor(m_Master, marker.size()));
        for (int other : m_Clients)
            EXPECT_EQ(marker, ReadFor(other, marker.size()));
        m_Clients.push_back(fd);
        return fd;
    }

    bool LogHas(const std::string& text, int ms = 3000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Slurp(m_Log).find(text) == std::string::npos) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    SysEnv::Testing::TempDir m_Dir{"sm"};
    std::string m_Root, m_Socket, m_Log, m_SlavePath;
    int m_Master = -1, m_Slave = -1;
    termios m_Before{};
    std::vector<int> m_Clients;
    Process m_Mux;
};

} // namespace

TEST_F(SerialMuxTest, RelaysBetweenPortAndClients)
{
    StartMux();
    int c1 = Connect(), c2 = Connect(), c3 = Connect();

    // The port runs raw at 115200 baud, 8 data bits, no parity.
    termios t{};
    ASSERT_EQ(0, tcgetattr(m_Slave, &t));
    EXPECT_EQ(B115200, cfgetospeed(&t));
    EXPECT_EQ(unsigned(CS8), t.c_cflag & CSIZE);
    EXPECT_EQ(0u, t.c_cflag & PARENB);
    EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG));

    ASSERT_TRUE(WriteAll(c1, std::string("\x09" "A\x7E", 3)));
    EXPECT_EQ(std::string("\x09" "A\x7E", 3), ReadFor(m_Master, 3));
    EXPECT_EQ(std::string("\x09" "A\x7E", 3), ReadFor(c2, 3));
    EXPECT_EQ(std::string("\x09" "A\x7E", 3), ReadFor(c3, 3));
    EXPECT_TRUE(NothingFor(c1, 50));

    // 1,000 bytes at once from the port, and a large block from a client, arrive whole.
    std::string block;
    for (int i = 0; i < 1000; ++i)
        block += static_cast<char>(i * 7);
    ASSERT_TRUE(WriteAll(m_Master, block));
    for (int c : {c1, c2, c3})
        EXPECT_EQ(block, ReadFor(c, block.size()));

    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += static_cast<char>(i % 251);
    std::thread writer([&] { EXPECT_TRUE(WriteAll(c2, big)); });
    EXPECT_EQ(big, ReadFor(m_Master, big.size()));
    EXPECT_EQ(big, ReadFor(c1, big.size()));
    EXPECT_EQ(big, ReadFor(c3, big.size()));
    writer.join();
    EXPECT_TRUE(NothingFor(c2, 20));
}

TEST_F(SerialMuxTest, FullReadIsFollowedOnlyByWhatIsPending)
{
    WriteFile(m_Root + "/var/config/serialmux-log4cpp.init",
              "appender serialmux basic file " + m_Log + "\npriority serialmux DEBUG\n");
    StartMux();
    int c1 = Connect(), c2 = Connect();
    const std::string block(1000, 'x');
    ASSERT_TRUE(WriteAll(c1, block)); // one write: all 1,000 bytes wait at once
    EXPECT_EQ(block, ReadFor(m_Master, block.size()));
    EXPECT_EQ(block, ReadFor(c2, block.size()));
    // Relayed as 512 + 488 bytes, and the hub did not wait for more after the second read.
    ASSERT_TRUE(WriteAll(c2, "z"));
    EXPECT_EQ("z", ReadFor(m_Master, 1));
    std::vector<size_t> chunks;
    std::istringstream log(Slurp(m_Log));
    std::string line;
    while (std::getline(log, line)) {
        const size_t at = line.find("Read from client ");
        if (at == std::string::npos || line.find(": 78 ") == std::string::npos)
            continue;
        std::istringstream bytes(line.substr(line.find(": ", at) + 2));
        std::string b;
        size_t n = 0;
        while (bytes >> b)
            ++n;
        chunks.push_back(n);
    }
    EXPECT_EQ((std::vector<size_t>{512, 488}), chunks);
    EXPECT_TRUE(LogHas("  Forward to client "));
}

TEST_F(SerialMuxTest, ClientThatLeavesIsDroppedAndItsLastBytesStillGoOut)
{
    StartMux();
    int c1 = Connect(), c2 = Connect();
    // Written and closed at once: the bytes must still reach the port and the others.
    int c3 = Connect();
    ASSERT_TRUE(WriteAll(c3, "bye"));
    close(c3);
    m_Clients.pop_back();
    EXPECT_EQ("bye", ReadFor(m_Master, 3));
    EXPECT_EQ("bye", ReadFor(c1, 3));
    EXPECT_EQ("bye", ReadFor(c2, 3));
    EXPECT_TRUE(LogHas("Closing client "));

    close(c1);
    m_Clients.erase(m_Clients.begin());
    ASSERT_TRUE(WriteAll(m_Master, "still"));
    EXPECT_EQ("still", ReadFor(c2, 5));
    ASSERT_TRUE(WriteAll(c2, "here"));
    EXPECT_EQ("here", ReadFor(m_Master, 4));
}

TEST_F(SerialMuxTest, FailedPortIsDroppedAndNotClosedAgainAtExit)
{
    StartMux();
    int c1 = Connect();
    // Hanging up the line fails the port: the hub drops it and relays among clients.
    close(m_Master);
    m_Master = -1;
    ASSERT_TRUE(LogHas(" for client ")) << Slurp(m_Log);
    // A client accepted now may get the port's old descriptor number.
    int c2 = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    m_Socket.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    ASSERT_EQ(0, connect(c2, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    m_Clients.push_back(c2);
    ASSERT_TRUE(WriteAll(c2, "ping"));
    EXPECT_EQ("ping", ReadFor(c1, 4));
    ASSERT_TRUE(WriteAll(c1, "pong"));
    EXPECT_EQ("pong", ReadFor(c2, 4));

    m_Mux.Signal(SIGTERM);
    EXPECT_EQ(0, m_Mux.Wait(5000));
    EXPECT_TRUE(LogHas("Exiting..."));
    EXPECT_EQ(std::string::npos, Slurp(m_Log).find("Closing tty"));
    EXPECT_EQ("", ReadFor(c2, 1, 1000)); // closed as a client
}

TEST_F(SerialMuxTest, SlowClientIsDroppedOthersGetEverything)
{
    StartMux();
    int slow = Connect();
    int fast = Connect();
    // The port sends in steps the fast client keeps pace with, so only the client that
    // never reads falls behind, however busy the machine is.
    std::string data;
    for (int i = 0; i < (1 << 19); ++i)
        data += static_cast<char>((i * 13) % 256);
    const size_t step = 16384;
    for (size_t at = 0; at < data.size(); at += step) {
        const std::string piece = data.substr(at, step);
        ASSERT_TRUE(WriteAll(m_Master, piece));
        ASSERT_EQ(piece, ReadFor(fast, piece.size())) << "at " << at;
    }
    EXPECT_TRUE(LogHas("No bytes written for client "));
    // The slow client's socket is closed by the hub: after its buffered bytes, the end.
    std::string rest;
    char buf[65536];
    ssize_t n;
    while ((n = read(slow, buf, sizeof(buf))) > 0)
        rest.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(0, n);
    EXPECT_LT(rest.size(), data.size());
    EXPECT_EQ(0, data.compare(0, rest.size(), rest));
}

// Out of descriptors, the hub cannot take more clients: it keeps relaying for those it
// has, and takes the waiting ones as soon as a client leaves.
TEST_F(SerialMuxTest, AcceptErrorsArePassing)
{
    signal(SIGPIPE, SIG_IGN); // a client the hub dropped fails its writes instead
    StartMux();
    // Two clients relay before the limit falls, so the sanitizers' first-use checks (which
    // need descriptors of their own) are behind the hub.
    const int c1 = Connect();
    Connect();
    // No descriptor number left below the limit.
    std::vector<bool> used(4096);
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(m_Mux.Pid()) + "/fd"))
        used.at(std::stoul(e.path().filename().string())) = true;
    rlim_t room = 0;
    while (used.at(room))
        ++room;
    const rlimit limit = {room, room};
    ASSERT_EQ(0, prlimit(m_Mux.Pid(), RLIMIT_NOFILE, &limit, nullptr));

    auto connectOnly = [this] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        m_Socket.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        m_Clients.push_back(fd);
        return fd;
    };
    // These wait in the backlog; each accept attempt fails for want of a descriptor.
    const int waiting1 = connectOnly();
    const int waiting2 = connectOnly();
    ASSERT_TRUE(LogHas("accept() error"));
    for (int round = 0; round < 3; ++round) {
        const std::string text = "tick" + std::to_string(round);
        ASSERT_TRUE(WriteAll(m_Master, text));
        EXPECT_EQ(text, ReadFor(c1, text.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // past an accept pause
    }
    ASSERT_TRUE(WriteAll(c1, "up"));
    EXPECT_EQ("up", ReadFor(m_Master, 2));
    // No spinning on the ready listening socket while it cannot accept.
    std::istringstream log(Slurp(m_Log));
    size_t errors = 0;
    for (std::string line; std::getline(log, line);)
        errors += line.find("accept() error") != std::string::npos;
    EXPECT_LT(errors, 30u);

    // A client leaves: the first waiting one is taken and relays.
    close(c1);
    m_Clients.erase(m_Clients.begin());
    ASSERT_TRUE(WriteAll(waiting1, "late"));
    EXPECT_EQ("late", ReadFor(m_Master, 4));
    ASSERT_TRUE(WriteAll(m_Master, "back"));
    EXPECT_EQ("back", ReadFor(waiting1, 4));
    EXPECT_TRUE(NothingFor(waiting2, 20)); // still waiting, not dropped
}

TEST_F(SerialMuxTest, SigtermWhileIdleTidiesUp)
{
    // Cooked settings before the start, so that the restore is visible.
    termios cooked = m_Before;
    cooked.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(0, tcsetattr(m_Slave, TCSANOW, &cooked));
    StartMux();
    Connect();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_Mux.Signal(SIGTERM);
    EXPECT_EQ(0, m_Mux.Wait(5000));
    struct stat st;
    EXPECT_NE(0, stat(m_Socket.c_str(), &st));
    termios after{};
    ASSERT_EQ(0, tcgetattr(m_Slave, &after));
    EXPECT_EQ(cooked.c_lflag & (ICANON | ECHO), after.c_lflag & (ICANON | ECHO));
    EXPECT_TRUE(LogHas("Exiting..."));
    EXPECT_EQ("", ReadFor(m_Clients[0], 1, 1000)); // the hub closed it
}

TEST_F(SerialMuxTest, StaleSocketFileAndSocketDirWithoutSlash)
{
    WriteFile(m_Socket, "stale");
    ASSERT_TRUE(m_Mux.Start(Args({"-f", "-d", "ttyPS1", "-b", "9600", "-s", "/var/run"}), m_Root));
    ASSERT_TRUE(WaitForPath(m_Socket));
    Connect();
    termios t{};
    ASSERT_EQ(0, tcgetattr(m_Slave, &t));
    EXPECT_EQ(B9600, cfgetispeed(&t));
}

TEST_F(SerialMuxTest, StartFailuresExitNonZero)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"no device", {"-f", "-b", "115200"}},
        {"no baud rate", {"-f", "-d", "ttyPS1"}},
        {"baud rate not a number", {"-f", "-d", "ttyPS1", "-b", "fast"}},
        {"unsupported baud rate", {"-f", "-d", "ttyPS1", "-b", "12345"}},
        {"no such port", {"-f", "-d", "ttyNONE", "-b", "115200"}},
        {"no socket directory", {"-f", "-d", "ttyPS1", "-b", "115200", "-s", "/nowhere/"}},
    };
    for (const Case& c : cases) {
        Process mux;
        ASSERT_TRUE(mux.Start(Args(c.args), m_Root)) << c.name;
        EXPECT_EQ(1, mux.Wait(5000)) << c.name;
        struct stat st;
        EXPECT_NE(0, stat(m_Socket.c_str(), &st)) << c.name;
    }
}

TEST_F(SerialMuxTest, DaemonWritesPidFileUnderRootAndRemovesIt)
{
    const std::string pidFile = m_Root + "/var/run/serialmux.pid";
    Process parent;
    ASSERT_TRUE(parent.Start(Args({"-p", "/var/run/serialmux.pid", "-d", "ttyPS1", "-b", "115200"}), m_Root));
    EXPECT_EQ(0, parent.Wait(5000)); // the shell's process leaves at once
    ASSERT_TRUE(WaitForPath(m_Socket));
    pid_t daemonPid = 0;
    for (int i = 0; i < 2000 && daemonPid <= 0; ++i) {
        std::istringstream(Slurp(pidFile)) >> daemonPid;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(daemonPid, 0);
    Connect();
    ASSERT_EQ(0, kill(daemonPid, SIGTERM));
    struct stat st;
    for (int i = 0; i < 5000 && (stat(pidFile.c_str(), &st) == 0 || stat(m_Socket.c_str(), &st) == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NE(0, stat(pidFile.c_str(), &st));
    EXPECT_NE(0, stat(m_Socket.c_str(), &st));
}
