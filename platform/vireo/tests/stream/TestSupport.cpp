// Helpers shared by the stream tests (see TestSupport.h).
#include "TestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

// Builds test packets, temporary directories, capture files and child processes for the stream
// tests. Trouble comes back to the caller as an empty path, a false result or a status of 127, so
// a test has to look at what it gets before relying on it.
extern char** environ;

namespace VireoStreamTest {

Vireo::TsPacket MakePacket(uint16_t pid, uint8_t cc, uint8_t fill) {
  XP::CSlice<unsigned char> d(188);
  std::memset(d.GetBegin(), fill, 188);
  d[0] = 0x47;
  // The PID is 13 bits: 0x123 becomes 0x01 here and 0x23 in the next byte, and the mask keeps the
  // three flag bits above it clear.
  d[1] = static_cast<unsigned char>((pid >> 8) & 0x1F);
  d[2] = static_cast<unsigned char>(pid);
  d[3] = static_cast<unsigned char>(0x10 | (cc & 0x0F));
  return Vireo::TsPacket(d);
}

TempDir::TempDir() {
  // mkdtemp rewrites the X's in place, so this must be a writable array. On failure m_Path stays
  // empty and the destructor removes nothing.
  char dir[] = "/tmp/vireo-stream-XXXXXX";
  if (::mkdtemp(dir) != nullptr) m_Path = dir;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!m_Path.empty()) std::filesystem::remove_all(m_Path, ignored);
}

namespace {
void Put32(std::ofstream& f, uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); }
void Put16(std::ofstream& f, uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); }
}  // namespace

bool WritePcap(const std::string& path, const std::vector<Vireo::EthFrame>& frames) {
  std::ofstream f(path, std::ios::binary);
  // Fields go out in host byte order; pcap readers recognise the order from this magic number.
  Put32(f, 0xA1B2C3D4);
  Put16(f, 2);
  Put16(f, 4);
  Put32(f, 0);
  Put32(f, 0);
  Put32(f, 65535);
  Put32(f, 1);  // Ethernet
  for (const Vireo::EthFrame& frame : frames) {
    uint64_t t = frame.GetTimestamp();
    const XP::CSlice<unsigned char>& d = frame.GetData();
    Put32(f, static_cast<uint32_t>(t / 1000000));
    Put32(f, static_cast<uint32_t>(t % 1000000));
    Put32(f, d.GetSize());
    Put32(f, d.GetSize());
    f.write(reinterpret_cast<const char*>(d.GetBegin()), d.GetSize());
  }
  return static_cast<bool>(f);
}

std::string RunAndRead(const std::vector<std::string>& argv, int* status) {
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the child; the dup2 onto descriptor 1 survives the
  // exec.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string out;
  if (rc == 0) {
    // Output is drained before waitpid, since a child blocked on a full pipe would never exit.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
  } else if (status) {
    *status = 127;
  }
  ::close(pipeFds[0]);
  return out;
}


}  // namespace VireoStreamTest
