// Daemon frame (in forked children: it daemonises and takes SIGINT/SIGTERM), environment
// blocks and console output.
#include "CDaemon.h"
#include "CEnvBlock.h"
#include "MyPrintf.h"
#include "Time.h"

#include "sysenv/testing/PrintCapture.h"
#include "sysenv/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using SysEnv::Testing::TempDir;

bool Exists(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0;
}

// A file that cannot be opened reads as empty text, so the polling conditions below can call this
// before the daemon has created the file.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs f in a forked child; the child's exit code is f's result (0 = success).
int InChild(const std::function<int()>& f)
{
    // Text still buffered would be copied into the child by fork and printed twice once the child
    // flushes or reopens stdout.
    std::fflush(stdout);
    pid_t pid = fork();
    // The child leaves through _exit so that it neither returns into the test runner nor runs the
    // parent's exit handlers.
    if (pid == 0)
        _exit(f());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 100 plus its number, for example 115 for SIGTERM, which
    // keeps it apart from the small step codes the tests return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Polls every 2 ms. The condition is tested before the clock, so one that already holds succeeds
// even with no time left.
bool WaitUntil(const std::function<bool()>& condition, unsigned int ms = 10000)
{
    uint64_t end = XP::Time::GetTicks1K() + ms;
    while (!condition()) {
        if (XP::Time::GetTicks1K() > end)
            return false;
        usleep(2000);
    }
    return true;
}

} // namespace

TEST(DaemonTest, ForegroundWritesNoPidFileAndPrintsNothing)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    int result = InChild([&] {
        // Only the child's stdout is redirected, so the runner's own output is unaffected.
        if (!freopen((dir / "out").c_str(), "w", stdout))
            return 1;
        {
            XP::CDaemon daemon(true, dir / "app.pid");
            std::fflush(stdout);
            if (Exists(dir / "app.pid") || Exists(dir / "app.stderr"))
                return 2;
        } // removing the never-written pid file fails silently
        std::fflush(stdout);
        if (!ReadFile(dir / "out").empty())
            return 3;
        // Another instance's pid file at the same path is left alone.
        FILE* other = std::fopen((dir / "app.pid").c_str(), "w");
        if (!other)
            return 4;
        std::fputs("12345\n", other);
        std::fclose(other);
        { XP::CDaemon daemon(true, dir / "app.pid"); }
        return Exists(dir / "app.pid") ? 0 : 5;
    });
    EXPECT_EQ(0, result);
}

TEST(DaemonTest, SignalsPostTheQuitSemaphore)
{
    int result = InChild([] {
        XP::CDaemon daemon;
        // raise returns after the handler has run, so both posts are counted before Block. Without
        // installed handlers SIGTERM would end the child here and the result would be 115.
        raise(SIGTERM);
        raise(SIGINT);
        if (!daemon.Block()) // two posts: returns at once
            return 1;
        if (!daemon.CheckQuit()) // and one more is pending
            return 2;
        if (daemon.CheckQuit())
            return 3;
        // Quit posts to the same count as the signals do, so one CheckQuit finds it.
        daemon.Quit();
        return daemon.CheckQuit() ? 0 : 4;
    });
    EXPECT_EQ(0, result);
}

TEST(DaemonTest, PidFileIsWrittenOnlyWithAPath)
{
    TempDir dir;
    int result = InChild([&] {
        XP::CDaemon none;
        if (none.CreatePidFile())
            return 1;
        {
            XP::CDaemon daemon;
            daemon.Daemonize(true, dir / "app.pid");
            if (!daemon.CreatePidFile())
                return 2;
            char expected[32];
            std::snprintf(expected, sizeof(expected), "%lu\n", XP::GetProcessId());
            if (ReadFile(dir / "app.pid") != expected)
                return 3;
        }
        if (Exists(dir / "app.pid")) // the destructor removes it
            return 4;
        XP::CDaemon unwritable;
        // The parent directory does not exist and is not created, so writing the file fails and
        // CreatePidFile reports false.
        unwritable.Daemonize(true, dir / "missing/dir/app.pid");
        return unwritable.CreatePidFile() ? 5 : 0;
    });
    EXPECT_EQ(0, result);
}

// The daemon detaches, keeps a pid file and an error file beside it, and ends on SIGTERM.
TEST(DaemonTest, DaemonisedProcessStopsOnSigterm)
{
    struct Case
    {
        const char* pidName;
        const char* errorName;
    };
    // Only the last path component has an extension: a dot in a directory name never cuts
    // the path there (run.d/bare keeps its error file beside it, not as run.stderr above).
    const Case cases[] = {{"app.pid", "app.stderr"},
                          {"bare", "bare.stderr"},
                          {"svc.v1.pid", "svc.v1.stderr"},
                          {"run.d/bare", "run.d/bare.stderr"}};
    for (const Case& c : cases) {
        TempDir dir;
        mkdir((dir / "run.d").c_str(), 0700);
        const std::string pidFile = dir / c.pidName;
        const std::string doneFile = dir / "done";
        // Everything after the constructor runs in the detached process, which is not a child of
        // the test and cannot be waited for. Its progress is therefore watched through the files
        // it writes.
        int detached = InChild([&] {
            XP::CDaemon daemon(false, pidFile); // the child exits here; the daemon goes on
            std::fprintf(stderr, "to the error file");
            std::fflush(stderr);
            daemon.Block();
            std::ofstream(doneFile) << "done";
            return 0;
        });
        EXPECT_EQ(0, detached) << c.pidName;
        // The newline comes last in the file, so waiting for it avoids parsing a number that is
        // only partly written.
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(pidFile).find('\n') != std::string::npos; })) << c.pidName;
        pid_t daemonPid = static_cast<pid_t>(std::strtoul(ReadFile(pidFile).c_str(), nullptr, 10));
        // Unreadable text would parse as 0, and kill with 0 signals the test's whole process
        // group; 1 is the init process. The test must stop before either is used.
        ASSERT_GT(daemonPid, 1);
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(dir / c.errorName) == "to the error file"; })) << c.pidName;

        kill(daemonPid, SIGTERM);
        // The done file shows that Block returned. The pid file goes only afterwards, when the
        // daemon object is destroyed, so both conditions are needed.
        bool stopped = WaitUntil([&] { return Exists(doneFile) && !Exists(pidFile); });
        // A daemon that ignored SIGTERM would outlive the test run, so it is killed before the
        // failure is reported.
        if (!stopped)
            kill(daemonPid, SIGKILL);
        EXPECT_TRUE(stopped) << c.pidName;
    }
}

TEST(EnvBlockTest, FileLinesFollowTheSplitRules)
{
    TempDir dir;
    // The first '=' splits a line, so b holds "x=y". A later line replaces an earlier one, so a is
    // 2. A line without '=' becomes its own value, while "c=" and "=z" store nothing. Blanks and
    // the carriage return stay part of the key or value.
    std::ofstream(dir / "env") << "a=1\nb=x=y\na=2\n\nc=\nplain\n=z\nk=v\r\nsp = s \n";
    XP::CEnvBlock block((dir / "env").c_str());
    struct Case
    {
        const char* key;
        const char* value;
    };
    const Case cases[] = {{"a", "2"}, {"b", "x=y"}, {"plain", "plain"}, {"k", "v\r"}, {"sp ", " s "}, {"c", "<none>"},
                          {"", "<none>"}};
    for (const Case& c : cases)
        EXPECT_EQ(c.value, block.GetValue(c.key, "<none>")) << c.key;

    // A file that cannot be read gives an empty block, so lookups return the caller's default.
    XP::CEnvBlock missing((dir / "nothing-here").c_str());
    EXPECT_EQ("d", missing.GetValue("a", "d"));
}

TEST(EnvBlockTest, SetRemoveSerializeAndPackedBlocks)
{
    XP::CEnvBlock block(false);
    block.SetValue("b", "2");
    block.SetValue("a", "1");
    block.SetValue("", "x");
    block.SetValue("e", "");
    char out[16];
    std::memset(out, 'X', sizeof(out));
    block.Serialize(out);
    // Entries come out in key order, not in the order they were set, each ended by a NUL, and one
    // more NUL closes the block: 4 + 4 + 1 = 9 bytes. The X behind them must survive.
    EXPECT_EQ(std::string("a=1\0b=2\0\0", 9), std::string(out, 9));
    EXPECT_EQ('X', out[9]);

    XP::CEnvBlock packed(false);
    packed.Deserialize(out);
    EXPECT_EQ("1", packed.GetValue("a", ""));
    EXPECT_EQ("2", packed.GetValue("b", ""));
    EXPECT_TRUE(packed.RemoveItem("a"));
    // Removing a key that is already gone also reports true, so the result does not tell whether
    // it existed.
    EXPECT_TRUE(packed.RemoveItem("a"));
    EXPECT_EQ("gone", packed.GetValue("a", "gone"));

    XP::CEnvBlock empty(false);
    char untouched[2] = {'X', 'X'};
    // An empty block writes nothing, not even the closing NUL, so the buffer keeps what it held
    // before.
    empty.Serialize(untouched);
    EXPECT_EQ('X', untouched[0]);

    unsigned char text[] = "hwVersion=3\nx=1";
    XP::CEnvBlock fromText(text);
    EXPECT_EQ("3", fromText.GetValue("hwVersion", ""));
    fromText.Deserialize("p;q=r", ';');
    EXPECT_EQ("r", fromText.GetValue("q", ""));
    EXPECT_EQ("p", fromText.GetValue("p", ""));
    fromText.EmptyList();
    EXPECT_EQ("", fromText.GetValue("x", ""));

    // The variable is set before the block is built from the environment. Its value contains a
    // second '=', which must stay in the value.
    setenv("DUNLIN_ENV_TEST", "on=yes", 1);
    XP::CEnvBlock environment(true);
    EXPECT_EQ("on=yes", environment.GetValue("DUNLIN_ENV_TEST", ""));
    unsetenv("DUNLIN_ENV_TEST");
}

TEST(ConsoleTest, MyPrintfCutsAtTwoHundredFiftyFiveCharacters)
{
    EXPECT_EQ(nullptr, XP::Init(nullptr)); // leaves the hook as it was
    SysEnv::Testing::PrintCapture printed;
    XP::MyPrintf("%s", std::string(300, 'x').c_str());
    // The newline is added after the cut, so 300 characters come out as 255 and a newline, 256 in
    // all.
    EXPECT_EQ(std::string(255, 'x') + "\n", printed.Text());
    printed.Clear();
    XP::MyPrintf("n=%d", 7);
    XP::EmptyPrint("never %d", 1);
    EXPECT_EQ("n=7\n", printed.Text());
}

TEST(ConsoleTest, HexStreamAndTrailingWhitespace)
{
    std::string out = "> ";
    const unsigned char bytes[] = {0x01, 0xAB};
    // The bytes are appended to the text already in out, each as two upper-case digits and a
    // blank, including after the last one.
    EXPECT_STREQ("> 01 AB ", XP::HexStream(out, bytes, 2));
    // The explicit length 9 keeps the two NULs in the string; they are stripped together with the
    // white space before them.
    EXPECT_EQ("abc", XP::Str::RemoveTrailingWhitespace(std::string("abc \t\r\n\0\0", 9)));
    EXPECT_EQ(" a b", XP::Str::RemoveTrailingWhitespace(" a b  "));
    EXPECT_EQ("", XP::Str::RemoveTrailingWhitespace("   "));
}
