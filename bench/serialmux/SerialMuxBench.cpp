// Relay cost of serialmux against socat over the same pseudo-terminal: one client on the
// local socket, the benchmark on the pty master playing the serial device.
//   Latency:    16 bytes client -> port, echoed port -> client (two relay passes).
//   Throughput: 64 KiB blocks client -> port, and port -> client.
// socat runs through the command runner (it ends when its one client leaves).
#include "sysenv/CommandRunner.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Times a relay process by pushing bytes in at one end and counting them out at the other. Each
// benchmark function builds its relay, which starts the process and connects the one client, then
// calls Ready and runs Pump between that client and the pty master. ThePty is shared by both
// relays, so a relay has to be gone before the next one starts, which the local variable in each
// benchmark function ensures. A relay that fails to start leaves client at -1, and the benchmark
// is skipped with an error.
extern char** environ;

namespace {

// One root and one pseudo-terminal for the whole run, shared by both relays.
struct Pty
{
    Pty()
    {
        // mkdtemp writes the final name into this buffer, so it must be a writable array.
        char dir[] = "/tmp/smbXXXXXX";
        if (!mkdtemp(dir))
            std::abort();
        root = dir;
        std::filesystem::create_directories(root + "/dev");
        std::filesystem::create_directories(root + "/var/run");
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave can be opened only after grantpt and unlockpt.
        grantpt(master);
        unlockpt(master);
        slavePath = ptsname(master);
        // Kept open for the whole run: with no slave open, reads on the master would fail once a
        // relay exits, and the raw settings below could be lost.
        slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
        termios raw{};
        tcgetattr(slave, &raw);
        // Without raw mode the line discipline would echo, translate line ends and act on control
        // characters, so the byte counts in Pump would no longer match.
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        symlink(slavePath.c_str(), (root + "/dev/ttyPS1").c_str());
        // Pump offers all remaining bytes in one write, and a blocking master could stall there
        // while the reader's side fills up.
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~Pty()
    {
        close(slave);
        close(master);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root, slavePath;
    int master = -1, slave = -1;
};

Pty& ThePty()
{
    static Pty pty;
    return pty;
}

// Also true on hang-up or error, since poll counts those too, so the caller must still check what
// read returns. False on timeout.
bool WaitReadable(int fd, int ms)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// Moves size bytes from the writer to the reader through the relay, interleaving
// non-blocking writes and reads so neither side stalls the other.
bool Pump(int from, int to, const char* data, size_t size)
{
    size_t written = 0, read_ = 0;
    char sink[65536];
    // Only the number of bytes decides the end; the content is not compared. Bytes left over from
    // an earlier transfer would therefore count towards this one.
    while (read_ < size) {
        // Once everything is written the writer asks for no events; otherwise its constant
        // readiness would wake poll again and again while the last bytes are in transit.
        pollfd fds[2] = {{to, POLLIN, 0}, {from, static_cast<short>(written < size ? POLLOUT : 0), 0}};
        // The 5 seconds limit each wait, not the whole transfer.
        if (poll(fds, 2, 5000) <= 0)
            return false;
        if (fds[1].revents & POLLOUT) {
            const ssize_t n = write(from, data + written, size - written);
            if (n > 0)
                written += static_cast<size_t>(n);
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(to, sink, sizeof(sink));
            if (n > 0)
                read_ += static_cast<size_t>(n);
            else if (n == 0)
                return false;
        }
    }
    return true;
}

// Discards input until the descriptor stays quiet for 5 ms or a read yields nothing.
void Drain(int fd)
{
    char sink[4096];
    while (WaitReadable(fd, 5) && read(fd, sink, sizeof(sink)) > 0) {
    }
}

// Retries about once per millisecond, up to 5000 times, because the socket file can exist before
// the relay listens on it. Each try uses a new socket, and the result is -1 if none connects.
int ConnectTo(const std::string& path)
{
    for (int i = 0; i < 5000; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            // Set only after connecting, so that connect itself finishes or fails within the call.
            fcntl(fd, F_SETFL, O_NONBLOCK);
            return fd;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

// A relay process between the pty slave and a local socket, with its one client.
class Relay
{
public:
    virtual ~Relay() {}
    int client = -1;

    // The relay passes a marker both ways before measuring starts.
    bool Ready()
    {
        Pty& pty = ThePty();
        // Bytes a former relay left on the master would be counted as part of the marker.
        Drain(pty.master);
        return client >= 0 && Pump(client, pty.master, "ready", 5) && Pump(pty.master, client, "ready", 5);
    }
};

class SerialMuxRelay : public Relay
{
public:
    SerialMuxRelay()
    {
        Pty& pty = ThePty();
        std::vector<std::string> env;
        // The inherited KESTREL_ROOT is left out so that the child sees just the entry added
        // below.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "KESTREL_ROOT=", 13) != 0)
                env.push_back(*e);
        env.push_back("KESTREL_ROOT=" + pty.root);
        std::vector<std::string> args = {SERIALMUX_BINARY, "-f", "-d", "ttyPS1", "-b", "115200"};
        // These arrays point into the strings of args and env, which must not change until the
        // spawn.
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        const std::string path = pty.root + "/var/run/serialmux.ttyPS1.socket";
        // A socket file from an earlier run would end the wait below before the new process has
        // made its own.
        unlink(path.c_str());
        if (posix_spawn(&m_Pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            return;
        struct stat st;
        for (int i = 0; i < 5000 && stat(path.c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        client = ConnectTo(path);
    }
    ~SerialMuxRelay() override
    {
        if (client >= 0)
            close(client);
        // Waiting for the exit reaps the child and makes sure it has let go of the pty before
        // another relay opens it.
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            int status = 0;
            waitpid(m_Pid, &status, 0);
        }
    }

private:
    pid_t m_Pid = -1;
};

class SocatRelay : public Relay
{
public:
    SocatRelay()
    {
        Pty& pty = ThePty();
        const std::string path = pty.root + "/var/run/socat.socket";
        unlink(path.c_str());
        // Run returns only when socat ends, so it needs its own thread. The path is captured by
        // value because the constructor returns while the thread is still running.
        m_Thread = std::thread([this, path, &pty] {
            m_Result = SysEnv::CommandRunner::Instance().Run(
                {"socat", "-t", "0.05", "UNIX-LISTEN:" + path, "GOPEN:" + pty.slavePath + ",raw,echo=0"}, 600000);
            // Ends the wait in the constructor early if socat exits before its socket appears; no
            // connection is tried then.
            m_Done = true;
        });
        for (int i = 0; i < 5000 && !m_Done; ++i) {
            struct stat st;
            if (stat(path.c_str(), &st) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!m_Done)
            client = ConnectTo(path);
    }
    ~SocatRelay() override
    {
        if (client >= 0)
            close(client); // socat leaves with its only client
        m_Thread.join();
    }

private:
    std::thread m_Thread;
    std::atomic<bool> m_Done{false};
    SysEnv::CommandResult m_Result;
};

template <typename R>
void Latency(benchmark::State& state)
{
    // Built before the timed loop, so process start and connection are not measured.
    R relay;
    if (!relay.Ready()) {
        state.SkipWithError("relay did not start");
        return;
    }
    Pty& pty = ThePty();
    const char frame[16] = {0x09, 'T', 'k', 'e', 's', 't', 'r', 'e', 'l', ' ', 'p', 'a', 'n', 'e', 'l', 0x7E};
    for (auto _ : state) {
        if (!Pump(relay.client, pty.master, frame, sizeof(frame)) ||
            !Pump(pty.master, relay.client, frame, sizeof(frame))) {
            state.SkipWithError("relay lost bytes");
            break;
        }
    }
}

template <typename R>
void Throughput(benchmark::State& state)
{
    R relay;
    if (!relay.Ready()) {
        state.SkipWithError("relay did not start");
        return;
    }
    Pty& pty = ThePty();
    const bool toPort = state.range(0) == 0;
    std::vector<char> block(65536);
    // The factor 31 is odd, so every 256 bytes run through all byte values, control characters
    // included; i = 9 gives 279, stored as 23.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 31);
    for (auto _ : state) {
        const bool ok = toPort ? Pump(relay.client, pty.master, block.data(), block.size())
                               : Pump(pty.master, relay.client, block.data(), block.size());
        if (!ok) {
            state.SkipWithError("relay lost bytes");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
    state.SetLabel(toPort ? "client->port" : "port->client");
}

} // namespace

// Wall-clock time, because the relay works in another process while this thread mostly waits in
// poll.
BENCHMARK_TEMPLATE(Latency, SerialMuxRelay)->UseRealTime();
BENCHMARK_TEMPLATE(Latency, SocatRelay)->UseRealTime();
BENCHMARK_TEMPLATE(Throughput, SerialMuxRelay)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK_TEMPLATE(Throughput, SocatRelay)->Arg(0)->Arg(1)->UseRealTime();

BENCHMARK_MAIN();
