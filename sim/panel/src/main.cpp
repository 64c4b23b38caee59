// fpmodel: the front panel of the simulated board on the far end of a pseudo-terminal
// pair. The slave is linked as <root>/dev/<device> (default ttyPS1), so the serial hub
// opens it unchanged. The model answers the panel protocol, rewrites a status file with
// its display and LEDs after every change (default <root>/var/run/fpmodel.status),
// optionally redraws them on the terminal (--view), and takes keys and sensor values as
// lines from a FIFO (default <root>/var/run/fpmodel.keys):
//   ENTER | UP | 7 | a ...   a key pressed and released ('K' down, then 'K' up)
//   ENTER down | ENTER up     one key state
//   init                      the panel's start message 'i'
//   temp <hundredths>         temperature pushed from now on
//   fan <1-3> <speed>         fan speed pushed from now on
// --journal <path> appends every byte read from the port, as read, to a file under the
// root: the panel's exact view, for tests.
// One thread; ends on SIGINT or SIGTERM, removing the device link and the FIFO.
#include "PanelModel.h"

#include "sysenv/SysPath.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <tclap/CmdLine.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_Quit = 0;

void OnQuit(int)
{
    g_Quit = 1;
}

uint64_t NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaced whole, so a reader never sees half a status.
void WriteStatus(const std::string& path, const std::string& text)
{
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << text;
        if (!out)
            return;
    }
    std::rename(temp.c_str(), path.c_str());
}

// One command line from the FIFO; frames for the port are appended to out.
void HandleCommand(Sim::PanelModel& model, const std::string& line, std::string& out)
{
    std::istringstream in(line);
    std::string word, arg;
    if (!(in >> word))
        return;
    if (word == "init") {
        out += Sim::PanelModel::InitFrame();
        return;
    }
    if (word == "temp") {
        long value = 0;
        if (in >> value && value >= -32768 && value <= 32767)
            model.SetTemperature(static_cast<short>(value));
        return;
    }
    if (word == "fan") {
        unsigned int fan = 0;
        unsigned long speed = 0;
        if (in >> fan >> speed && speed <= 65535)
            model.SetFanSpeed(fan, static_cast<unsigned short>(speed));
        return;
    }
    unsigned char key = 0;
    if (!Sim::PanelModel::KeyByName(word, key)) {
        std::fprintf(stderr, "fpmodel: unknown command or key '%s'\n", word.c_str());
        return;
    }
    in >> arg;
    if (arg != "up")
        out += Sim::PanelModel::KeyFrame(key, 1);
    if (arg != "down")
        out += Sim::PanelModel::KeyFrame(key, 2);
}

} // namespace

int main(int argc, char** argv)
{
    Sim::PanelModel::Settings_t settings;
    std::string device, statusPath, keysPath, journalPath, version;
    bool view = false;
    try {
        TCLAP::CmdLine cmd("Front-panel model of the simulated board.", ' ', "none");
        TCLAP::ValueArg<std::string> deviceArg("d", "device", "device name linked under <root>/dev/", false, "ttyPS1",
                                               "name", cmd);
        TCLAP::ValueArg<unsigned int> colsArg("c", "columns", "display columns", false, 32, "n", cmd);
        TCLAP::ValueArg<unsigned int> rowsArg("r", "rows", "display rows", false, 4, "n", cmd);
        TCLAP::ValueArg<unsigned int> slotArg("", "slot", "frame slot id answered to 'A'", false, 1, "n", cmd);
        TCLAP::ValueArg<float> voltArg("", "voltage", "slot voltage answered to 'D'", false, 12.0f, "volts", cmd);
        TCLAP::ValueArg<unsigned int> typeArg("", "display-type", "display type answered to 'I'", false, 1, "n", cmd);
        TCLAP::ValueArg<std::string> versionArg("", "firmware", "version text answered to 'V'", false, "1.00", "text",
                                                cmd);
        TCLAP::ValueArg<std::string> statusArg("s", "status", "status file", false, "/var/run/fpmodel.status", "path",
                                               cmd);
        TCLAP::ValueArg<std::string> keysArg("k", "keys", "command FIFO", false, "/var/run/fpmodel.keys", "path", cmd);
        TCLAP::SwitchArg viewArg("", "view", "redraw the display on the terminal", cmd, false);
        TCLAP::ValueArg<std::string> journalArg("", "journal", "file receiving every byte read from the port", false,
                                                "", "path", cmd);
        cmd.parse(argc, argv);
        device = deviceArg.getValue();
        settings.columns = colsArg.getValue();
        settings.rows = rowsArg.getValue();
        settings.slotId = static_cast<unsigned char>(slotArg.getValue());
        settings.voltage = voltArg.getValue();
        settings.displayType = static_cast<unsigned char>(typeArg.getValue());
        settings.version = versionArg.getValue();
        statusPath = SysEnv::Path(statusArg.getValue());
        keysPath = SysEnv::Path(keysArg.getValue());
        view = viewArg.getValue();
        if (!journalArg.getValue().empty())
            journalPath = SysEnv::Path(journalArg.getValue());
    } catch (TCLAP::ArgException& e) {
        std::fprintf(stderr, "Error: %s for arg %s\n", e.error().c_str(), e.argId().c_str());
        return 1;
    }
    if (settings.columns == 0 || settings.columns > 256 || settings.rows == 0 || settings.rows > 64 ||
        device.empty() || device.find('/') != std::string::npos) {
        std::fprintf(stderr, "fpmodel: bad display size or device name\n");
        return 1;
    }

    struct sigaction action{};
    action.sa_handler = OnQuit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // Quit signals are let in only during the wait, so none is missed before it.
    sigset_t quitSignals, waitMask;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &quitSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("fpmodel: pseudo-terminal");
        return 1;
    }
    const std::string slavePath = ptsname(master);
    // Held open so the pair survives the hub closing and reopening the port.
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave < 0 || tcgetattr(slave, &raw) != 0) {
        std::perror("fpmodel: pseudo-terminal slave");
        return 1;
    }
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);

    const std::string link = SysEnv::Path("/dev/" + device);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(link).parent_path(), ignored);
    std::filesystem::create_directories(std::filesystem::path(statusPath).parent_path(), ignored);
    std::filesystem::create_directories(std::filesystem::path(keysPath).parent_path(), ignored);
    struct stat st;
    if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        unlink(link.c_str());
    unlink(keysPath.c_str());
    if (mkfifo(keysPath.c_str(), 0600) != 0) {
        std::perror("fpmodel: key FIFO");
        return 1;
    }
    // A writer of our own keeps the FIFO from reporting end-of-file between clients.
    const int keys = open(keysPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int keysHold = open(keysPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

    int journal = -1;
    if (!journalPath.empty()) {
        journal = open(journalPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (journal < 0) {
            std::perror("fpmodel: journal");
            return 1;
        }
    }

    Sim::PanelModel model(settings);
    WriteStatus(statusPath, model.Render());
    model.TakeChanged();
    // The link appears last: once it exists, the panel answers.
    if (symlink(slavePath.c_str(), link.c_str()) != 0) {
        std::perror("fpmodel: device link");
        return 1;
    }

    std::string keyLine;
    while (!g_Quit) {
        std::string out;
        const long nextPush = model.Tick(NowMs(), out);
        if (!out.empty() && !WriteAll(master, out))
            break;
        pollfd fds[2] = {{master, POLLIN, 0}, {keys, POLLIN, 0}};
        timespec wait = {nextPush / 1000, (nextPush % 1000) * 1000000};
        const int ready = ppoll(fds, keys >= 0 ? 2 : 1, nextPush < 0 ? nullptr : &wait, &waitMask);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            unsigned char buffer[512];
            const ssize_t n = read(master, buffer, sizeof(buffer));
            if (n > 0) {
                if (journal >= 0 && !WriteAll(journal, std::string(reinterpret_cast<char*>(buffer), n)))
                    std::perror("fpmodel: journal");
                out.clear();
                model.Receive(buffer, static_cast<unsigned int>(n), NowMs(), out);
                if (!out.empty() && !WriteAll(master, out))
                    break;
            }
        }
        if (ready > 0 && keys >= 0 && (fds[1].revents & POLLIN)) {
            char buffer[256];
            const ssize_t n = read(keys, buffer, sizeof(buffer));
            if (n > 0) {
                keyLine.append(buffer, static_cast<size_t>(n));
                std::string::size_type end;
                out.clear();
                while ((end = keyLine.find('\n')) != std::string::npos) {
                    HandleCommand(model, keyLine.substr(0, end), out);
                    keyLine.erase(0, end + 1);
                }
                if (keyLine.size() > 1024)
                    keyLine.clear();
                if (!out.empty() && !WriteAll(master, out))
                    break;
            }
        }
        if (model.TakeChanged()) {
            const std::string text = model.Render();
            WriteStatus(statusPath, text);
            if (view) {
                std::printf("\033[H\033[2J%s", text.c_str());
                std::fflush(stdout);
            }
        }
    }

    unlink(link.c_str());
    unlink(keysPath.c_str());
    if (keysHold >= 0)
        close(keysHold);
    if (keys >= 0)
        close(keys);
    if (journal >= 0)
        close(journal);
    close(slave);
    close(master);
    return 0;
}
