// panelctl: a one-shot front-panel tool on the serial hub. It writes a text (centred unless
// a position is given), clears the display, sets the three LEDs and the brightness, prints
// the frame slot id and the pushed temperature and fan speeds.
//
// Options marked "at once" (-a, -t/-f, -p, -h) act while the command line is read, in
// order; the rest are collected and sent together after the last option. Exit status: 0
// after a normal run or -h; 1 after an unknown option, a missing argument, or when the hub
// could not be reached (its commands were lost).
// Threads: main, and the link's read thread "Talon-FpAdapter" printing pushes.
#include "CPanelctl.h"

#include "CDaemon.h"
#include "CLocalSocketAddress.h"
#include "CStreamSocket.h"
#include "CThread.h"
#include "Str.h"
#include "sysenv/SysPath.h"

#include <log4cpp/Category.hh>
#include <log4cpp/OstreamAppender.hh>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <iostream>
#include <string>

namespace {

const char kShortOptions[] = "hnitfax:y:l:b:p:";

const struct option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"noclear", no_argument, nullptr, 'n'},
    {"invert", no_argument, nullptr, 'i'},
    {"temperature", no_argument, nullptr, 't'},
    {"fanspeed", no_argument, nullptr, 'f'},
    {"harborgearslot", no_argument, nullptr, 'a'},
    {"xpos", required_argument, nullptr, 'x'},
    {"ypos", required_argument, nullptr, 'y'},
    {"led", required_argument, nullptr, 'l'},
    {"brightness", required_argument, nullptr, 'b'},
    {"pushstatus", required_argument, nullptr, 'p'},
    {nullptr, 0, nullptr, 0},
};

// A leading integer; a text that is no number reads 0. The conversion's verdict is not
// needed: the value is what it read.
int ReadNumber(const char* text)
{
    int value = 0;
    XP::Str::ToNum(value, text ? std::string(text) : std::string());
    return value;
}

bool TakesArgument(int option)
{
    return option == 'x' || option == 'y' || option == 'l' || option == 'b' || option == 'p';
}

enum class Outcome
{
    Done,      // everything sent
    Help,      // -h: usage printed, nothing pending sent
    BadOption  // unknown option or missing argument: nothing pending sent
};

Outcome Run(CPanelctl& tool, int argc, char** argv)
{
    bool positioned = false;
    bool noClear = false;
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
        switch (option) {
        case 'a':
            std::fprintf(stdout, "Harbor Gear Slot: %zu\n", tool.GetOpenGearSlotId());
            std::fflush(stdout);
            break;
        case 't':
        case 'f':
            tool.SetPushStatus(1);
            XP::CThread::Sleep(1500);
            break;
        case 'p': {
            const int interval = ReadNumber(optarg);
            if (interval < 0 || interval > 255) {
                std::fputs("Invalid interval setting. Must be between 0 and 255", stderr);
                break;
            }
            tool.SetPushStatus(static_cast<unsigned char>(interval));
            XP::CDaemon daemon;
            daemon.Block();
            break;
        }
        case 'b': {
            const int brightness = ReadNumber(optarg);
            if (brightness < 0 || brightness > 100) {
                std::fputs("Invalid brightness setting. Must be between 0 and 100", stderr);
                break;
            }
            tool.SetBrightness(brightness);
            break;
        }
        case 'l':
            if (!tool.SetLed(optarg)) {
                std::fprintf(stderr, "Invalid LED argument: %s. Checkout panelctl --help\n", optarg);
                CPanelctl::DisplayUsage();
            }
            break;
        case 'x':
            tool.SetX(ReadNumber(optarg));
            positioned = true;
            break;
        case 'y':
            tool.SetY(ReadNumber(optarg));
            positioned = true;
            break;
        case 'n':
            noClear = true;
            break;
        case 'i':
            tool.SetInvert();
            break;
        case 'h':
            CPanelctl::DisplayUsage();
            return Outcome::Help;
        case '?':
            if (TakesArgument(optopt))
                std::fprintf(stderr, "Option -%c requires an argument. Checkout panelctl --help\n", optopt);
            else if (std::isprint(optopt))
                std::fprintf(stderr, "Unknown option '-%c'. Checkout panelctl --help\n", optopt);
            else
                std::fprintf(stderr, "Unknown option character '\\x%x'. Checkout panelctl --help\n",
                             static_cast<unsigned int>(optopt));
            CPanelctl::DisplayUsage();
            return Outcome::BadOption;
        default:
            CPanelctl::DisplayUsage();
            std::abort();
        }
    }

    if (optind < argc) {
        std::string text = argv[optind];
        for (int i = optind + 1; i < argc; ++i)
            text += std::string(" ") + argv[i];
        tool.SetDisplayText(text);
        if (!positioned) {
            // Signed: a text wider than the panel starts at column 0.
            const int column = (CPanelctl::PANEL_WIDTH - static_cast<int>(text.size())) / 2;
            tool.SetX(column > 0 ? column : 0);
            tool.SetY(CPanelctl::CENTER_ROW);
        }
    }
    if (!noClear)
        tool.SetClear();
    tool.ExecuteDisplay();
    return Outcome::Done;
}

} // namespace

int main(int argc, char** argv)
{
    log4cpp::Category& root = log4cpp::Category::getRoot();
    root.setPriority(log4cpp::Priority::INFO);
    root.addAppender(new log4cpp::OstreamAppender("console", &std::cout));

    const std::string socketPath = SysEnv::Path(CPanelctl::FP_HARDWARE_SOCKET);
    if (socketPath.size() > XP::CLocalSocketAddress::MAX_PATH_LENGTH) {
        // Never cut to some other path.
        std::fprintf(stderr, "panelctl: socket path too long: %s\n", socketPath.c_str());
        return 1;
    }
    XP::CStreamSocket socket((XP::CLocalSocketAddress(socketPath)));
    Outcome outcome;
    {
        CPanelctl tool(socket);
        outcome = Run(tool, argc, argv);
    }
    log4cpp::Category::shutdown();
    switch (outcome) {
    case Outcome::Help:
        return 0;
    case Outcome::BadOption:
        return 1;
    case Outcome::Done:
        break;
    }
    return socket.IsValid() ? 0 : 1;
}
