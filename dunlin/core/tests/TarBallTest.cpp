#include "CTarBall.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sysenv/testing/TempDir.h"

extern char** environ;

namespace {

// Runs a program argv-style (no shell); its exit status, -1 when it could not run.
int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// One ustar header block with the given name and raw 12-byte size field.
std::string Header(const std::string& name, const std::string& sizeField) {
  std::string h(512, '\0');
  std::memcpy(&h[0], name.data(), std::min<size_t>(name.size(), 100));
  std::memcpy(&h[100], "0000644", 7);
  std::memcpy(&h[124], sizeField.data(), std::min<size_t>(sizeField.size(), 12));
  h[156] = '0';
  std::memcpy(&h[257], "ustar", 6);
  std::memcpy(&h[263], "00", 2);
  return h;
}

std::string Padded(const std::string& data) {
  std::string d(data);
  if (d.size() % 512) d.append(512 - d.size() % 512, '\0');
  return d;
}

class TarBallTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_Dir.Ok()); }

  std::string Archive(const std::string& name, const std::string& bytes) {
    const std::string path = m_Dir / name;
    WriteAll(path, bytes);
    return path;
  }

  SysEnv::Testing::TempDir m_Dir;
};

TEST_F(TarBallTest, ReadsWhatGnuTarWrites) {
  const std::string src = m_Dir / "src";
  ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
  const std::string longName(100, 'n');
  std::string block(512, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i);
  WriteAll(src + "/one", "1");
  WriteAll(src + "/block", block);
  WriteAll(src + "/" + longName, "long");
  const std::string tar = m_Dir / "a.tar";
  if (RunProgram({"tar", "--format=ustar", "-cf", tar, "-C", src, "one", "block", longName}) != 0)
    GTEST_SKIP() << "GNU tar is not available";

  XP::CTarBall ball(tar);
  ASSERT_TRUE(ball.IsFileOk());
  EXPECT_EQ(ball.GetStatus(), 0);
  EXPECT_EQ(ball.GetFileName(), "one");
  EXPECT_STREQ(ball.GetCurrFile(), "one");
  EXPECT_EQ(ball.GetFileSize(), 1u);
  EXPECT_EQ(ball.GetFileOffset()[0], '1');

  // 1 byte: 511 bytes of padding; 512 bytes: none.
  EXPECT_EQ(ball.NextFile(), 1024);
  EXPECT_EQ(ball.GetFileName(), "block");
  EXPECT_EQ(ball.GetFileSize(), 512u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ball.GetFileOffset()), 512), block);
  EXPECT_EQ(ball.NextFile(), 2048);
  EXPECT_EQ(ball.GetFileName(), longName);  // a full name field has no NUL
  EXPECT_EQ(ball.GetFileSize(), 4u);
  EXPECT_EQ(ball.NextFile(), -2);  // the end-of-archive blocks are not headers
  EXPECT_EQ(ball.GetFileName(), longName);

  EXPECT_EQ(ball.Rewind(), 0);
  const unsigned char* data = ball.Find(longName);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 4), "long");
  // The search starts from the current member: an earlier one is missed, and the
  // archive is back on its first member.
  EXPECT_EQ(ball.Find("one"), nullptr);
  EXPECT_EQ(ball.GetFileName(), "one");
  EXPECT_EQ(ball.Find("missing"), nullptr);
  EXPECT_EQ(ball.GetFileName(), "one");
  EXPECT_NE(ball.Find("block"), nullptr);
}

TEST_F(TarBallTest, StatusOfUnusableArchives) {
  EXPECT_EQ(XP::CTarBall(m_Dir / "none.tar").GetStatus(), XP::CTarBall::STATUS_CANNOT_OPEN);
  XP::CTarBall empty(Archive("empty.tar", ""));
  EXPECT_EQ(empty.GetStatus(), XP::CTarBall::STATUS_CANNOT_MAP);
  EXPECT_FALSE(empty.IsFileOk());
  EXPECT_EQ(empty.Find("x"), nullptr);
  EXPECT_EQ(XP::CTarBall(Archive("text.tar", std::string(2048, 'x'))).GetStatus(), XP::CTarBall::STATUS_NOT_USTAR);
  // Shorter than one header block: nothing is read past the mapping.
  const std::string shortHeader = Header("a", "00000000001").substr(0, 300);
  EXPECT_EQ(XP::CTarBall(Archive("short.tar", shortHeader)).GetStatus(), XP::CTarBall::STATUS_NOT_USTAR);
}

TEST_F(TarBallTest, SizeFieldIsOctalOrRefused) {
  struct Case {
    const char* field;  // 12 bytes as written
    long long size;     // -1: refused
  } cases[] = {
      {"00000000001\0", 1},     {"00000001000\0", 512},  {"     1000 \0\0", 512},
      {"000000001000", 512},    {"00000000009\0", -1},   {"0000000001x\0", -1},
      {"-0000000001\0", -1},    {"\0\0\0\0\0\0\0\0\0\0\0\0", 0},
  };
  for (const auto& c : cases) {
    const std::string field(c.field, 12);
    EXPECT_EQ(XP::CTarBall::OctStr2DecInt(field.data(), 12), c.size) << field;
    XP::CTarBall ball(Archive("s.tar", Header("m", field) + std::string(2048, '\0')));
    if (c.size < 0) {
      EXPECT_EQ(ball.GetStatus(), XP::CTarBall::STATUS_NOT_USTAR) << field;
    } else {
      EXPECT_TRUE(ball.IsFileOk()) << field;
      EXPECT_EQ(ball.GetFileSize(), static_cast<unsigned int>(c.size)) << field;
    }
  }
  EXPECT_EQ(XP::CTarBall::OctStr2DecInt("777"), 511);
  EXPECT_EQ(XP::CTarBall::OctStr2DecInt(static_cast<const char*>(nullptr)), -1);
  EXPECT_EQ(XP::CTarBall::OctStr2DecInt("77777777777777777777777", 23), -1);  // beyond 63 bits
}

TEST_F(TarBallTest, HostileMembersAreRefused) {
  const std::string first = Header("first", "00000000004\0") + Padded("abcd");
  // A second member that claims 1 GiB in a small archive.
  {
    XP::CTarBall ball(Archive("big.tar", first + Header("huge", "10000000000\0") + std::string(1024, '\0')));
    ASSERT_TRUE(ball.IsFileOk());
    EXPECT_EQ(ball.NextFile(), -2);
    EXPECT_EQ(ball.GetFileName(), "first");  // still on the last good member
    EXPECT_EQ(ball.Find("huge"), nullptr);
  }
  // A bad size digit in the second member.
  {
    XP::CTarBall ball(Archive("digit.tar", first + Header("bad", "0000000000a\0") + std::string(1024, '\0')));
    EXPECT_EQ(ball.NextFile(), -2);
  }
  // Truncated inside the second member's data.
  {
    const std::string whole = first + Header("second", "00000002000\0") + Padded(std::string(1024, 'z'));
    XP::CTarBall ball(Archive("cut.tar", whole.substr(0, whole.size() - 300)));
    EXPECT_EQ(ball.NextFile(), -2);
    EXPECT_EQ(ball.Find("second"), nullptr);
  }
  // A first member larger than the archive leaves it unusable.
  EXPECT_EQ(XP::CTarBall(Archive("first.tar", Header("x", "00000010000\0") + std::string(512, '\0'))).GetStatus(),
            XP::CTarBall::STATUS_NOT_USTAR);
  // A header block that ends the file exactly: the next offset is the end.
  {
    XP::CTarBall ball(Archive("end.tar", first));
    ASSERT_TRUE(ball.IsFileOk());
    EXPECT_EQ(ball.NextFile(), -1);
    EXPECT_EQ(ball.Find("other"), nullptr);
  }
}

}  // namespace
