// Framing of the client protocol: golden bytes, limits, peers that stop mid-frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "talon/CFrameIo.h"

using Talon::CFrameIo;

class FrameIoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, m_fd), 0); }
  void TearDown() override {
    for (int fd : m_fd) {
      if (fd >= 0) close(fd);
    }
  }
  void RawSend(const std::string& bytes) {
    ASSERT_EQ(send(m_fd[0], bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  int m_fd[2] = {-1, -1};
};

TEST_F(FrameIoTest, FrameIsBigEndianLengthThenBody) {
  ASSERT_TRUE(CFrameIo::Write(m_fd[0], "{\"a\":1}"));
  char raw[11];
  ASSERT_EQ(recv(m_fd[1], raw, sizeof raw, MSG_WAITALL), 11);
  EXPECT_EQ(std::string(raw, 4), std::string("\0\0\0\7", 4));
  EXPECT_EQ(std::string(raw + 4, 7), "{\"a\":1}");

  // Two frames back to back, one of them empty.
  ASSERT_TRUE(CFrameIo::Write(m_fd[0], ""));
  ASSERT_TRUE(CFrameIo::Write(m_fd[0], "xyz"));
  std::string body = "junk";
  ASSERT_EQ(CFrameIo::Read(m_fd[1], body, 100, 1000), CFrameIo::Status::Ok);
  EXPECT_EQ(body, "");
  ASSERT_EQ(CFrameIo::Read(m_fd[1], body, 100, 1000), CFrameIo::Status::Ok);
  EXPECT_EQ(body, "xyz");
}

TEST_F(FrameIoTest, ReaderOutcomes) {
  std::string body;
  // Nothing sent: time limit.
  EXPECT_EQ(CFrameIo::Read(m_fd[1], body, 100, 10), CFrameIo::Status::Timeout);
  // A length above the limit is refused before its body is read.
  RawSend(std::string("\x00\x10\x00\x00", 4));
  EXPECT_EQ(CFrameIo::Read(m_fd[1], body, 1024, 1000), CFrameIo::Status::TooLarge);
  // The peer closes in the middle of a frame.
  RawSend(std::string("\x00\x00\x00\x09{\"a\"", 8));
  close(m_fd[0]);
  m_fd[0] = -1;
  EXPECT_EQ(CFrameIo::Read(m_fd[1], body, 1024, 1000), CFrameIo::Status::Closed);
  EXPECT_EQ(CFrameIo::Read(m_fd[1], body, 1024, 1000), CFrameIo::Status::Closed);
  // Writing to a closed peer fails without SIGPIPE.
  EXPECT_FALSE(CFrameIo::Write(m_fd[1], "x"));
}

TEST_F(FrameIoTest, AFrameThatArrivesInPiecesIsWaitedForOnEverySocketKind) {
  struct Case {
    const char* what;
    bool nonBlocking;
    int timeoutMs;
  };
  const Case cases[] = {
      {"blocking, no time limit", false, -1},
      {"blocking, time limit", false, 5000},
      {"non-blocking, no time limit", true, -1},
      {"non-blocking, time limit", true, 5000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    int flags = fcntl(m_fd[1], F_GETFL);
    ASSERT_EQ(fcntl(m_fd[1], F_SETFL, k.nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK), 0);
    // The head comes in two pieces, the body after a pause: nothing is there at first.
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      RawSend(std::string("\x00\x00", 2));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      RawSend(std::string("\x00\x05" "ab", 4));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      RawSend("cde");
    });
    std::string body;
    EXPECT_EQ(CFrameIo::Read(m_fd[1], body, 100, k.timeoutMs), CFrameIo::Status::Ok);
    late.join();
    EXPECT_EQ(body, "abcde");
  }
  // A pause inside a frame longer than the limit ends the read.
  RawSend(std::string("\x00\x00\x00\x05" "ab", 6));
  std::string body;
  EXPECT_EQ(CFrameIo::Read(m_fd[1], body, 100, 20), CFrameIo::Status::Timeout);
}
