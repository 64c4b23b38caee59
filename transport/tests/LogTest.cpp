// The library's log: its prefix, the level rules, and that level 0 silences the library
// while the system's own perror line of a failed send still reaches standard error.
#include "platform/Log.h"
#include "platform/Socket.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <cctype>

#include <netinet/in.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zltp {
namespace {

void EmitAtLevel(int level)
{
    // The log prefix names the function that holds the macro, so the tests look for "EmitAtLevel";
    // renaming this function breaks them.
    ZLTP_LOG(level, "message at %d", level);
}

// The text after a line's prefix "[ms][function, file:line]  ", or "<no prefix>".
std::string AfterPrefix(const std::string& line, const std::string& function)
{
    // Both lambdas share this cursor and move it only over text they have matched, so it cannot
    // pass the end of the line, where compare would throw.
    size_t i = 0;
    auto digits = [&] {
        size_t start = i;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
            ++i;
        return i > start;
    };
    auto literal = [&](const std::string& text) {
        if (line.compare(i, text.size(), text) != 0)
            return false;
        i += text.size();
        return true;
    };
    if (literal("[") && digits() && literal("][" + function + ", LogTest.cpp:") && digits() &&
        literal("]  "))
        return line.substr(i);
    return "<no prefix>";
}

// The level is one value for the whole process, so it is put back to 1 before the output is
// returned; a caller that needs another level has to set it again.
std::string Captured(int libraryLevel, int messageLevel)
{
    EXPECT_EQ(zltpv3_set_log(libraryLevel), 0);
    ::testing::internal::CaptureStdout();
    EmitAtLevel(messageLevel);
    std::string out = ::testing::internal::GetCapturedStdout();
    zltpv3_set_log(1);
    return out;
}

TEST(LogTest, PrefixAndOneLineEnd)
{
    std::string out = Captured(1, 1);
    EXPECT_EQ(AfterPrefix(out, "EmitAtLevel"), "message at 1\n") << out;
    // A text that ends its own line is not given a second line end.
    zltpv3_set_log(4);
    ::testing::internal::CaptureStdout();
    ZLTP_LOG(3, "two\n");
    out = ::testing::internal::GetCapturedStdout();
    zltpv3_set_log(1);
    EXPECT_EQ(out.substr(out.size() - 6), "  two\n") << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

TEST(LogTest, MessageIsWrittenWhenTheLibraryLevelReachesIt)
{
    // Twenty pairs: library level 2, for example, writes messages 1 and 2 and drops 3 and 4.
    for (int library = 0; library <= 4; ++library)
        for (int message = 1; message <= 4; ++message)
            EXPECT_EQ(!Captured(library, message).empty(), library >= message)
                << "library " << library << ", message " << message;
}

TEST(LogTest, SetLogRefusesLevelsOutsideZeroToFour)
{
    // Level 3 differs from the 1 that the other tests leave behind, so finding it afterwards shows
    // that the refused calls changed nothing.
    ASSERT_EQ(zltpv3_set_log(3), 0);
    EXPECT_EQ(zltpv3_set_log(5), ZLTP_EINVAL);
    EXPECT_EQ(zltpv3_set_log(-1), ZLTP_EINVAL);
    EXPECT_EQ(g_LogLevel.load(), 3);
    zltpv3_set_log(1);
}

TEST(LogTest, LevelZeroLeavesOnlyThePerrorLine)
{
    ASSERT_EQ(zltpv3_set_log(0), 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ZLTP_LOG(1, "an error");
    // Descriptor -1 makes the system call fail with EBADF, whose perror text is the one expected
    // below.
    int result = SendtoRetry(-1, "x", 1, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Both captures end before the first expectation, so they cannot swallow a failure report.
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string out = ::testing::internal::GetCapturedStdout();
    zltpv3_set_log(1);
    EXPECT_LT(result, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "SockSendto error :: Bad file descriptor\n");
}

TEST(LogTest, LongMessageIsCutButKeepsItsLineEnd)
{
    std::string text(3000, 'z');
    zltpv3_set_log(1);
    ::testing::internal::CaptureStdout();
    ZLTP_LOG(1, "%s", text.c_str());
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(out.empty());
    EXPECT_LT(out.size(), 1100u);
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find('\n'), out.size() - 1);
}

// Four threads run this at once with 300 lines each, which gives the 1200 lines counted below.
void Chatter(int id)
{
    for (int i = 0; i < 300; ++i)
        ZLTP_LOG(1, "thread %d line %d", id, i);
}

TEST(LogTest, LinesFromSeveralThreadsNeverInterleave)
{
    zltpv3_set_log(1);
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id)
        threads.emplace_back(Chatter, id);
    for (auto& thread : threads)
        thread.join();
    std::string out = ::testing::internal::GetCapturedStdout();
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // A line that starts inside another one fails the prefix match, and AfterPrefix then
        // returns "<no prefix>".
        ASSERT_EQ(AfterPrefix(line, "Chatter").compare(0, 7, "thread "), 0) << line;
    }
    EXPECT_EQ(count, 1200);
}

} // namespace
} // namespace zltp
