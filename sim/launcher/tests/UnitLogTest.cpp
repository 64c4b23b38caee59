// The unit's syslog socket on the simulated board: each datagram becomes one line of the
// syslog file, a long one cut at the reader's buffer, and the socket goes with Stop.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "UnitLog.h"

namespace {

bool Send(const std::string& socketPath, const std::string& datagram) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, socketPath.c_str());
  const bool ok = sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
                  static_cast<ssize_t>(datagram.size());
  close(fd);
  return ok;
}

}  // namespace

TEST(SyslogSinkTest, EachDatagramIsOneBoundedLine) {
  char dir[] = "/tmp/ulXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = dir;
  Launcher::SyslogSink sink;
  std::string error;
  ASSERT_TRUE(sink.Start(root, error)) << error;
  const std::string socketPath = root + "/dev/log";
  ASSERT_TRUE(Send(socketPath, "<132>Jan  1 00:00:00 kestreld: first"));
  // The newline, the carriage return and the 0x01 byte must each come out as one space, so a
  // datagram can't start a second line and the expected text ends in two spaces.
  ASSERT_TRUE(Send(socketPath, "<133>two\nlines\r\x01"));
  // 5000 bytes exceed kMaxDatagram. The rest must be dropped, not carried into a line of its own,
  // or "<134>last" would not be the fourth line.
  ASSERT_TRUE(Send(socketPath, std::string(5000, 'y')));
  ASSERT_TRUE(Send(socketPath, "<134>last"));
  std::vector<std::string> lines;
  // The lines are awaited by polling, up to 500 rounds of 10 ms (about 5 s). Asking for 10 lines
  // when 4 are due lets a surplus line fail the size check below.
  for (int i = 0; i < 500 && lines.size() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lines = Launcher::SyslogSink::LastLines(root, 10);
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "<132>Jan  1 00:00:00 kestreld: first");
  EXPECT_EQ(lines[1], "<133>two lines  ");
  EXPECT_EQ(lines[2], std::string(Launcher::SyslogSink::kMaxDatagram, 'y'));
  EXPECT_EQ(lines[3], "<134>last");
  EXPECT_EQ(Launcher::SyslogSink::LastLines(root, 1), std::vector<std::string>{"<134>last"});
  sink.Stop();
  EXPECT_FALSE(std::filesystem::exists(socketPath));
  // With the socket's path gone, sendto has no receiver and fails, so Send gives false.
  EXPECT_FALSE(Send(socketPath, "after"));
  std::filesystem::remove_all(root);
}
